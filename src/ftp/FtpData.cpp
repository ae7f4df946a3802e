/*
 * Opens the data connections of a transfer, either directly or by way of a SOCKS proxy. For a
 * passive transfer connect() is given the server's port; for an active one listen() yields the
 * address and port to announce, and accept() then waits for the server. Each route holds at most
 * one waiting descriptor between those two calls, so a second listen() replaces the first.
 * Failures come back as a null stream or an empty optional with the reason in `error`, and the
 * streams handed out carry the route's cancel test.
 */
#include "ftp/FtpData.h"

#include "remote/Socks.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace kw::ftp {

namespace {
// In seconds. It is atomic because it is shared by all routes, and both kinds of accept() read it
// when they start waiting.
std::atomic<int> gAcceptTimeout{30};

uint16_t portOf(const sockaddr_storage& s) {
    if (s.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(s).sin_port);
    if (s.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(s).sin6_port);
    return 0;
}

void setPort(sockaddr_storage& s, uint16_t port) {
    if (s.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(s).sin_port = htons(port);
    if (s.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6&>(s).sin6_port = htons(port);
}

// Ports are left out of the comparison, since a data connection comes from another port than the
// control connection.
bool sameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr == reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
    if (a.ss_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr,
                           sizeof(in6_addr)) == 0;
    return false;
}

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
}  // namespace

void setAcceptTimeout(int seconds) { gAcceptTimeout = seconds; }
int acceptTimeout() { return gAcceptTimeout; }

std::optional<HostPort> parsePasvReply(std::string_view line) {
    size_t open = line.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    std::string inside(line.substr(open + 1));
    long n[6];
    char close = 0;
    // Seven conversions are demanded so that the character after the sixth number is read too and
    // must be the closing bracket. A reply ending in "4,1)" gives port 4 * 256 + 1 = 1025.
    if (std::sscanf(inside.c_str(), "%ld,%ld,%ld,%ld,%ld,%ld%c", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &close) != 7 ||
        close != ')')
        return std::nullopt;
    for (long v : n)
        if (v < 0 || v > 255) return std::nullopt;
    HostPort where;
    where.address = static_cast<uint32_t>((n[0] << 24) | (n[1] << 16) | (n[2] << 8) | n[3]);
    where.port = static_cast<uint16_t>(n[4] * 256 + n[5]);
    return where;
}

// The reverse of parsePasvReply: port 1025 is written as "4,1". Only the IPv4 `address` is used,
// in host byte order, so a `where` of family AF_INET6 must not be passed here.
std::string portArgument(const HostPort& where) {
    const uint32_t a = where.address;
    return std::to_string(a >> 24) + "," + std::to_string((a >> 16) & 255) + "," + std::to_string((a >> 8) & 255) + "," +
           std::to_string(a & 255) + "," + std::to_string(where.port >> 8) + "," + std::to_string(where.port & 255);
}

// ---- Direct --------------------------------------------------------------------------------

DirectRoute::DirectRoute(const sockaddr_storage& controlLocal, socklen_t localLength, const sockaddr_storage& controlPeer,
                         socklen_t peerLength, int timeoutSeconds, net::CancelTest cancelled)
    : local_(controlLocal), peer_(controlPeer), localLength_(localLength), peerLength_(peerLength),
      timeoutSeconds_(timeoutSeconds), cancelled_(std::move(cancelled)) {}

DirectRoute::~DirectRoute() {
    if (listening_ >= 0) ::close(listening_);
}

std::unique_ptr<Stream> DirectRoute::connect(uint16_t port, std::string& error) {
    if (peerLength_ == 0) {
        error = "the control connection's peer is unknown";
        return nullptr;
    }
    // The server's own address, whatever host a reply names: data goes nowhere else.
    sockaddr_storage target = peer_;
    setPort(target, port);
    int e = 0;
    int fd = net::connectWithTimeout(reinterpret_cast<sockaddr*>(&target), peerLength_, timeoutSeconds_ * 1000, cancelled_, &e);
    if (fd < 0) {
        error = net::describeAddress(reinterpret_cast<sockaddr*>(&target), peerLength_) + ": " + std::strerror(e);
        return nullptr;
    }
    auto s = std::make_unique<SocketStream>(fd, timeoutSeconds_);
    s->setCancelTest(cancelled_);
    return s;
}

std::optional<HostPort> DirectRoute::listen(std::string& error) {
    // A listener left from an earlier listen() that was never accepted is closed first, or its
    // descriptor would leak.
    if (listening_ >= 0) ::close(listening_);
    listening_ = -1;
    const int family = local_.ss_family;
    if (family != AF_INET && family != AF_INET6) {
        error = "active data connections need an IP control connection";
        return std::nullopt;
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = systemError("initconn");
        return std::nullopt;
    }
    sockaddr_storage here = local_;
    // Port 0 lets the system choose a free one, while the address stays the one the control
    // connection uses. The getsockname() below reads the chosen port back into `here`.
    setPort(here, 0);
    socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&here), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&here), &length) != 0 || ::listen(fd, 1) != 0) {
        // The message is built before close(), which may change errno.
        error = systemError("initconn");
        ::close(fd);
        return std::nullopt;
    }
    listening_ = fd;
    HostPort where;
    where.family = family;
    // The IPv4 address is turned into host order, as portArgument's shifts expect; the IPv6 one
    // stays as raw network-order bytes.
    if (family == AF_INET)
        where.address = ntohl(reinterpret_cast<sockaddr_in&>(here).sin_addr.s_addr);
    else
        std::memcpy(where.address6, &reinterpret_cast<sockaddr_in6&>(here).sin6_addr, sizeof where.address6);
    where.port = portOf(here);
    return where;
}

