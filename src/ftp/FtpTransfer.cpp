#include "ftp/FtpTransfer.h"

#include "ftp/FtpExtendedData.h"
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

namespace {
// A reply that ends the exchange: the connection failed or the wait was abandoned.
bool endsExchange(const Reply& r) { return r.abandoned || r.lost(); }

// Passive: the server's data port, from EPSV where the server offers it, else from PASV.
std::optional<uint16_t> passivePort(TransferContext& t, Reply& reply, std::string& error) {
    if (t.control.extendedPassive()) {
        Reply epsv = t.control.command("EPSV", t.status);
        if (epsv.completed()) {
            if (auto port = parseEpsvReply(epsv.line)) return port;
            reply = epsv;
            error += "Cannot parse EPSV response: " + epsv.line + "\n";
            return std::nullopt;
        }
        if (endsExchange(epsv)) {
            reply = epsv;
            appendReply(error, epsv);
            return std::nullopt;
        }
        t.control.setExtendedPassive(false);  // refused: PASV on this connection from now on
    }
    Reply pasv = t.control.command("PASV", t.status);
    if (!pasv.completed()) {
        reply = pasv;
        appendReply(error, pasv);
        return std::nullopt;
    }
    auto where = parsePasvReply(pasv.line);
    if (!where) {
        reply = pasv;
        error += "Cannot parse PASV response: " + pasv.line + "\n";
        return std::nullopt;
    }
    return where->port;
}

// Active: names the place the server is to connect to, with EPRT where offered (and always
// for IPv6, which PORT cannot name), else with PORT.
bool nameActivePlace(TransferContext& t, const HostPort& where, Reply& reply, std::string& error) {
    if (t.control.extendedActive() || where.family == AF_INET6) {
        Reply eprt = t.control.command("EPRT " + eprtArgument(where), t.status);
        if (eprt.completed()) return true;
        if (where.family == AF_INET6 || endsExchange(eprt)) {
            reply = eprt;
            appendReply(error, eprt);
            return false;
        }
        t.control.setExtendedActive(false);
    }
    Reply port = t.control.command("PORT " + portArgument(where), t.status);
    if (port.completed()) return true;
    reply = port;
    appendReply(error, port);
    return false;
}

bool restartAt(TransferContext& t, uint64_t offset, Reply& reply, std::string& error) {
    if (offset == 0) return true;
    Reply rest = t.control.command("REST " + std::to_string(offset), t.status);
    if (rest.result == 3 && !rest.abandoned) return true;
    reply = rest;
    appendReply(error, rest);
    return false;
}

// The transfer command was accepted, its data connection failed to come up (a TLS handshake
// the server or we refused): the server ends the transfer with a reply of its own, which
// must be read before the connection is in step again.
void endUnstartedTransfer(Control& control) {
    Stream& s = control.stream();
    const int before = s.timeout();
    s.setTimeout(abortDrainTimeout());
    Reply r = control.readReply(false, nullptr);
    if (r.lost() || r.result < 2) control.markUnusable();
    s.setTimeout(before);
}

// The data connection in the control connection's data layer; null (the transfer ended)
// when that fails.
std::unique_ptr<Stream> layered(TransferContext& t, std::unique_ptr<Stream> data, std::string& error) {
    const Control::DataLayer& layer = t.control.dataLayer();
    if (!data || !layer) return data;
    std::string why;
    std::unique_ptr<Stream> wrapped = layer(std::move(data), why);
    if (!wrapped) {
        error += (why.empty() ? std::string("the data connection could not be secured") : why) + "\n";
        endUnstartedTransfer(t.control);
    }
    return wrapped;
}
}  // namespace

