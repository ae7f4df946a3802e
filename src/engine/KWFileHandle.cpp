/*
 * Carries blocking byte traffic over a pair of descriptors, which may be one socket for both
 * directions or pipes to a child process. Reads wait in waitReadable before they touch the
 * descriptor, and writes loop in writeData; the integer and string calls build a format of a
 * four-byte big-endian length followed by the bytes. Successful traffic refreshes lastTouched_,
 * from which hasTimedOut judges idleness. Another thread may call interrupt to end a wait, while
 * closeFile gives the descriptors up.
 */
#include "engine/KWFileHandle.h"

#include "platform/Log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

KWFileHandle::KWFileHandle(int readFD, int writeFD) : readFD_(readFD), writeFD_(writeFD), lastTouched_(std::time(nullptr)) {}

KWFileHandle::~KWFileHandle() { closeFile(); }

bool KWFileHandle::hasTimedOut(int minutes) const {
    if (!isValidHandle()) return true;
    // The comparison is strict: with 5 minutes, 300 idle seconds still pass and 301 do not.
    return std::time(nullptr) - lastTouched_.load() > static_cast<std::time_t>(minutes) * 60;
}

bool KWFileHandle::waitReadable() {
    // Short slices, so that an interruption is seen even on descriptors that cannot be
    // shut down (pipes to a child process).
    const int sliceMs = 200;
    int waited = 0;
    for (;;) {
        int fd = readFD_;
        if (fd < 0 || interrupted_) {
            errno = ECANCELED;
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, sliceMs);
        // A hang-up or socket error also makes poll return above zero; the read that follows then
        // reports it.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
        // Only full idle slices count, so a timeout of 3 seconds expires after 15 of them. Each
        // call starts again at zero, which limits the silence between chunks and not the whole
        // read; a timeout of 0 waits without limit.
        if (r == 0) waited += sliceMs;
        if (readTimeout_ > 0 && waited >= readTimeout_ * 1000) {
            errno = ETIMEDOUT;
            return false;
        }
    }
}

