#include "ui/KWApplication.h"

#include "platform/Exceptions.h"
#include "platform/Process.h"
#include "platform/RunLoop.h"
#include "util/StringAdditions.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kwui {

KWApplication::KWApplication(int& argc, char** argv) : QApplication(argc, argv) { kw::setMainThread(); }

KWApplication::~KWApplication() {
    if (server_) server_->close();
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

bool KWApplication::handOver(const std::vector<std::string>& documents) {
    std::string path = instanceSocketPath();
    if (path.empty()) return false;
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    if (!socket.waitForConnected(1000)) return false;
    QByteArray message;
    for (const std::string& d : documents) message += QByteArray::fromStdString(d) + '\0';
    message += '\n';
    socket.write(message);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

bool KWApplication::listenForLaunches(std::function<void(const std::string&)> open) {
    std::string path = instanceSocketPath();
    if (path.empty()) return false;
    ::unlink(path.c_str());  // a socket left by a copy that died
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(QString::fromStdString(path))) return false;
    connect(server_, &QLocalServer::newConnection, this, [this, open]() {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            // Only this very user may hand documents over.
            ucred cred{};
            socklen_t len = sizeof cred;
            if (::getsockopt(static_cast<int>(s->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
                cred.uid != ::geteuid()) {
                s->abort();
                s->deleteLater();
                continue;
            }
            auto buffer = std::make_shared<QByteArray>();
            connect(s, &QLocalSocket::readyRead, s, [s, buffer, open]() {
                buffer->append(s->readAll());
                if (buffer->size() > 65536) {
                    // No launch hands over this much: the message is dropped whole, not
                    // opened as far as it got.
                    buffer->clear();
                    s->abort();
                    return;
                }
                if (!buffer->endsWith('\n')) return;
                for (const QByteArray& part : buffer->chopped(1).split('\0')) {
                    std::string document = part.toStdString();
                    // Connection documents only: nothing else is opened on behalf of another process.
                    if (!document.empty() && document.front() == '/' && kw::hasSuffix(document, ".kwd")) open(document);
                }
                s->disconnectFromServer();
            });
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    return true;
}

}  // namespace kwui
