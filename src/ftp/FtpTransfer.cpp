#include "ftp/FtpTransfer.h"

#include "platform/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace kw::ftp {

namespace {
std::atomic<int> gAbortDrainSeconds{5};
constexpr int kSecondAbortReplySeconds = 1;

bool isDenied(int code) { return code == 450 || code == 452 || (code >= 550 && code <= 553); }

void appendReply(std::string& error, const Reply& r) {
    if (r.line.empty()) return;
    if (!error.empty() && error.back() != '\n') error += '\n';
    error += r.line;
}

// A data connection that failed under a transfer: what the server says of its end is added.
void appendAbortReply(std::string& error, Control& control) {
    Reply r = abortTransfer(control);
    if (r.result != 2) appendReply(error, r);
}

// After the data connection closed: the final reply must be 2xx.
bool finalReplyCompleted(TransferContext& t, std::string& error) {
    Reply done = t.control.readReply(false, t.status);
    if (done.completed()) return true;
    appendReply(error, done);
    return false;
}

bool stopped(const TransferContext& t) { return t.status && t.status->load() != 1; }
}  // namespace

void setAbortDrainTimeout(int seconds) { gAbortDrainSeconds = seconds; }
int abortDrainTimeout() { return gAbortDrainSeconds; }

std::unique_ptr<Stream> openData(TransferContext& t, std::string_view command, Reply& reply, std::string& error) {
    std::unique_ptr<Stream> data;
    if (t.passive) {
        Reply pasv = t.control.command("PASV", t.status);
        if (!pasv.completed()) {
            reply = pasv;
            appendReply(error, pasv);
            return nullptr;
        }
        auto where = parsePasvReply(pasv.line);
        if (!where) {
            reply = pasv;
            error += "Cannot parse PASV response: " + pasv.line + "\n";
            return nullptr;
        }
        data = t.route.connect(where->port, error);
        if (!data) {
            reply = Reply{4, 0, {}, false};
            return nullptr;
        }
        reply = t.control.command(command, t.status);
        if (!reply.positive() || reply.result == 2) {
            // 2xx before any data is no transfer either: the data connection goes unused.
            if (reply.result != 2) appendReply(error, reply);
            return reply.result == 2 ? std::move(data) : nullptr;
        }
        return data;
    }
    auto where = t.route.listen(error);
    if (!where) {
        reply = Reply{4, 0, {}, false};
        return nullptr;
    }
    Reply port = t.control.command("PORT " + portArgument(*where), t.status);
    if (!port.completed()) {
        reply = port;
        appendReply(error, port);
        return nullptr;
    }
    reply = t.control.command(command, t.status);
    if (reply.result != 1 || reply.abandoned) {
        appendReply(error, reply);
        return nullptr;
    }
    data = t.route.accept(error);
    if (!data) abortTransfer(t.control);
    return data;
}

Reply abortTransfer(Control& control) {
    if (control.unusable()) return {};
    Stream& s = control.stream();
    const int before = s.timeout();
    s.setTimeout(abortDrainTimeout());
    // Two replies are owed: the transfer's own (426, or 226 when it had ended) and ABOR's.
    // A connection where either does not come in time is out of step and given up.
    Reply transfer = control.abort("ABOR", nullptr, true);
    if (transfer.result >= 1 && !transfer.lost()) {
        // Some servers (pure-ftpd) send the one reply alone: a short wait for the second.
        s.setTimeout(std::min(abortDrainTimeout(), kSecondAbortReplySeconds));
        Reply abort = control.readReply(false, nullptr);
        if (abort.result < 1 || abort.lost()) control.markUnusable();
    } else {
        control.markUnusable();
    }
    s.setTimeout(before);
    return transfer;
}

TransferResult retrieveListing(TransferContext& t, std::string_view command, std::string& data, std::string& error) {
    Reply reply;
    std::unique_ptr<Stream> stream = openData(t, command, reply, error);
    if (!stream) return isDenied(reply.code) ? TransferDenied : TransferFailed;
    data.clear();
    if (reply.result == 2) return TransferDone;  // an empty listing with no data connection used
    constexpr size_t kPage = 4096;
    size_t used = 0;
    data.resize(2 * kPage);
    for (;;) {
        if (data.size() - used < kPage) data.resize(data.size() * 2);
        long n = stream->read(data.data() + used, data.size() - used);
        if (n == 0) break;
        if (n < 0) {
            data.resize(used);
            stream->close();
            if (!stopped(t)) {
                error += "the listing was cut short\n";
                appendAbortReply(error, t.control);
            }
            return TransferFailed;
        }
        used += static_cast<size_t>(n);
    }
    data.resize(used);
    stream->close();
    return finalReplyCompleted(t, error) ? TransferDone : TransferFailed;
}

