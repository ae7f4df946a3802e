/*
 * Copies one file between two FTP servers, either directly or by relay, while holding both control
 * connections. The direct way sends the commands, then waits for the two completion replies and
 * asks the destination's file size in between; the relay opens a data connection to each server
 * and moves the data through one buffer. Both depend on reading each due reply from the connection
 * it belongs to, since a reply left behind would be taken for the answer to the next command.
 * Messages are appended to the caller's error text, and what it held before is kept.
 */
#include "ftp/FtpServerCopy.h"

#include "platform/Log.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <poll.h>

namespace kw::ftp {

namespace {
// How often the destination's size is asked while the data flows.
constexpr int kProgressIntervalMs = 1000;

// Puts the reply on a line of its own even when the text so far lacks a final line break; a reply
// without text adds nothing.
void appendReply(std::string& error, const Reply& r) {
    if (r.line.empty()) return;
    if (!error.empty() && error.back() != '\n') error += '\n';
    error += r.line;
    error += '\n';
}

// With no status there is no way to stop from outside; otherwise 1 means go on and any other value
// means stop.
bool stopped(const std::atomic<int>* status) { return status && status->load() != 1; }

// Both sides stopped: the source's RETR is aborted with its replies read, the destination,
// left inside its STOR, is given up.
void abandonCopy(Control& destination, Control& source) {
    abortTransfer(source);
    if (!destination.unusable()) destination.abort("ABOR", nullptr, false);
    destination.markUnusable();
}

// Whether a reply can be read from `control` without waiting.
bool replyWaiting(Control& control, int waitMs) {
    // A reply may already sit in the reader's buffer, having arrived together with an earlier one.
    // poll sees only the socket, so the buffer is asked first.
    if (control.reader().buffered() > 0) return true;
    pollfd p{control.stream().fd(), POLLIN, 0};
    return ::poll(&p, 1, waitMs) > 0;
}
}  // namespace

std::optional<HostPort> parseServerCopyPasv(std::string_view line) {
    if (auto where = parsePasvReply(line)) return where;
    // A line with a parenthesis that parsePasvReply turned down is malformed, so the "PORT " form
    // is not tried on it.
    if (line.find('(') != std::string_view::npos) return std::nullopt;
    size_t port = line.find("PORT ");
    if (port == std::string_view::npos) return std::nullopt;
    // sscanf needs a terminated string, which a string_view does not promise.
    std::string numbers(line.substr(port + 5));
    long n[6];
    int used = 0;
    if (std::sscanf(numbers.c_str(), "%ld,%ld,%ld,%ld,%ld,%ld%n", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &used) != 6)
        return std::nullopt;
    // Each number must fit a byte before the six are packed: 10,0,0,5,19,137 gives address
    // 0x0A000005 and port 19 * 256 + 137 = 5001.
    for (long v : n)
        if (v < 0 || v > 255) return std::nullopt;
    HostPort where;
    where.address = static_cast<uint32_t>((n[0] << 24) | (n[1] << 16) | (n[2] << 8) | n[3]);
    where.port = static_cast<uint16_t>(n[4] * 256 + n[5]);
    return where;
}

ServerCopyResult copyBetweenServers(Control& destination, Control& source, const ServerCopy& copy,
                                    const std::atomic<int>* status, std::string& error) {
    Reply pasv = destination.command("PASV", status);
    if (!pasv.completed()) {
        appendReply(error, pasv);
        return ServerCopyFailed;
    }
    if (copy.progress) copy.progress(0);
    // The address is the destination's own word: it is where the source must send, whatever
    // host it names.
    auto where = parseServerCopyPasv(pasv.line);
    if (!where) {
        error += "Cannot parse PASV response:\n";
        appendReply(error, pasv);
        return ServerCopyFailed;
    }
    Reply port = source.command("PORT " + portArgument(*where), status);
    if (!port.completed()) {
        error += "Server to Server Transfer Failed:\n";
        appendReply(error, port);
        return ServerCopyFailed;
    }
    // Binary type on both sides keeps the servers from converting line ends, which would change
    // the bytes and make the sizes differ.
    for (Control* c : {&source, &destination}) {
        Reply type = c->command("TYPE I", status);
        if (!type.completed()) {
            appendReply(error, type);
            return ServerCopyFailed;
        }
    }
    // Only a 5xx or a lost connection counts as failure at this point; the preliminary reply is
    // dealt with after RETR has been sent.
    Reply stor = destination.command("STOR " + copy.targetName, status, false);
    if (stor.result == 5 || stor.lost()) {
        appendReply(error, stor);
        return ServerCopyFailed;
    }
    Reply retr = source.command("RETR " + copy.sourceName, status);
    // Nothing but a 1xx will do, because the loop further down waits for a separate completion
    // reply from each server.
    if (retr.result != 1 || retr.abandoned) {
        error += "Server to Server Transfer Failed:\n";
        appendReply(error, retr);
        // The destination waits for a connection that never comes.
        abandonCopy(destination, source);
        return ServerCopyFailed;
    }
    stor = destination.readReply(false, status);
    if (stor.result != 1 || stor.abandoned) {
        error += "Server to Server Transfer Failed:\n";
        appendReply(error, stor);
        abandonCopy(destination, source);
        return ServerCopyFailed;
    }

    // Both transfers run; their completion replies end them. Meanwhile the destination's
    // file tells how far the copy is, and a copy that neither grows nor ends is given up.
    std::optional<Reply> sourceDone, targetDone;
    uint64_t lastSize = 0;
    // The idle clock: a reply from either server or a change in the destination's size starts it
    // again, so a slow copy may run far longer than idleTimeout in all.
    auto lastChange = std::chrono::steady_clock::now();
    const auto idle = std::chrono::seconds(copy.idleTimeout);
    while (!sourceDone || !targetDone) {
        if (stopped(status)) {
            abandonCopy(destination, source);
            return ServerCopyFailed;
        }
        bool read = false;
        // Both connections are tried without waiting before the poll below, which would not notice
        // a reply that is already buffered.
        if (!sourceDone && replyWaiting(source, 0)) {
            sourceDone = source.readReply(false, status);
            read = true;
        }
        if (!targetDone && replyWaiting(destination, 0)) {
            targetDone = destination.readReply(false, status);
            read = true;
        }
        if (read) {
            lastChange = std::chrono::steady_clock::now();
            continue;
        }
        pollfd p[2];
        nfds_t n = 0;
        // Only connections that still owe a reply are polled. One that has finished and been
        // closed by its server would make poll return at once on every round.
        if (!sourceDone) p[n++] = {source.stream().fd(), POLLIN, 0};
        if (!targetDone) p[n++] = {destination.stream().fd(), POLLIN, 0};
        if (::poll(p, n, kProgressIntervalMs) > 0) continue;
        if (copy.targetSize) {
            // Since lastSize starts at 0, a destination file that stays empty counts as no
            // progress and lets the idle time run on.
            if (std::optional<uint64_t> size = copy.targetSize(); size && *size != lastSize) {
                lastSize = *size;
                lastChange = std::chrono::steady_clock::now();
                if (copy.progress) copy.progress(lastSize);
            }
        }
        if (std::chrono::steady_clock::now() - lastChange > idle) {
            error += "Server to Server Transfer Failed:\nno reply and no progress for " + std::to_string(copy.idleTimeout) +
                     " seconds\n";
            // A side whose completion reply was read owes nothing more and stays usable; the other
            // could still deliver a late reply.
            if (!sourceDone) source.markUnusable();
            if (!targetDone) destination.markUnusable();
            return ServerCopyFailed;
        }
    }
    bool done = true;
    for (const Reply* r : {&*sourceDone, &*targetDone}) {
        if (!r->completed()) {
            // done is still true at the first failure, so the heading is written once even when
            // both servers report one.
            if (done) error += "Server to Server Transfer Failed:\n";
            // A server gone says nothing: which one it was is told instead.
            if (r->line.empty() && r->lost())
                error += std::string(r == &*sourceDone ? "the source's" : "the destination's") + " connection closed without a reply\n";
            appendReply(error, *r);
            done = false;
        }
    }
    if (done && copy.expectedSize) {
        // Two good replies are checked against the size that really arrived. When the destination
        // cannot tell its size, the replies alone decide.
        if (std::optional<uint64_t> size = copy.targetSize ? copy.targetSize() : std::nullopt; size && *size != *copy.expectedSize) {
            error += copy.targetName + ": " + std::to_string(*size) + " bytes arrived of " + std::to_string(*copy.expectedSize) + "\n";
            done = false;
        }
    }
    if (done && copy.progress && copy.expectedSize) copy.progress(*copy.expectedSize);
    return done ? ServerCopyDone : ServerCopyFailed;
}

ServerCopyResult relayBetweenServers(TransferContext& source, TransferContext& destination, const ServerCopy& copy,
                                     std::string& error) {
    for (TransferContext* t : {&source, &destination}) {
        Reply type = t->control.command("TYPE I", t->status);
        if (!type.completed()) {
            appendReply(error, type);
            return ServerCopyFailed;
        }
    }
    Reply reply;
    // The source is opened first: if RETR is refused, no STOR has touched the target file yet.
    std::unique_ptr<Stream> in = openData(source, "RETR " + copy.sourceName, reply, error);
    if (!in) return ServerCopyFailed;
    // A 2xx before any data: an empty file with no data connection used.
    const bool emptySource = reply.result == 2;
    std::unique_ptr<Stream> out = openData(destination, "STOR " + copy.targetName, reply, error);
    if (!out) {
        in->close();
        if (!emptySource) abortTransfer(source.control);
        return ServerCopyFailed;
    }
    // Like emptySource, this records that the final reply has already come. On such a side neither
    // an abort nor another readReply may follow, as no reply is due.
    const bool targetDone = reply.result == 2;
    // Closes both data connections first, then aborts only the transfers whose final reply is
    // still outstanding.
    auto fail = [&](const std::string& why) {
        error += why;
        in->close();
        out->close();
        if (!emptySource) abortTransfer(source.control);
        if (!targetDone) abortTransfer(destination.control);
        return ServerCopyFailed;
    };
    uint64_t bytes = 0;
    if (copy.progress) copy.progress(0);
    if (!emptySource) {
        auto buffer = std::make_unique<char[]>(kTransferBufferSize);
        for (;;) {
            if (stopped(source.status)) return fail({});
            long n = in->read(buffer.get(), kTransferBufferSize);
            if (n == 0) break;
            if (n < 0) return fail("the data connection from the source failed after " + std::to_string(bytes) + " bytes\n");
            if (!out->writeAll(std::string_view(buffer.get(), static_cast<size_t>(n))))
                return fail("the data connection to the destination failed after " + std::to_string(bytes) + " bytes\n");
            bytes += static_cast<uint64_t>(n);
            if (copy.progress) copy.progress(bytes);
        }
    }
    in->close();
    // The end of the data tells the destination that the file is complete. Its reply can be
    // awaited only after this, or each side would wait for the other.
    out->finishWriting();
    out->close();
    bool done = true;
    if (!emptySource) {
        Reply r = source.control.readReply(false, source.status);
        if (!r.completed()) {
            appendReply(error, r);
            done = false;
        }
    }
    if (!targetDone) {
        Reply r = destination.control.readReply(false, destination.status);
        if (!r.completed()) {
            appendReply(error, r);
            done = false;
        }
    }
    // For an empty source bytes is still 0, so an expected size above 0 turns even two good
    // replies into a failure.
    if (done && copy.expectedSize && *copy.expectedSize != bytes) {
        error += copy.sourceName + ": " + std::to_string(bytes) + " bytes arrived of " + std::to_string(*copy.expectedSize) + "\n";
        done = false;
    }
    return done ? ServerCopyDone : ServerCopyFailed;
}

}  // namespace kw::ftp