static ssize_t readSome(int fd, char* buf, size_t n) {
    for (;;) {
        ssize_t r = ::read(fd, buf, n);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// All or nothing: chunks are gathered until n bytes are there, and an early end or error drops
// what had arrived.
std::optional<std::string> KWFileHandle::readDataOfLength(int n) {
    if (n <= 0) return std::nullopt;
    std::string data(static_cast<size_t>(n), '\0');
    size_t got = 0;
    while (got < data.size()) {
        ssize_t r = waitReadable() ? readSome(readFD_, data.data() + got, data.size() - got) : -1;
        if (r <= 0) {
            const char* why = r == 0 ? "connection closed" : std::strerror(errno);
            kw::logPlatform(std::string("Read Error: ") + why);
            kw::logPlatform("Could not read " + std::to_string(n) + " bytes from socket " + std::to_string(readFD_) +
                            ", read " + std::to_string(got) + " bytes: " + why);
            return std::nullopt;
        }
        got += static_cast<size_t>(r);
    }
    lastTouched_ = std::time(nullptr);
    return data;
}

// Returns whatever one read delivers, up to max. An empty string means end of stream, or a max of
// 0 or less; nullopt means failure.
std::optional<std::string> KWFileHandle::readWithBufLength(int max) {
    if (max <= 0) return std::string();
    std::string data(static_cast<size_t>(max), '\0');
    ssize_t r = waitReadable() ? readSome(readFD_, data.data(), data.size()) : -1;
    if (r < 0) return std::nullopt;
    data.resize(static_cast<size_t>(r));
    lastTouched_ = std::time(nullptr);
    return data;
}

long KWFileHandle::appendData(std::string& data, int max) {
    if (max <= 0) return 0;
    size_t old = data.size();
    data.resize(old + static_cast<size_t>(max));
    ssize_t r = waitReadable() ? readSome(readFD_, data.data() + old, static_cast<size_t>(max)) : -1;
    // Trims the buffer back to what arrived, so after an end or error the caller's data is as
    // before.
    data.resize(old + (r > 0 ? static_cast<size_t>(r) : 0));
    if (r > 0) lastTouched_ = std::time(nullptr);
    return r;
}

// The wide result keeps -1 for failure apart from 4294967295, the largest value four bytes can
// hold.
long long KWFileHandle::readInt(int size) {
    (void)size;  // always four bytes
    auto bytes = readDataOfLength(4);
    if (!bytes) return -1;
    uint32_t v;
    std::memcpy(&v, bytes->data(), 4);
    return ntohl(v);
}

std::optional<std::string> KWFileHandle::readStringWithLength(int n) {
    if (n <= 0) return std::nullopt;
    return readDataOfLength(n);
}

// An empty string comes back as nullopt, just like a failure. The length bytes are consumed even
// when the length is refused.
std::optional<std::string> KWFileHandle::readString(int maxLength) {
    long long n = readInt(4);
    if (n <= 0 || n > maxLength) return std::nullopt;  // a hostile length must not allocate gigabytes
    return readStringWithLength(static_cast<int>(n));
}

// Returns the bytes sent, which may be fewer than asked after an error or interruption; -1 means
// none went out. Callers must compare the count with the length.
long KWFileHandle::writeData(std::string_view data) {
    int fd = writeFD_;
    if (fd < 0) return -1;
    // A pipe to a child that has gone would end the program; the failed write says enough.
    static std::once_flag ignorePipeSignal;
    std::call_once(ignorePipeSignal, []() { ::signal(SIGPIPE, SIG_IGN); });
    size_t sent = 0;
    while (sent < data.size() && !interrupted_) {
        ssize_t w = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        // Pipes refuse send with ENOTSOCK, and write has no flag to hold back SIGPIPE, hence the
        // ignored signal above.
        if (w < 0 && errno == ENOTSOCK) w = ::write(fd, data.data() + sent, data.size() - sent);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        sent += static_cast<size_t>(w);
    }
    lastTouched_ = std::time(nullptr);
    return sent == data.size() ? static_cast<long>(sent) : (sent ? static_cast<long>(sent) : -1);
}

long KWFileHandle::writeInt(uint32_t value) {
    uint32_t v = htonl(value);
    return writeData(std::string_view(reinterpret_cast<const char*>(&v), 4));
}

// "abc" goes out as 0, 0, 0, 3 and the text, and the result is 3: the prefix is not counted.
long KWFileHandle::writeString(std::string_view text) {
    if (text.empty()) return -1;
    if (writeInt(static_cast<uint32_t>(text.size())) != 4) return -1;
    return writeData(text);
}

long KWFileHandle::writeStringObject(std::string_view text) {
    if (text.empty()) return 0;
    return writeData(text);
}

void KWFileHandle::closeFile() {
    {
        std::lock_guard lock(descriptorLock_);
        // Swapping in -1 makes a repeated close harmless, such as the destructor's after an
        // explicit one.
        int r = readFD_.exchange(-1);
        int w = writeFD_.exchange(-1);
        if (r >= 0) {
            ::shutdown(r, SHUT_RDWR);
            ::close(r);
        }
        // With one socket for both directions, a second close could hit a descriptor number
        // already reused elsewhere.
        if (w >= 0 && w != r) {
            ::shutdown(w, SHUT_RDWR);
            ::close(w);
        }
    }
    handleStatus_ = 0;
    lastTouched_ = 0;
}

void KWFileHandle::interrupt() {
    // Set before the shutdown, so that loops see it even where shutdown has no effect; a wait on a
    // pipe ends within about 200 ms.
    interrupted_ = true;
    // Shares the lock with closeFile, so the numbers cannot be closed and reused between reading
    // them and shutting them down. The descriptors stay open here.
    std::lock_guard lock(descriptorLock_);
    int r = readFD_, w = writeFD_;
    if (r >= 0) ::shutdown(r, SHUT_RDWR);
    if (w >= 0 && w != r) ::shutdown(w, SHUT_RDWR);
}

std::string KWFileHandle::description() const { return std::to_string(readFD_.load()); }
