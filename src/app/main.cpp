// The windowed program. Until its windows exist it runs the start-up core, waits, and
// quits in order when asked (Ctrl-C or SIGTERM).
#include "app/KWAppController.h"
#include "platform/Alert.h"
#include "platform/CoreApplication.h"
#include "platform/Signals.h"

#include <cstdio>

int main(int argc, char** argv) {
    kw::CoreApplication app(argc, argv);
    kw::setAlertPresenter(std::make_shared<kw::TerminalAlertPresenter>(kw::AlertDefault));
    KWAppController::initialize();
    KWAppController& controller = KWAppController::shared();
    int status = controller.finishLaunching();
    if (status >= 0) return status;
    kw::quitOnSignals([&controller]() {
        if (controller.applicationShouldTerminate()) QCoreApplication::quit();
    });
    std::fprintf(stderr, "Kelpwire %s is running; press Ctrl-C to quit.\n", controller.appVersion().c_str());
    int result = app.exec();
    controller.shutdown();
    return result;
}