std::unique_ptr<Stream> openData(TransferContext& t, std::string_view command, Reply& reply, std::string& error,
                                 uint64_t restartFrom) {
    std::unique_ptr<Stream> data;
    if (t.passive) {
        auto port = passivePort(t, reply, error);
        if (!port) return nullptr;
        data = t.route.connect(*port, error);
        if (!data) {
            reply = Reply{4, 0, {}, false};
            return nullptr;
        }
        if (!restartAt(t, restartFrom, reply, error)) return nullptr;
        reply = t.control.command(command, t.status);
        if (!reply.positive() || reply.result == 2) {
            // 2xx before any data is no transfer either: the data connection goes unused.
            if (reply.result != 2) appendReply(error, reply);
            return reply.result == 2 ? std::move(data) : nullptr;
        }
        return layered(t, std::move(data), error);
    }
    auto where = t.route.listen(error);
    if (!where) {
        reply = Reply{4, 0, {}, false};
        return nullptr;
    }
    if (!nameActivePlace(t, *where, reply, error)) return nullptr;
    if (!restartAt(t, restartFrom, reply, error)) return nullptr;
    reply = t.control.command(command, t.status);
    if (reply.result != 1 || reply.abandoned) {
        appendReply(error, reply);
        return nullptr;
    }
    data = t.route.accept(error);
    if (!data) {
        abortTransfer(t.control);
        return nullptr;
    }
    return layered(t, std::move(data), error);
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

TransferResult retrieveListing(TransferContext& t, std::string_view command, std::string& data, std::string& error,
                               size_t maxBytes) {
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
        if (used > maxBytes) {
            data.clear();
            data.shrink_to_fit();
            stream->close();
            error += "the listing is longer than " + std::to_string(maxBytes) + " bytes, more than can be shown\n";
            abortTransfer(t.control);
            return TransferTooLarge;
        }
    }
    data.resize(used);
    stream->close();
    return finalReplyCompleted(t, error) ? TransferDone : TransferFailed;
}

TransferResult retrieveFile(TransferContext& t, FileTransfer& file, const std::function<int(std::string&)>& openLocal,
                            int& fd, std::string& error) {
    Reply reply;
    file.interrupted = false;
    std::unique_ptr<Stream> stream = openData(t, "RETR " + file.name, reply, error, file.offset);
    if (!stream) return TransferFailed;
    fd = openLocal(error);
    if (fd < 0) {
        stream->close();
        abortTransfer(t.control);
        return TransferFailed;
    }
    auto buffer = std::make_unique<char[]>(kTransferBufferSize);
    file.bytes = file.offset;
    if (reply.result != 2) {
        for (;;) {
            long n = stream->read(buffer.get(), kTransferBufferSize);
            if (n == 0) break;
            if (n < 0) {
                stream->close();
                if (stopped(t)) return TransferFailed;
                error += "the data connection failed after " + std::to_string(file.bytes) + " bytes of " + file.name + "\n";
                appendAbortReply(error, t.control);
                file.interrupted = !t.control.unusable();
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
    file.interrupted = false;
    file.restartRefused = false;
    const bool append = file.offset > 0 && file.append;
    std::unique_ptr<Stream> stream = openData(t, (append ? "APPE " : "STOR ") + file.name, reply, error, append ? 0 : file.offset);
    if (!stream) {
        file.restartRefused = file.offset > 0 && !append && !reply.lost() && !reply.abandoned && reply.result >= 4;
        return TransferFailed;
    }
    file.bytes = file.offset;
    auto sendFailed = [&]() {
        stream->close();
        if (stopped(t)) return TransferFailed;
        error += "the data connection failed after " + std::to_string(file.bytes) + " bytes of " + file.name + "\n";
        appendAbortReply(error, t.control);
        file.interrupted = !t.control.unusable();
        return TransferFailed;
    };
    const Wrapping& wrap = file.wrapping;
    if (!wrap.before.empty() && !stream->writeAll(wrap.before)) return sendFailed();
    // Through a buffer, not sendfile: the copy made here reaches the server sooner than
    // page-cache pages handed over by sendfile (measured with 1 GiB to vsftpd on loopback).
    if (fd >= 0) {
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
            if (wrap.lineFeedsAsReturns) std::replace(buffer.get(), buffer.get() + n, '\n', '\r');
            if (!stream->writeAll(std::string_view(buffer.get(), static_cast<size_t>(n)))) return sendFailed();
            file.bytes += static_cast<uint64_t>(n);
            if (file.progress) file.progress(file.bytes);
        }
    }
    if (!wrap.after.empty() && !stream->writeAll(wrap.after)) return sendFailed();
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
