/*
 * Serves scripted FTP sessions from a background thread. run() accepts control connections and
 * hands each to serve(), which splits the input into lines, records them and calls the handler
 * registered for the verb, or standard() when there is none. A Session holds the sockets and TLS
 * state of one client, while files, listing, handlers and recorded commands are shared and guarded
 * by lock_. A transfer needs PASV or PORT first, then openData(), the bytes, and closeData(). The
 * lock is not held while handlers or transfers run, so a handler may call the server's own
 * methods.
 */
#include "ScriptedFtpServer.h"

#include "ftp/FtpStream.h"
#include "remote/NetIO.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace kwtest {

namespace {
constexpr int kWaitMs = 10000;

bool waitFor(int fd, short events, int ms = kWaitMs) {
    pollfd p{fd, events, 0};
    // An error or hang-up also counts as ready; the accept or read that follows reports it.
    return ::poll(&p, 1, ms) > 0;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    // Resetting to -1 makes a second call harmless, and for control_ it is what closed() tests.
    fd = -1;
}

void sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (fd >= 0 && sent < bytes.size()) {
        // send may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished client
        // into an error return instead of a SIGPIPE.
        ssize_t w = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (w <= 0) return;
        sent += static_cast<size_t>(w);
    }
}

// Blocking reads and writes below TLS wait no longer than the rest.
void boundWaits(int fd) {
    timeval limit{kWaitMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void writeTls(SSL* ssl, const std::string& bytes) {
    size_t written = 0;
    // An empty string is skipped because a zero-length TLS write is no useful record and may be
    // treated as an error.
    if (!bytes.empty()) SSL_write_ex(ssl, bytes.data(), bytes.size(), &written);
}

int listenOn(const char* address, uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // sin_port stays 0, so the kernel picks a free port, which getsockname reads back for the
    // caller. On failure the result is -1 and *port is left as it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    *port = ntohs(a.sin_port);
    return fd;
}
}  // namespace

// ---- Session -------------------------------------------------------------------------------

void ScriptedFtpServer::Session::send(const std::string& bytes) {
    if (controlTls_)
        writeTls(controlTls_, bytes);
    else
        sendAll(control_, bytes);
}

void ScriptedFtpServer::Session::close() {
    // TLS is ended first, while the socket below it is still open. Once control_ is -1, serve()
    // leaves its loop.
    endTls(controlTls_);
    closeFd(control_);
}

std::string ScriptedFtpServer::Session::pasv(const std::string& namedHost) {
    closeFd(pasvListener_);
    uint16_t port = 0;
    pasvListener_ = listenOn("127.0.0.1", &port);
    // The port goes out as high and low byte: 50000 becomes "195,80", since 195 * 256 + 80 =
    // 50000. namedHost changes just the text; the listener stays on 127.0.0.1.
    return "227 Entering Passive Mode (" + namedHost + "," + std::to_string(port >> 8) + "," + std::to_string(port & 255) + ")";
}

bool ScriptedFtpServer::Session::openData(const std::string& fromAddress) {
    closeData();
    // A listener left by pasv() wins over a PORT target. It is closed after one accept, so the
    // next transfer needs a new PASV or goes to the last PORT target.
    if (pasvListener_ >= 0) {
        if (!waitFor(pasvListener_, POLLIN)) return false;
        data_ = ::accept4(pasvListener_, nullptr, nullptr, SOCK_CLOEXEC);
        closeFd(pasvListener_);
        return data_ >= 0 && secureData();
    }
    if (portHost_.empty()) return false;
    data_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The source port stays 0, so only the address is fixed. This lets a test connect from an
    // address the client does not expect.
    if (!fromAddress.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, fromAddress.c_str(), &from.sin_addr);
        ::bind(data_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(portPort_);
    ::inet_pton(AF_INET, portHost_.c_str(), &to.sin_addr);
    if (::connect(data_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        closeFd(data_);
        return false;
    }
    return secureData();
}

bool ScriptedFtpServer::Session::secureData() {
    if (!tls_ || !protectData_) return true;
    // The handshake and later TLS reads block in the socket itself, where waitFor() has no say, so
    // the limit must be set before acceptTls.
    boundWaits(data_);
    dataTls_ = acceptTls(tls_, data_);
    if (!dataTls_) closeFd(data_);
    return dataTls_ != nullptr;
}

void ScriptedFtpServer::Session::sendData(const std::string& bytes) {
    if (dataTls_)
        writeTls(dataTls_, bytes);
    else
        sendAll(data_, bytes);
}

std::string ScriptedFtpServer::Session::receiveData() {
    std::string got;
    char buffer[65536];
    if (dataTls_) {
        // To the client's close_notify, or a failure.
        size_t n = 0;
        while (SSL_read_ex(dataTls_, buffer, sizeof buffer, &n) == 1) got.append(buffer, n);
        return got;
    }
    // Reading ends at the client's close, at an error, or after ten seconds without data. What
    // came until then is returned, so a cut transfer looks like a short one.
    while (data_ >= 0 && waitFor(data_, POLLIN)) {
        ssize_t n = ::recv(data_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

void ScriptedFtpServer::Session::closeData() {
    endTls(dataTls_);
    closeFd(data_);
}

void ScriptedFtpServer::Session::resetData() {
    if (dataTls_) {
        SSL_free(dataTls_);  // no close_notify: the connection is cut
        dataTls_ = nullptr;
    }
    if (data_ >= 0) {
        // Lingering for zero seconds makes close() send a reset and discard unsent data, instead
        // of an orderly end.
        linger now{1, 0};
        ::setsockopt(data_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    closeFd(data_);
}

// ---- Server --------------------------------------------------------------------------------

ScriptedFtpServer::ScriptedFtpServer() {
    // The listener and greeting are set up before the thread starts: port() is valid once the
    // constructor returns, and run() finds both in place.
    listener_ = listenOn("127.0.0.1", &port_);
    greeting_ = [](Session& s) { s.reply("220 scripted server"); };
    thread_ = std::thread([this]() { run(); });
}

ScriptedFtpServer::~ScriptedFtpServer() {
    // run() sees the flag at its next 100 ms wake-up and joins its session threads. The listener
    // is closed after the join because run() polls it until then.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    closeFd(listener_);
}

void ScriptedFtpServer::on(const std::string& verb, Handler handler) {
    std::lock_guard l(lock_);
    // Sessions look handlers up for each command, so a change reaches those already running from
    // their next command on.
    handlers_[verb] = std::move(handler);
}

void ScriptedFtpServer::serveTls(std::shared_ptr<ScriptedTlsIdentity> identity) {
    std::lock_guard l(lock_);
    tls_ = std::move(identity);
}

void ScriptedFtpServer::setGreeting(std::function<void(Session&)> greeting) {
    std::lock_guard l(lock_);
    greeting_ = std::move(greeting);
}

void ScriptedFtpServer::setFile(const std::string& name, const std::string& contents) {
    std::lock_guard l(lock_);
    files_[name] = contents;
}

void ScriptedFtpServer::setListing(const std::string& listing) {
    std::lock_guard l(lock_);
    listing_ = listing;
}

std::string ScriptedFtpServer::stored(const std::string& name) const {
    std::lock_guard l(lock_);
    auto it = stored_.find(name);
    // The marker tells a name that was not stored from an empty upload, which gives an empty
    // string.
    return it == stored_.end() ? std::string("<none>") : it->second;
}

std::vector<std::string> ScriptedFtpServer::commands() const {
    std::lock_guard l(lock_);
    return commands_;
}

void ScriptedFtpServer::clearCommands() {
    std::lock_guard l(lock_);
    commands_.clear();
}

void ScriptedFtpServer::run() {
    while (!stop_) {
        if (!waitFor(listener_, POLLIN, 100)) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        // The flag is read for each connection. Without it serve() runs on this thread, and
        // further clients wait in the listen queue until the session ends.
        if (sideBySide_)
            sessions_.emplace_back([this, fd]() { serve(fd); });
        else
            serve(fd);
    }
    for (std::thread& t : sessions_) t.join();
}

void ScriptedFtpServer::serve(int fd) {
    // TLS writes with write(2): a client gone must fail the write, not end the test program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask belongs to the calling thread alone, so each session thread sets its own.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    Session s;
    s.control_ = fd;
    std::function<void(Session&)> greeting;
    std::shared_ptr<ScriptedTlsIdentity> tls;
    {
        // Both are copied so that the greeting runs unlocked. The local shared_ptr also keeps the
        // identity alive for the session, whose tls_ is a bare pointer taken from it.
        std::lock_guard l(lock_);
        greeting = greeting_;
        tls = tls_;
    }
    if (tls) s.tls_ = tls->context();
    greeting(s);
    std::string pending;
    char buffer[4096];
    while (!stop_ && !s.closed()) {
        // One read may bring part of a line or several lines. Bytes stay in pending until a
        // newline completes a command, and buffered commands are served before the next read.
        size_t eol = pending.find('\n');
        if (eol == std::string::npos) {
            // Bytes TLS already holds show on no poll.
            if ((!s.controlTls_ || SSL_pending(s.controlTls_) == 0) && !waitFor(s.control_, POLLIN, 100)) continue;
            size_t n = 0;
            if (s.controlTls_) {
                if (SSL_read_ex(s.controlTls_, buffer, sizeof buffer, &n) != 1) break;
            } else {
                ssize_t got = ::recv(s.control_, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                n = static_cast<size_t>(got);
            }
            pending.append(buffer, n);
            continue;
        }
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The Telnet synch before ABOR: IAC IP, and DM in front of the command.
        while (!line.empty() && (static_cast<unsigned char>(line[0]) >= 240)) line.erase(0, 1);
        // Only the first blank separates: "STOR my file" gives the verb "STOR" and the argument
        // "my file". Verbs are matched as sent, so "stor" finds no handler for "STOR".
        size_t blank = line.find(' ');
        std::string verb = line.substr(0, blank), argument = blank == std::string::npos ? "" : line.substr(blank + 1);
        // The handler is copied out under the lock and called after it is released. It may
        // therefore call on() or setFile() without deadlock, and replacing it meanwhile does no
        // harm.
        Handler handler;
        {
            std::lock_guard l(lock_);
            commands_.push_back(line);
            auto it = handlers_.find(verb);
            if (it != handlers_.end()) handler = it->second;
        }
        if (handler)
            handler(s, argument);
        else
            standard(s, verb, argument);
    }
    // This runs however the loop ended; what a handler has closed already is -1 or null and is
    // passed over.
    s.closeData();
    closeFd(s.pasvListener_);
    s.close();
}

void ScriptedFtpServer::standard(Session& s, const std::string& verb, const std::string& argument) {
    if (s.tls_ && verb == "AUTH" && argument == "TLS") {
        // The reply must leave in clear text before the handshake starts. controlTls_ is set
        // afterwards, and from then on send() and serve() use TLS.
        s.reply("234 AUTH TLS ok");
        boundWaits(s.control_);
        s.controlTls_ = acceptTls(s.tls_, s.control_);
        if (!s.controlTls_) s.close();
        return;
    }
    if (s.tls_ && verb == "PBSZ") return s.reply("200 PBSZ=0");
    if (s.tls_ && verb == "PROT") {
        if (argument != "P" && argument != "C") return s.reply("504 PROT P or PROT C");
        s.protectData_ = argument == "P";
        return s.reply("200 PROT " + argument);
    }
    // These answers are fixed and change nothing: PWD names the same directory after a CWD, and
    // DELE leaves the file in files_.
    if (verb == "USER") return s.reply("331 password please");
    if (verb == "PASS") return s.reply("230 logged in");
    if (verb == "NOOP" || verb == "TYPE" || verb == "MFMT") return s.reply("200 ok");
    if (verb == "PWD") return s.reply("257 \"/home/user1\" is the current directory");
    if (verb == "SYST") return s.reply("215 UNIX Type: L8");
    if (verb == "CWD") return s.reply("250 changed");
    if (verb == "MKD") return s.reply("257 made");
    if (verb == "DELE") return s.reply("250 deleted");
    if (verb == "QUIT") {
        s.reply("221 bye");
        return s.close();
    }
    if (verb == "ABOR") return s.reply("226 aborted");
    if (verb == "PASV") return s.reply(s.pasv());
    if (verb == "PORT") {
        int h1, h2, h3, h4, p1, p2;
        if (std::sscanf(argument.c_str(), "%d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2) != 6) return s.reply("501 bad PORT");
        s.portHost_ = std::to_string(h1) + "." + std::to_string(h2) + "." + std::to_string(h3) + "." + std::to_string(h4);
        s.portPort_ = static_cast<uint16_t>(p1 * 256 + p2);
        return s.reply("200 PORT ok");
    }
    std::string contents;
    bool known = false;
    {
        // The contents are copied under the lock, so a slow transfer does not hold up other
        // sessions or the test. LIST ignores its argument.
        std::lock_guard l(lock_);
        if (verb == "LIST") {
            contents = listing_;
            known = true;
        } else if (verb == "RETR" || verb == "SIZE" || verb == "MDTM") {
            auto it = files_.find(argument);
            if (it != files_.end()) {
                contents = it->second;
                known = true;
            }
        }
    }
    if (verb == "SIZE") return known ? s.reply("213 " + std::to_string(contents.size())) : s.reply("550 no such file");
    if (verb == "MDTM") return known ? s.reply("213 20200115102030") : s.reply("550 no such file");
    if (verb == "LIST" || verb == "RETR") {
        if (!known) return s.reply("550 no such file");
        // The 150 goes out before the data connection is opened, so a failed one is reported by a
        // 425 after it.
        s.reply("150 here it comes");
        if (!s.openData()) return s.reply("425 no data connection");
        s.sendData(contents);
        s.closeData();
        return s.reply("226 done");
    }
    if (verb == "STOR") {
        s.reply("150 send it");
        if (!s.openData()) return s.reply("425 no data connection");
        std::string got = s.receiveData();
        s.closeData();
        {
            // The upload is stored before the 226, so a client that has read the reply finds it
            // with stored(). It goes to stored_, not files_, so RETR does not serve it back.
            std::lock_guard l(lock_);
            stored_[argument] = got;
        }
        return s.reply("226 stored");
    }
    s.reply("500 unknown command");
}

std::unique_ptr<kw::ftp::Control> connectToScripted(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int e = 0;
    int fd = kw::net::connectWithTimeout(reinterpret_cast<sockaddr*>(&a), sizeof a, 5000, {}, &e);
    if (fd < 0) return nullptr;
    auto control = std::make_unique<kw::ftp::Control>(std::make_unique<kw::ftp::SocketStream>(fd, 5));
    // Reading the greeting here keeps it from being taken for the reply to the first command.
    control->readReply(false, nullptr);  // the greeting
    return control;
}

}  // namespace kwtest