std::unique_ptr<Stream> DirectRoute::accept(std::string& error) {
    if (listening_ < 0) {
        error = "dataconn: not listening";
        return nullptr;
    }
    // Fixed once before the loop, so that connections turned away and failed accepts use up the
    // waiting time and do not prolong it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(acceptTimeout());
    for (;;) {
        if (cancelled_ && cancelled_()) {
            error = "dataconn: aborted";
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            error = "dataconn: the server did not connect within " + std::to_string(acceptTimeout()) + " seconds";
            break;
        }
        pollfd p{listening_, POLLIN, 0};
        // Waits in slices of at most 100 ms, so a cancel is noticed within about that time. With
        // 40 ms left the slice is 40 ms, and a timed-out or interrupted poll goes back to both
        // tests above.
        if (::poll(&p, 1, static_cast<int>(left < 100 ? left : 100)) <= 0) continue;
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        int fd = ::accept4(listening_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        // A client may be gone again before it is accepted; the wait then goes on until the
        // deadline.
        if (fd < 0) continue;
        // Only the server may deliver the data; anyone else on the network is turned away.
        if (!sameHost(from, peer_)) {
            ::close(fd);
            continue;
        }
        ::close(listening_);
        // One listen() serves one accept(). The field is reset so that the destructor does not
        // close a number that may by then belong to another descriptor.
        listening_ = -1;
        auto s = std::make_unique<SocketStream>(fd, timeoutSeconds_);
        s->setCancelTest(cancelled_);
        return s;
    }
    ::close(listening_);
    // Reached by abort and timeout alike: the listener is given up, and listen() has to be called
    // again before another accept().
    listening_ = -1;
    return nullptr;
}

// ---- SOCKS ---------------------------------------------------------------------------------

SocksRoute::SocksRoute(Opener open, uint32_t proxyAddress, uint32_t serverAddress, int timeoutSeconds,
                       net::CancelTest cancelled)
    : open_(std::move(open)), proxyAddress_(proxyAddress), serverAddress_(serverAddress), timeoutSeconds_(timeoutSeconds),
      cancelled_(std::move(cancelled)) {}

SocksRoute::~SocksRoute() {
    if (bound_ >= 0) ::close(bound_);
}

std::unique_ptr<Stream> SocksRoute::connect(uint16_t port, std::string& error) {
    // The opener does the talking to the proxy: false asks for an outgoing connection to `port`,
    // true, as in listen(), for a waiting one. A negative descriptor means failure, with a general
    // message standing in when the opener gave none.
    ProxyGrant g = open_(false, port);
    if (g.fd < 0) {
        error = g.error.empty() ? "SOCKS CONNECT ERROR" : g.error;
        return nullptr;
    }
    auto s = std::make_unique<SocketStream>(g.fd, timeoutSeconds_);
    s->setCancelTest(cancelled_);
    return s;
}

std::optional<HostPort> SocksRoute::listen(std::string& error) {
    if (bound_ >= 0) ::close(bound_);
    bound_ = -1;
    ProxyGrant g = open_(true, 0);
    if (g.fd < 0) {
        error = g.error.empty() ? "SOCKS BIND ERROR" : g.error;
        return std::nullopt;
    }
    // This is the connection to the proxy itself, not a listening socket. It stays open because
    // the proxy's second reply, and after it the data, arrive on it.
    bound_ = g.fd;
    HostPort where = g.bound;
    // A proxy may answer address 0 to mean its own, which could not be announced to the server as
    // it is.
    if (where.address == 0) where.address = proxyAddress_;
    return where;
}

std::unique_ptr<Stream> SocksRoute::accept(std::string& error) {
    if (bound_ < 0) {
        error = "SOCKS BIND CONNECT ERROR";
        return nullptr;
    }
    socks::Reply second;
    // The first reply came with the grant in listen(); this second one arrives when somebody has
    // connected to the proxy.
    int code = socks::readReply(bound_, acceptTimeout() * 1000, cancelled_, &second);
    // The proxy names who connected: only the server may deliver the data.
    bool fromServer = serverAddress_ == 0 || second.address == 0 || second.address == serverAddress_;
    // The address is compared only when both sides are known, as 0 stands for unknown. A refusal,
    // a timeout and a foreign host all end here, and the proxy connection is closed with them.
    if (code != socks::kGranted || !fromServer) {
        error = code == 0 ? "SOCKS BIND CONNECT ERROR: no connection within " + std::to_string(acceptTimeout()) + " seconds"
                          : !fromServer ? "SOCKS BIND CONNECT ERROR: the data connection came from another host"
                                        : "SOCKS BIND CONNECT ERROR";
        ::close(bound_);
        bound_ = -1;
        return nullptr;
    }
    auto s = std::make_unique<SocketStream>(bound_, timeoutSeconds_);
    // The stream now works on this descriptor, so the field lets go of it; otherwise the
    // destructor or the next listen() would close it in the middle of the transfer.
    bound_ = -1;
    s->setCancelTest(cancelled_);
    return s;
}

}  // namespace kw::ftp
