// The windowed program's application object: escaping exceptions are reported rather than
// ending the program, and a second launch hands its documents to the copy that runs.
#pragma once

#include <QApplication>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;

namespace kwui {

class KWApplication : public QApplication {
public:
    KWApplication(int& argc, char** argv);
    ~KWApplication() override;
    bool notify(QObject* receiver, QEvent* event) override;

    // The name of this user's hand-over socket, in the private runtime directory.
    static std::string instanceSocketPath();
    // Hands the documents to a running copy; true when one took them.
    static bool handOver(const std::vector<std::string>& documents);
    // Starts listening for later launches; `open` is called with each document they hand over.
    bool listenForLaunches(std::function<void(const std::string&)> open);

private:
    QLocalServer* server_ = nullptr;
};

}  // namespace kwui
