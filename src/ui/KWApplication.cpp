#include "ui/KWApplication.h"

#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "platform/RunLoop.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kwui {

namespace {

constexpr int kConnectMs = 1000;
// How long a running copy may take to answer a hand-over, and how long a copy that holds
// the lock may take to start listening.
constexpr int kAnswerMs = 10000;
constexpr int kOwnerStartMs = 10000;
constexpr int kRetryMs = 100;
// No launch hands over this much: more is dropped whole, not opened as far as it got.
constexpr qsizetype kMaxMessage = 65536;

// Each location ends with a zero byte, and an empty one ends the message, so that any name
// (one with a line break too) arrives whole, and a launch naming nothing sends one zero byte.
QByteArray encode(const std::vector<std::string>& locations) {
    QByteArray message;
    for (const std::string& l : locations)
        if (!l.empty()) message += QByteArray::fromStdString(l) + '\0';
    return message + '\0';
}

// The locations of a whole message; nothing while it is incomplete.
std::optional<std::vector<std::string>> decode(const QByteArray& buffer) {
    std::vector<std::string> locations;
    for (qsizetype at = 0;;) {
        qsizetype end = buffer.indexOf('\0', at);
        if (end < 0) return std::nullopt;
        if (end == at) return locations;
        locations.push_back(buffer.mid(at, end - at).toStdString());
        at = end + 1;
    }
}

enum class Lock { Taken, Held, Failed };

Lock takeLock(const std::string& path, int& fd, std::string* error) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
        return Lock::Failed;
    }
    // Released by the system however the copy ends; children never inherit it (O_CLOEXEC).
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::Taken;
    int why = errno;
    ::close(fd);
    fd = -1;
    if (why == EWOULDBLOCK) return Lock::Held;
    if (error) *error = "cannot lock " + path + ": " + std::strerror(why);
    return Lock::Failed;
}

}  // namespace

KWApplication::KWApplication(int& argc, char** argv) : QApplication(argc, argv) { kw::setMainThread(); }

KWApplication::~KWApplication() {
    if (server_) server_->close();
    if (lockFd_ >= 0) ::close(lockFd_);
}

bool KWApplication::notify(QObject* receiver, QEvent* event) {
    bool result = false;
    kw::runGuarded([&]() { result = QApplication::notify(receiver, event); });
    return result;
}

std::string KWApplication::instanceSocketPath() {
    std::string dir = kw::privateTempDirectory();
    return dir.empty() ? std::string() : dir + "/instance";
}

std::string KWApplication::instanceLockPath() {
    std::string socket = instanceSocketPath();
    return socket.empty() ? std::string() : socket + ".lock";
}

KWApplication::Launch KWApplication::becomeSingleCopy(const std::vector<std::string>& locations, std::string* error) {
    const std::string lockPath = instanceLockPath();
    if (lockPath.empty()) {
        kw::logFailure("KWApplication", "becomeSingleCopy", "No private directory: this copy runs on its own");
        return Launch::First;
    }
    if (encode(locations).size() > kMaxMessage) {
        if (error) *error = "too many locations to hand to the running copy of Kelpwire";
        return Launch::Failed;
    }
    QDeadlineTimer ownerStart(kOwnerStartMs);
    for (;;) {
        std::string why;
        switch (takeLock(lockPath, lockFd_, &why)) {
        case Lock::Taken:
            if (!listen()) kw::logFailure("KWApplication", "becomeSingleCopy", "Cannot listen for later launches");
            return Launch::First;
        case Lock::Failed:
            kw::logFailure("KWApplication", "becomeSingleCopy", why + ": this copy runs on its own");
            return Launch::First;
        case Lock::Held:
            break;
        }
        // The copy that holds the lock may still be starting: it listens soon.
        if (handOver(locations)) return Launch::HandedOver;
        if (ownerStart.hasExpired()) {
            if (error) *error = "another copy of Kelpwire is running but did not answer";
            return Launch::Failed;
        }
        QThread::msleep(kRetryMs);
    }
}

bool KWApplication::handOver(const std::vector<std::string>& locations) {
    std::string path = instanceSocketPath();
    QByteArray message = encode(locations);
    if (path.empty() || message.size() > kMaxMessage) return false;
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    if (!socket.waitForConnected(kConnectMs)) return false;
    socket.write(message);
    socket.flush();
    // Taken only once the running copy says so: a copy that is stuck must not look as if it
    // opened anything.
    QDeadlineTimer answer(kAnswerMs);
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (!socket.waitForReadyRead(static_cast<int>(answer.remainingTime()))) return false;
        reply += socket.readAll();
    }
    return true;
}

bool KWApplication::listen() {
    std::string path = instanceSocketPath();
    // Only the lock's holder gets here: a socket that is there was left by a copy that died.
    ::unlink(path.c_str());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(QString::fromStdString(path))) return false;
    connect(server_, &QLocalServer::newConnection, this, [this]() {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            // Only this very user may hand locations over.
            ucred cred{};
            socklen_t len = sizeof cred;
            if (::getsockopt(static_cast<int>(s->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
                cred.uid != ::geteuid()) {
                s->abort();
                s->deleteLater();
                continue;
            }
            auto buffer = std::make_shared<QByteArray>();
            connect(s, &QLocalSocket::readyRead, s, [this, s, buffer]() {
                buffer->append(s->readAll());
                if (buffer->size() > kMaxMessage + 1) {
                    buffer->clear();
                    s->abort();
                    return;
                }
                auto locations = decode(*buffer);
                if (!locations) return;
                disconnect(s, &QLocalSocket::readyRead, nullptr, nullptr);
                s->write("\n");
                s->flush();
                s->disconnectFromServer();
                received(std::move(*locations));
            });
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    return true;
}

void KWApplication::received(std::vector<std::string> locations) {
    std::vector<std::string> taken;
    // Absolute paths only: the running copy's own directory means nothing to the launch.
    for (const std::string& l : locations)
        if (l.front() == '/') taken.push_back(l);
    // A launch that named only what is refused here asks for nothing, not for the viewer.
    if (taken.empty() && !locations.empty()) return;
    if (open_)
        open_(taken);
    else
        waiting_.push_back(std::move(taken));
}

void KWApplication::setLaunchHandler(std::function<void(const std::vector<std::string>&)> open) {
    open_ = std::move(open);
    QTimer::singleShot(0, this, [this]() {
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (const auto& locations : waiting)
            if (open_) open_(locations);
    });
}

}  // namespace kwui
