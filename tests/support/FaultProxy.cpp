/*
 * Carries TCP connections between a client and a server, and makes one of them fail on demand. An
 * accepting thread pairs each client with a fresh connection to the server, and every pair gets a
 * relay thread of its own that polls both sockets and copies bytes across. Each read is checked
 * against the armed fault before it is sent on, while immediate strikes are noticed between polls
 * through a generation number. Passive FTP replies seen on the way to the client open further
 * listeners, whose connections join the same list. The threads share the fault settings and that
 * list under one mutex, and shutdown depends on a stop flag set under it.
 */
#include "FaultProxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace kwtest {

namespace {

constexpr int kPollMs = 100;  // how often the threads look whether the proxy is stopping
constexpr int kConnectMs = 5000;
// How long a passive listener waits for the client that asked for it.
constexpr int kPassiveAcceptMs = 30000;
// Bounds what is kept of a line whose newline does not come; the bytes themselves are still
// relayed in full.
constexpr size_t kReplyLineLimit = 4096;
constexpr size_t kChunk = 65536;
// Small windows both ways: what the server has sent but we have not passed on stays small,
// so that a fault at a byte count strikes while the server is still at work.
constexpr int kWindowBytes = 256 * 1024;

// To be called before listen or connect, because the scale of the TCP receive window is settled in
// the handshake.
void smallWindow(int fd) { ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kWindowBytes, sizeof kWindowBytes); }

sockaddr_in addressOf(const std::string& host, int port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    // Only dotted IPv4 text parses; anything else, a host name included, falls back to loopback.
    if (::inet_pton(AF_INET, host.c_str(), &at.sin_addr) != 1) at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return at;
}

// A listening socket on host:port (0: a free one), -1 when it cannot be had.
int listenOn(const std::string& host, int port, int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    smallWindow(fd);  // the accepted connections inherit it
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at = addressOf(host, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, backlog) != 0) {
        // close may overwrite errno, and the constructor builds its error text from the value left
        // here.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// The port a passive reply names: "227 ... (h1,h2,h3,h4,p1,p2)", or "229 ... (|||port|)"
// for EPSV (any delimiter), whose data connection goes to the control connection's peer.
int passivePort(const std::string& line) {
    // Zero stands for "no port here", so the many control lines that are not passive replies are
    // simply passed over by the caller.
    size_t open = line.find('(');
    if (open == std::string::npos) return 0;
    if (line.rfind("229", 0) == 0) {
        const char d = line.size() > open + 3 ? line[open + 1] : 0;
        int port = 0;
        // In "229 ... (|||50000|)" the three characters after the parenthesis must be the same
        // delimiter, and the number starts at open + 4. The size check above guarantees that open
        // + 3 exists, so open + 4 is at worst the terminating null.
        if (!d || line[open + 2] != d || line[open + 3] != d || std::sscanf(line.c_str() + open + 4, "%d", &port) != 1)
            return 0;
        return port;
    }
    if (line.rfind("227", 0) != 0) return 0;
    int n[6];
    if (std::sscanf(line.c_str() + open + 1, "%d,%d,%d,%d,%d,%d", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) != 6) return 0;
    // The port comes as two bytes, high one first: "195,80" gives 195 * 256 + 80 = 50000. The four
    // host numbers are read but not used.
    return n[4] * 256 + n[5];
}

// Connects in non-blocking mode so that the wait is bounded by kConnectMs, then makes the socket
// blocking again: sendAll counts on send waiting for room and would take EAGAIN for a broken
// connection. Returns -1 on failure, with nothing left open.
int connectTo(const std::string& host, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    smallWindow(fd);
    sockaddr_in at = addressOf(host, port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int soError = 0;
    socklen_t len = sizeof soError;
    // A socket turns writable when the attempt ends, whether it succeeded or not; SO_ERROR tells
    // which.
    if (::poll(&p, 1, kConnectMs) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int localPort(int fd) {
    sockaddr_in at{};
    socklen_t len = sizeof at;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) == 0 ? ntohs(at.sin_port) : 0;
}

bool sendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        // Without MSG_NOSIGNAL, a peer that has gone away would raise SIGPIPE and by default end
        // the whole test program. A send may also take less than it was given, hence the loop.
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The inodes of the TCP sockets whose local port is `local` and remote port `remote`.
std::set<std::string> socketInodes(int local, int remote) {
    std::set<std::string> out;
    // A server listening on an IPv6 socket that also takes IPv4 has its connections listed in
    // tcp6, so both tables are read.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, localAddress, remoteAddress, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            auto portOf = [](const std::string& address) {
                size_t colon = address.rfind(':');
                // Ports are in hexadecimal after the last colon: an entry ending in ":1F90" is
                // port 8080.
                return colon == std::string::npos ? -1 : static_cast<int>(std::strtol(address.c_str() + colon + 1, nullptr, 16));
            };
            // Inode 0 marks a socket that no process holds any more, such as one in TIME_WAIT.
            if (portOf(localAddress) == local && portOf(remoteAddress) == remote && inode != "0") out.insert(inode);
        }
    }
    return out;
}

