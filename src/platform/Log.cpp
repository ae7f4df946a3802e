/*
 * Writes short messages to standard error and traces to an optional log file. The level is an
 * atomic that callers test without a lock, while the file's descriptor and path are shared under
 * gFileMutex. trace formats outside that lock and hands the finished text to traceText, which
 * writes it while holding the lock.
 */
#include "platform/Log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kw {

namespace {
std::atomic<int> gLevel{0};
std::mutex gFileMutex;
int gFd = -1;
std::string gPath;

// Repeats after a partial write or an interrupting signal and gives up silently on other errors,
// as there is nowhere left to report them.
void writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}
}  // namespace

int loggingLevel() { return gLevel.load(std::memory_order_relaxed); }
void setLoggingLevel(int level) { gLevel.store(level, std::memory_order_relaxed); }

void logPlatform(const std::string& message) {
    if (loggingLevel() < 0) return;
    std::string line = message;
    if (line.empty() || line.back() != '\n') line += '\n';
    writeAll(STDERR_FILENO, line.data(), line.size());
}

void logFailure(const std::string& className, const char* operation, const std::string& message) {
    logPlatform(className + ":" + operation + " - " + message);
}

void traceText(int threshold, const std::string& text) {
    // The level must be above the threshold: at level 2, threshold 1 is written and threshold 2 is
    // not.
    if (loggingLevel() <= threshold) return;
    std::lock_guard lock(gFileMutex);
    if (gFd >= 0) writeAll(gFd, text.data(), text.size());
}

void trace(int threshold, const char* format, ...) {
    if (loggingLevel() <= threshold) return;
    {
        // Saves the formatting when no file is open. The lock is released again here because
        // traceText takes the same non-recursive mutex; it also repeats the check, as the file may
        // be closed meanwhile.
        std::lock_guard lock(gFileMutex);
        if (gFd < 0) return;
    }
    va_list ap;
    va_start(ap, format);
    char small[1024];
    va_list copy;
    // vsnprintf uses up its argument list, so the first try works on a copy and `ap` stays usable
    // for a second one.
    va_copy(copy, ap);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    std::string text;
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else if (n >= 0) {
        // The returned length leaves out the terminating zero: 1023 characters still fit the small
        // buffer, while 1024 need a string of 1025, cut back to 1024 afterwards.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, ap);
        text.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    traceText(threshold, text);
}

bool LogFile::open(const std::string& path, std::string* error) {
    std::lock_guard lock(gFileMutex);
    // An open log stays as it is, even when a different path is given; close it first to switch.
    if (gFd >= 0) return true;
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the check on the descriptor below
    // would then refuse.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        if (error) *error = "not a regular file of the current user";
        return false;
    }
    gFd = fd;
    gPath = path;
    return true;
}

void LogFile::close() {
    std::lock_guard lock(gFileMutex);
    if (gFd >= 0) ::close(gFd);
    // gPath is kept, so path() still names the last file opened.
    gFd = -1;
}

bool LogFile::isOpen() {
    std::lock_guard lock(gFileMutex);
    return gFd >= 0;
}

std::string LogFile::path() {
    std::lock_guard lock(gFileMutex);
    return gPath;
}

}  // namespace kw