TransferResult retrieveFile(TransferContext& t, FileTransfer& file, const std::function<int(std::string&)>& openLocal,
                            int& fd, std::string& error) {
    Reply reply;
    std::unique_ptr<Stream> stream = openData(t, "RETR " + file.name, reply, error);
    if (!stream) return TransferFailed;
    fd = openLocal(error);
    if (fd < 0) {
        stream->close();
        abortTransfer(t.control);
        return TransferFailed;
    }
    auto buffer = std::make_unique<char[]>(kTransferBufferSize);
    file.bytes = 0;
    if (reply.result != 2) {
        for (;;) {
            long n = stream->read(buffer.get(), kTransferBufferSize);
            if (n == 0) break;
            if (n < 0) {
                stream->close();
                if (stopped(t)) return TransferFailed;
                error += "the data connection failed after " + std::to_string(file.bytes) + " bytes of " + file.name + "\n";
                appendAbortReply(error, t.control);
                return TransferFailed;
            }
            size_t written = 0;
            while (written < static_cast<size_t>(n)) {
                ssize_t w = ::write(fd, buffer.get() + written, static_cast<size_t>(n) - written);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    error += "Write to " + file.name + " Failed:\n" + std::strerror(w < 0 ? errno : ENOSPC) + "\n";
                    stream->close();
                    abortTransfer(t.control);
                    return TransferFailed;
                }
                written += static_cast<size_t>(w);
            }
            file.bytes += static_cast<uint64_t>(n);
            if (file.progress) file.progress(file.bytes);
        }
        stream->close();
        if (!finalReplyCompleted(t, error)) return TransferFailed;
    }
    if (file.expectedSize && *file.expectedSize != file.bytes) {
        error += file.name + ": " + std::to_string(file.bytes) + " bytes arrived of " + std::to_string(*file.expectedSize) + "\n";
        return TransferFailed;
    }
    return TransferDone;
}

TransferResult storeFile(TransferContext& t, FileTransfer& file, int fd, std::string& error) {
    Reply reply;
    std::unique_ptr<Stream> stream = openData(t, "STOR " + file.name, reply, error);
    if (!stream) return TransferFailed;
    file.bytes = 0;
    auto sendFailed = [&]() {
        stream->close();
        if (stopped(t)) return TransferFailed;
        error += "the data connection failed after " + std::to_string(file.bytes) + " bytes of " + file.name + "\n";
        appendAbortReply(error, t.control);
        return TransferFailed;
    };
    bool buffered = fd >= 0;
    // Straight from the file to the socket where the stream's layers allow it.
    while (fd >= 0) {
        if (stopped(t)) {
            stream->close();
            return TransferFailed;
        }
        long n = stream->sendFile(fd, kTransferBufferSize * 8);
        if (n == -2 && file.bytes == 0) break;
        buffered = false;
        if (n == 0) break;
        if (n < 0) return sendFailed();
        file.bytes += static_cast<uint64_t>(n);
        if (file.progress) file.progress(file.bytes);
    }
    if (buffered) {
        auto buffer = std::make_unique<char[]>(kTransferBufferSize);
        for (;;) {
            if (stopped(t)) {
                stream->close();
                return TransferFailed;
            }
            ssize_t n = ::read(fd, buffer.get(), kTransferBufferSize);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error += "Failed to read " + file.name + ":\n" + std::strerror(errno) + "\n";
                stream->close();
                abortTransfer(t.control);
                return TransferFailed;
            }
            if (n == 0) break;
            if (!stream->writeAll(std::string_view(buffer.get(), static_cast<size_t>(n)))) return sendFailed();
            file.bytes += static_cast<uint64_t>(n);
            if (file.progress) file.progress(file.bytes);
        }
    }
    stream->finishWriting();
    stream->close();
    if (!finalReplyCompleted(t, error)) return TransferFailed;
    if (file.expectedSize && *file.expectedSize != file.bytes) {
        error += file.name + ": " + std::to_string(file.bytes) + " bytes sent of " + std::to_string(*file.expectedSize) + "\n";
        return TransferFailed;
    }
    return TransferDone;
}

}  // namespace kw::ftp