// The processes holding one of the sockets.
std::vector<pid_t> holdersOf(const std::set<std::string>& inodes) {
    std::vector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (dirent* e = ::readdir(proc)) {
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        // atoi gives 0 for the entries of /proc that are not processes. The calling process is
        // left out, so that a strike cannot kill the test itself.
        if (pid <= 0 || pid == ::getpid()) continue;
        std::string fdDir = "/proc/" + std::string(e->d_name) + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        // Fails for a process that has just ended or whose descriptors we may not read; such a
        // process is skipped.
        if (!fds) continue;
        while (dirent* f = ::readdir(fds)) {
            char target[128];
            ssize_t n = ::readlink((fdDir + "/" + f->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            std::string link(target, static_cast<size_t>(n));
            // The link reads "socket:[12345]": 8 characters before the inode and one after, so of
            // 14 characters the 5 from position 8 are compared.
            if (link.rfind("socket:[", 0) == 0 && inodes.count(link.substr(8, link.size() - 9))) {
                out.push_back(pid);
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return out;
}

}  // namespace

// One client socket paired with one server socket, and the thread relaying between them. Arrays
// are indexed by way: 0 to the server, 1 to the client. The descriptors become -1 under lock_ once
// closed. The thread keeps a reference to this object, so it has to stay in connections_ until
// that thread is joined.
struct FaultProxy::Connection {
    int client = -1, server = -1;
    int serverPort = 0;
    int upstreamPort = 0;  // our port on the server's side
    bool data = false;
    int generation = 0;  // the last strikeNow it took
    std::string replyLine;  // the part read so far of a reply line to the client
    uint64_t count[2] = {0, 0};
    uint64_t baseline[2] = {0, 0};  // the counts when the fault was armed
    std::thread thread;
};

FaultProxy::FaultProxy(int serverPort) : FaultProxy("127.0.0.1", serverPort, "127.0.0.1", false) {}

FaultProxy::FaultProxy(const std::string& serverAddress, int serverPort, const std::string& listenAddress, bool followPassive)
    : serverAddress_(serverAddress), listenAddress_(listenAddress), followPassive_(followPassive), serverPort_(serverPort) {
    listener_ = listenOn(listenAddress_, 0, 16);
    if (listener_ < 0) {
        error_ = "cannot listen on " + listenAddress_ + ": " + std::strerror(errno);
        return;
    }
    port_ = localPort(listener_);
    // Started last, when the listener and port are in place. If listening failed there is no
    // thread, which is why the destructor checks joinable.
    acceptor_ = std::thread([this]() { acceptLoop(); });
}

// The order matters: the flag stops new entries, then the threads that could add connections are
// joined, and only then are the remaining sockets shut down and their relays joined.
FaultProxy::~FaultProxy() {
    {
        // Under the lock: nothing is added once it is seen.
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& t : passive_)
        if (t.joinable()) t.join();
    {
        // Wakes relays blocked in a send to a side that stopped reading.
        std::lock_guard guard(lock_);
        for (auto& c : connections_)
            for (int fd : {c->client, c->server})
                if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without the lock, since relays take it themselves on their way out and would
    // otherwise deadlock with this thread.
    for (auto& c : connections_)
        if (c->thread.joinable()) c->thread.join();
    if (listener_ >= 0) ::close(listener_);
}

void FaultProxy::arm(Fault fault, Way way, uint64_t afterBytes, int delayMs, Channel channel) {
    std::lock_guard guard(lock_);
    fault_ = fault;
    channel_ = channel;
    way_ = way == Way::ToServer ? 0 : 1;
    afterBytes_ = afterBytes;
    delayMs_ = delayMs;
    // Bytes that passed before arming do not count towards afterBytes. Connections opened later
    // start with both numbers at zero.
    for (auto& c : connections_) c->baseline[way_] = c->count[way_];
    struck_ = false;
    armed_ = true;
}

// Records the fault and returns; each relay compares generations at its next turn, at most about
// one poll interval later when it is idle. A second call before then replaces the first, as a
// relay that is behind takes just the latest fault.
void FaultProxy::strikeNow(Fault fault, Channel channel) {
    std::lock_guard guard(lock_);
    nowFault_ = fault;
    nowChannel_ = channel;
    ++generation_;
}

void FaultProxy::acceptLoop() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++accepted_;
        // Done on the accepting thread, so a server slow to answer holds up further clients for up
        // to kConnectMs. A client whose server cannot be reached is closed, though already counted
        // as accepted.
        int server = connectTo(serverAddress_, serverPort_);
        if (server < 0) {
            ::close(client);
            continue;
        }
        add(client, server, serverPort_, false);
    }
}

// Takes over both descriptors, closing them if the proxy is already stopping.
void FaultProxy::add(int client, int server, int serverPort, bool data) {
    auto c = std::make_unique<Connection>();
    c->client = client;
    c->server = server;
    c->serverPort = serverPort;
    c->upstreamPort = localPort(server);
    c->data = data;
    Connection* raw = c.get();
    std::lock_guard guard(lock_);
    // Starting at the current generation keeps a new connection from taking a strike issued before
    // it existed.
    raw->generation = generation_;
    if (stop_) {
        ::close(client);
        ::close(server);
        return;
    }
    connections_.push_back(std::move(c));
    // Started while the lock is held, so the destructor sees either no connection at all or one
    // whose thread can be joined.
    raw->thread = std::thread([this, raw]() { relay(*raw); });
}

// A reply may be split over several reads, so its text is gathered in replyLine until the newline.
// The relay calls this before sending the same bytes on, because the client may connect as soon as
// it has read the port.
void FaultProxy::followPassiveReplies(Connection& c, const char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] != '\n') {
            if (c.replyLine.size() < kReplyLineLimit) c.replyLine += bytes[i];
            continue;
        }
        const int port = passivePort(c.replyLine);
        c.replyLine.clear();
        if (port <= 0) continue;
        int listener = listenOn(listenAddress_, port, 1);
        if (listener < 0) continue;  // the client's connection is refused: its failure tells
        std::lock_guard guard(lock_);
        if (stop_) {
            ::close(listener);
            return;
        }
        passive_.emplace_back([this, listener, port]() { relayPassive(listener, port); });
    }
}

