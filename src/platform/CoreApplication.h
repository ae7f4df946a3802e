// The application object of the headless front end and of the tests: a QCoreApplication
// whose event dispatch reports escaping exceptions instead of ending the process.
#pragma once

#include <QCoreApplication>

namespace kw {

class CoreApplication : public QCoreApplication {
public:
    CoreApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace kw
