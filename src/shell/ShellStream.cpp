/*
 * Moves bytes over a shell session's descriptors with bounded waits. send and receive poll in
 * short slices, so that an abort or a stall is noticed while the host is quiet; readUntil and
 * drainOrClose build on receive to find an end text that arrives in pieces. sendTemplate turns a
 * named template into one command line and sends it. The stream owns neither the handle nor the
 * abort flag, and it asks the handle for its descriptor anew on each wait. Error returns leave
 * closing to the caller; only drainOrClose shuts the session itself.
 */
#include "shell/ShellStream.h"

#include "engine/KWFileHandle.h"
#include "platform/Log.h"
#include "shell/CommandParser.h"
#include "shell/KWRexecFileSystemRep.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <random>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kw {

namespace {
constexpr int kSliceMs = 200;
// Once the user stopped the transfer, a host that takes nothing is waited for this long.
constexpr int kStoppedStallMs = 2000;
constexpr size_t kReadSize = 65536;
}  // namespace

std::string randomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    size_t got = 0;
    while (got < bytes) {
        ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < bytes) {
        // No kernel randomness: the standard device is the next best.
        std::random_device device;
        for (size_t i = got; i < bytes; ++i) raw[i] = static_cast<char>(device());
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes * 2);
    for (unsigned char c : raw) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

size_t partialEndLength(std::string_view text, std::string_view endText) {
    // One byte short of the whole end text: a complete one is for the caller to find. With `data
    // PRO` and `PROMPT`, n starts at 5 and 3 is answered, for `PRO`.
    size_t longest = std::min(text.size(), endText.empty() ? 0 : endText.size() - 1);
    for (size_t n = longest; n > 0; --n)
        if (text.substr(text.size() - n) == endText.substr(0, n)) return n;
    return 0;
}

long sendTemplate(KWRexecFileSystemRep& doc, ShellStream& stream, const std::string& name, const std::vector<ShellArg>& args,
                  std::string& error) {
    const kw::PLDict* entry = doc.dictForCommand(name);
    if (!entry) {
        error = "No command template " + name;
        return -1;
    }
    auto line = CommandParser::commandLine(doc, entry->string("command_format"), args, error);
    if (!line) return -1;
    if (kw::loggingLevel() > 0) kw::traceText(0, "COMMAND:|" + name + "|, " + std::to_string(stream.handle().writeFD()) + "\n");
    if (!stream.send(*line, error)) return -1;
    return static_cast<long>(line->size());
}

bool ShellStream::send(std::string_view data, std::string& error) {
    size_t sent = 0;
    int stalledMs = 0;
    while (sent < data.size()) {
        int fd = handle_.writeFD();
        if (fd < 0) {
            error = "Failed to write data: the session is closed";
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, kSliceMs);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            stalledMs += kSliceMs;
            // Ten empty slices of 200 ms reach this limit after an abort; without one it takes 600
            // slices, 120 seconds.
            if (aborted() && stalledMs >= kStoppedStallMs) {
                error = "Failed to write data: stopped while the host took nothing";
                return false;
            }
            if (stalledMs >= kStallSeconds * 1000) {
                error = "Failed to write data: the host took nothing for " + std::to_string(kStallSeconds) + " seconds";
                return false;
            }
            continue;
        }
        if (r < 0 || (p.revents & (POLLERR | POLLNVAL))) {
            error = std::string("Failed to write data: ") + std::strerror(r < 0 ? errno : EPIPE);
            return false;
        }
        // MSG_DONTWAIT keeps a full buffer from blocking past the stall checks, and MSG_NOSIGNAL
        // turns a closed peer into EPIPE instead of a signal that would by default end the
        // process.
        ssize_t w = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == ENOTSOCK) {
            // write has no flag against SIGPIPE, so for a pipe or terminal the signal is ignored
            // for the whole process, once.
            static bool ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
            (void)ignored;
            w = ::write(fd, data.data() + sent, data.size() - sent);
        }
        if (w < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (w <= 0) {
            // Nothing taken is as much a failure as an error: the rest would be lost.
            error = std::string("Failed to write data: ") + (w == 0 ? "the session took no bytes" : std::strerror(errno));
            return false;
        }
        sent += static_cast<size_t>(w);
        // Any progress starts the count again: the limit is on silence, not on the whole send.
        stalledMs = 0;
    }
    handle_.setLastTouched(std::time(nullptr));
    return true;
}