// Serves a single data connection: the listener is closed after the first client or when the wait
// runs out. Waiting in kPollMs steps, 300 at most, lets the destructor join this thread promptly.
void FaultProxy::relayPassive(int listener, int serverPort) {
    int client = -1;
    for (int waited = 0; !stop_ && client < 0 && waited < kPassiveAcceptMs; waited += kPollMs) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) > 0) client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ::close(listener);
    if (client < 0) return;
    int server = connectTo(serverAddress_, serverPort);
    if (server < 0) {
        ::close(client);
        return;
    }
    ++dataAccepted_;
    add(client, server, serverPort, true);
}

FaultProxy::Admitted FaultProxy::admit(Connection& c, int way, size_t n) {
    std::lock_guard guard(lock_);
    c.count[way] += n;
    // For Control the left comparison is false, so it matches connections whose data flag is
    // false; for Data it is the other way round.
    const bool channelFits = channel_ == Channel::Any || (channel_ == Channel::Data) == c.data;
    if (!armed_ || way != way_ || !channelFits) return {n, false, fault_, 0};
    // With afterBytes 100, 60 bytes already passed and a read of 64, before is 60 and 60 + 64
    // reaches the mark: 40 bytes pass, then the fault strikes with 24 left over. With afterBytes 0
    // the first fitting read strikes and none of it passes beforehand.
    const uint64_t before = c.count[way] - n - c.baseline[way];
    if (before + n < afterBytes_) return {n, false, fault_, 0};
    // Disarmed under the same lock as the check, so two relays reaching the mark together cannot
    // both strike.
    armed_ = false;
    struck_ = true;
    return {static_cast<size_t>(afterBytes_ > before ? afterBytes_ - before : 0), true, fault_, delayMs_};
}

void FaultProxy::killServerEnd(const Connection& c) {
    // Seen from the server, its own port is the local one and ours the remote one; the other order
    // would find our end of the connection.
    for (pid_t pid : holdersOf(socketInodes(c.serverPort, c.upstreamPort))) ::kill(pid, SIGKILL);
}

