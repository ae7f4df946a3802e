/*
 * Runs event delivery through runGuarded, so an exception thrown by a handler is reported and
 * notify answers false for that event.
 */
#include "platform/CoreApplication.h"

#include "platform/Exceptions.h"
#include "platform/RunLoop.h"

namespace kw {

CoreApplication::CoreApplication(int& argc, char** argv) : QCoreApplication(argc, argv) { setMainThread(); }

bool CoreApplication::notify(QObject* receiver, QEvent* event) {
    bool result = false;
    runGuarded([&]() { result = QCoreApplication::notify(receiver, event); });
    return result;
}

}  // namespace kw