bool ShellStream::readable() {
    int fd = handle_.readFD();
    if (fd < 0) return true;  // the next receive says why
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

long ShellStream::receive(std::string& into, int timeoutMs, std::string& error) {
    int waited = 0;
    for (;;) {
        int fd = handle_.readFD();
        if (fd < 0) {
            error = "Network Error:connection closed";
            return -1;
        }
        pollfd p{fd, POLLIN, 0};
        // The last slice is shortened to fit: 500 ms waits 200, 200 and 100. A timeout of 0 polls
        // once without waiting.
        int slice = std::min(kSliceMs, std::max(0, timeoutMs - waited));
        int r = ::poll(&p, 1, slice);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            error = std::string("Network Error:") + std::strerror(errno);
            return -1;
        }
        if (r == 0) {
            waited += slice;
            // An abort is looked at only after an empty slice, so bytes already there are still
            // read.
            if (waited >= timeoutMs || aborted()) return 0;
            continue;
        }
        size_t old = into.size();
        into.resize(old + kReadSize);
        ssize_t n = ::read(fd, into.data() + old, kReadSize);
        // Cut back to what was read, so a failed read leaves `into` as it was.
        into.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of file becomes -1, since 0 already means that nothing came in time.
        if (n <= 0) {
            error = std::string("Network Error:") + (n == 0 ? "connection closed" : std::strerror(errno));
            return -1;
        }
        handle_.setLastTouched(std::time(nullptr));
        return n;
    }
}

bool ShellStream::readUntil(std::string& into, std::string_view endText, int timeoutSeconds, std::string& error) {
    size_t searchFrom = 0;
    for (;;) {
        if (into.find(endText, searchFrom) != std::string::npos) return true;
        // An end text may be split between reads, so the last size - 1 bytes are searched again:
        // with 10 bytes and an end text of 4, from index 7.
        searchFrom = into.size() >= endText.size() ? into.size() - endText.size() + 1 : 0;
        // The silence is counted without regard to an abort: the caller decides what an
        // abort means once the session is back in step.
        long n = 0;
        // Set anew after each arrival: a host that keeps sending is not timed out here.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        while ((n = receive(into, kSliceMs, error)) == 0) {
            if (std::chrono::steady_clock::now() >= until) {
                error = "Network Error:no answer in time";
                return false;
            }
        }
        if (n < 0) return false;
    }
}

void ShellStream::drainOrClose(std::string_view prompt, int seconds) {
    std::string seen, error;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    size_t searchFrom = 0;
    // Here the time covers the whole drain, not the silence as in readUntil, so a host that never
    // stops printing is cut off as well.
    while (handle_.isValidHandle() && std::chrono::steady_clock::now() < until) {
        size_t at = seen.find(prompt, searchFrom);
        if (at != std::string::npos) {
            // Anything after the prompt would be taken for the next command's answer.
            if (at + prompt.size() == seen.size()) return;
            break;
        }
        // Only the tail can still hold the start of the prompt.
        if (seen.size() > (1u << 20)) {
            seen.erase(0, seen.size() - prompt.size());
            searchFrom = 0;
        } else {
            searchFrom = seen.size() >= prompt.size() ? seen.size() - prompt.size() + 1 : 0;
        }
        if (receive(seen, kSliceMs, error) < 0) break;
    }
    // Reached on a timeout, a failed read, a handle already invalid, or text after the prompt;
    // only a prompt at the very end leaves the session open.
    handle_.shutdownConnection();
}

}  // namespace kw