void FaultProxy::relay(Connection& c) {
    const int fds[2] = {c.client, c.server};  // read from fds[way], written to the other
    bool open[2] = {true, true};
    bool dropping[2] = {false, false};
    int delay[2] = {0, 0};
    bool stalled = false;
    auto closeBoth = [&](bool reset) {
        // The lock and the -1 keep the destructor from shutting down a descriptor number that has
        // been closed and perhaps given out again.
        std::lock_guard guard(lock_);
        for (int* fd : {&c.client, &c.server}) {
            if (*fd < 0) continue;
            if (reset) {
                // Lingering for zero seconds makes close discard unsent data and send a reset
                // instead of an orderly end.
                linger l{1, 0};
                ::setsockopt(*fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            } else {
                ::shutdown(*fd, SHUT_RDWR);
            }
            ::close(*fd);
            *fd = -1;
        }
    };
    // Sleeps in slices of at most 10 ms, so that a long delay does not hold up the destructor.
    auto sleepMs = [&](int ms) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
             !stop_ && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
    };
    // strikeNow's fault, when one is due for this connection.
    auto due = [&]() -> std::optional<Fault> {
        std::lock_guard guard(lock_);
        if (c.generation == generation_) return std::nullopt;
        // Marked as taken even if the channel does not fit, so each strike is weighed once per
        // connection.
        c.generation = generation_;
        if (nowChannel_ != Channel::Any && (nowChannel_ == Channel::Data) != c.data) return std::nullopt;
        struck_ = true;
        return nowFault_;
    };
    char buffer[kChunk];
    while (!stop_ && (open[0] || open[1])) {
        if (std::optional<Fault> now = due()) {
            if (*now == Fault::Cut || *now == Fault::Reset) {
                closeBoth(*now == Fault::Reset);
                return;
            }
            if (*now == Fault::Stall) stalled = true;
            if (*now == Fault::KillServer) killServerEnd(c);
        }
        if (stalled) {
            // Nothing is read; only the client's going away ends it.
            pollfd p{fds[0], POLLRDHUP, 0};
            if (::poll(&p, 1, kPollMs) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) break;
            continue;
        }
        // poll ignores negative descriptors; a way that has ended would otherwise report end of
        // file at every turn and keep the loop spinning.
        pollfd p[2] = {{open[0] ? fds[0] : -1, POLLIN, 0}, {open[1] ? fds[1] : -1, POLLIN, 0}};
        if (::poll(p, 2, kPollMs) <= 0) continue;
        bool ended = false;
        // A stall that strikes on the first way also ends this pass, so nothing more goes the
        // other way.
        for (int way = 0; way < 2 && !ended && !stalled; ++way) {
            if (!(p[way].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[way], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ended = true;
                break;
            }
            if (n == 0) {
                // A half close is passed on as one.
                ::shutdown(fds[1 - way], SHUT_WR);
                // The other way goes on until it ends too, so a client that has finished sending
                // can still receive the answer.
                open[way] = false;
                continue;
            }
            // Reading on keeps the sender from blocking on a full window. Dropped bytes count
            // neither towards a fault nor in total_.
            if (dropping[way]) continue;
            if (followPassive_ && !c.data && way == 1) followPassiveReplies(c, buffer, static_cast<size_t>(n));
            if (delay[way] > 0) sleepMs(delay[way]);
            const Admitted a = admit(c, way, static_cast<size_t>(n));
            if (a.pass > 0 && !sendAll(fds[1 - way], buffer, a.pass)) {
                ended = true;
                break;
            }
            total_[way] += a.pass;
            if (!a.strikes) continue;
            // For Cut, Reset, Stall and Drop the part of the read beyond a.pass is not sent;
            // KillServer and Delay send it below.
            switch (a.fault) {
            case Fault::Cut:
            case Fault::Reset: closeBoth(a.fault == Fault::Reset); return;
            case Fault::Stall: stalled = true; break;
            case Fault::Drop: dropping[way] = true; break;
            case Fault::KillServer:
            case Fault::Delay: {
                // What the server sent before it died is on its way all the same.
                if (a.fault == Fault::KillServer) killServerEnd(c);
                delay[way] = a.fault == Fault::Delay ? a.delayMs : 0;
                sleepMs(delay[way]);
                // In the example of 40 bytes passed out of 64, these are the last 24, sent after
                // the delay or the kill.
                const size_t rest = static_cast<size_t>(n) - a.pass;
                if (rest > 0 && !sendAll(fds[1 - way], buffer + a.pass, rest)) ended = true;
                total_[way] += rest;
                break;
            }
            }
        }
        if (ended) break;
    }
    // Reached when both ways have ended, on a read or send error, when the client leaves a stalled
    // connection, and on stopping.
    closeBoth(false);
}

}  // namespace kwtest
