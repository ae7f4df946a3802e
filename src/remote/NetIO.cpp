/*
 * Opens TCP sockets under a deadline, reads and writes byte counts on them, and words addresses
 * for messages. connectWithTimeout connects in non-blocking mode and hands back a blocking
 * descriptor that the caller owns. Connecting and reading each fix one deadline on the steady
 * clock and poll towards it in slices, so neither interrupted calls nor bytes trickling in stretch
 * the total time. readExactly waits through waitReadable before each read.
 */
#include "remote/NetIO.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace kw::net {

namespace {
constexpr int kSliceMs = 100;

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so the last fraction of one already counts as expired.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

int connectWithTimeout(const sockaddr* address, socklen_t length, int timeoutMs, const CancelTest& cancelled,
                       int* error, const std::function<void(int)>& onSocket) {
    int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (error) *error = errno;
        return -1;
    }
    if (onSocket) onSocket(fd);
    auto fail = [&](int e) {
        // Withdraws the descriptor before closing it: the system may give the same number to
        // another socket at once, and an abort would then shut down the wrong one.
        if (onSocket) onSocket(-1);
        ::close(fd);
        if (error) *error = e;
        return -1;
    };
    if (::connect(fd, address, length) != 0 && errno != EINPROGRESS) return fail(errno);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (cancelled && cancelled()) return fail(ECANCELED);
        int left = remainingMs(deadline);
        if (left == 0) return fail(ETIMEDOUT);
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, left < kSliceMs ? left : kSliceMs);
        if (r < 0 && errno != EINTR) return fail(errno);
        if (r > 0) break;
    }
    // poll reports a refused connection as ready too; SO_ERROR tells success from failure.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return fail(errno);
    if (soError != 0) return fail(soError);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno);
    return fd;
}

bool waitReadable(int fd, int timeoutMs, const CancelTest& cancelled) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (cancelled && cancelled()) return false;
        int left = remainingMs(deadline);
        if (left == 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, left < kSliceMs ? left : kSliceMs);
        // Also true on a hang-up or socket error, which the caller's next read then reports.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

size_t readExactly(int fd, char* buffer, size_t n, int timeoutMs, const CancelTest& cancelled) {
    size_t got = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got < n) {
        // Each wait gets what is left of the whole budget: after 3 of 5 seconds, 2 remain.
        int left = remainingMs(deadline);
        if (left == 0 || !waitReadable(fd, left, cancelled)) break;
        ssize_t r = ::read(fd, buffer + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

bool writeAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which by
        // default would end the process.
        ssize_t w = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        sent += static_cast<size_t>(w);
    }
    return true;
}

std::string describeAddress(const sockaddr* address, socklen_t length) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        std::string scope;
        // A link-local address is ambiguous without its interface, as in [fe80::1%eth0]:22; the
        // index is written when the interface has no name.
        if (in6->sin6_scope_id != 0) {
            char name[IF_NAMESIZE] = {};
            scope = "%" + std::string(::if_indextoname(in6->sin6_scope_id, name) ? name : std::to_string(in6->sin6_scope_id));
        }
        return "[" + std::string(text) + scope + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    return "?";
}

}  // namespace kw::net
