/*
 * Moves bytes over a connected socket, with a time limit on each wait and ways to break it off.
 * Reads and writes first try the socket without blocking and call wait() when it has no data or no
 * room; wait() polls in slices, testing the cancel callback and the interrupted flag between them.
 * interrupt() only shuts the socket down, and the descriptor is released by close(), which the
 * destructor also calls.
 */
#include "ftp/FtpStream.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kw::ftp {

namespace {
// Waits are cut into slices so that cancellation and interruption are seen promptly.
constexpr int kSliceMs = 100;
}  // namespace

SocketStream::SocketStream(int fd, int timeoutSeconds) : fd_(fd), timeoutMs_(timeoutSeconds * 1000) {}

SocketStream::~SocketStream() { close(); }

bool SocketStream::wait(short events) {
    // Fixed once on entry, so slices and signals do not extend it. Each wait gets a new deadline:
    // the limit is on a stall, not on the whole transfer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    for (;;) {
        if (interrupted_ || (cancelled_ && cancelled_())) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd_, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(left < kSliceMs ? left : kSliceMs));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

long SocketStream::read(char* buffer, size_t n) {
    // What is there already is taken without a wait: one system call a block when data flows.
    for (bool waited = false;; waited = true) {
        if (fd_ < 0 || interrupted_) return -1;
        if (waited && !wait(POLLIN)) return -1;
        ssize_t r = ::recv(fd_, buffer, n, MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // After the shutdown in interrupt(), recv can return 0, which would otherwise pass for the
        // peer's regular end of data.
        if (interrupted_) return -1;
        return r < 0 ? -1 : static_cast<long>(r);
    }
}

bool SocketStream::writeAll(std::string_view data) {
    size_t sent = 0;
    bool full = false;
    while (sent < data.size()) {
        if (fd_ < 0 || interrupted_) return false;
        if (full && !wait(POLLOUT)) return false;
        ssize_t w = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        full = w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (w < 0 && (full || errno == EINTR)) continue;
        if (w <= 0) return false;
        sent += static_cast<size_t>(w);
    }
    return true;
}

bool SocketStream::sendUrgent(char byte) {
    return fd_ >= 0 && ::send(fd_, &byte, 1, MSG_OOB | MSG_NOSIGNAL) == 1;
}

void SocketStream::finishWriting() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void SocketStream::interrupt() {
    // Set before the shutdown, so that a thread woken by it finds the flag already there.
    interrupted_ = true;
    int fd = fd_;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void SocketStream::close() {
    // The exchange gives the descriptor to one caller only; a second close() cannot hit a number
    // the system has since handed out again.
    int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

}  // namespace kw::ftp
