// The windowed program's application object: escaping exceptions are reported rather than
// ending the program, and one copy runs per user: a later launch hands what it names to
// that copy and ends.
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

    // This user's hand-over socket, and the lock its owner holds, in the private runtime directory.
    static std::string instanceSocketPath();
    static std::string instanceLockPath();

    enum class Launch { First, HandedOver, Failed };
    // Becomes this user's running copy, listening for later launches; or, when another copy
    // holds the lock, hands it `locations` (absolute paths; none asks it to show itself).
    // Failed: that copy did not take them in time, or there were too many; `error` says which.
    Launch becomeSingleCopy(const std::vector<std::string>& locations, std::string* error);
    // Hands the locations to a running copy; true once it has taken them.
    static bool handOver(const std::vector<std::string>& locations);
    // Where later launches' locations go from now on; those that came before are delivered
    // first, from the event loop.
    void setLaunchHandler(std::function<void(const std::vector<std::string>&)> open);

private:
    bool listen();
    void received(std::vector<std::string> locations);

    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
    std::function<void(const std::vector<std::string>&)> open_;
    std::vector<std::vector<std::string>> waiting_;
};

}  // namespace kwui
