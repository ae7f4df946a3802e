/*
 * Decides from size and date whether a partly transferred file may be continued, and fetches the
 * bytes that can confirm it. For a verdict other than Whole, checkedFrom gives the offset where
 * the part's tail begins, and readRemoteRange and readLocalRange read that tail from the server or
 * from an open descriptor. Nothing here compares the two: the caller does that before acting on
 * the verdict.
 */
#include "ftp/FtpResume.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <unistd.h>

namespace kw::ftp {

namespace {
std::chrono::seconds toSeconds(const std::chrono::system_clock::time_point& t) {
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch());
}
}  // namespace

PartVerdict judgePart(uint64_t partSize, std::optional<uint64_t> sourceSize, KWDate partDate, KWDate sourceDate) {
    if (!sourceSize || partSize == 0 || partSize > *sourceSize) return PartVerdict::Whole;
    // Cut to seconds, a source at 10.9 s and a part at 10.2 s count as equal; when either date is
    // missing the test is skipped.
    if (partDate && sourceDate && toSeconds(*sourceDate) > toSeconds(*partDate)) return PartVerdict::Whole;
    return partSize == *sourceSize ? PartVerdict::Complete : PartVerdict::Continue;
}

// 100000 bytes give 100000 - 65536 = 34464. Parts of up to 65536 bytes are compared from 0, which
// also keeps the unsigned subtraction from wrapping.
uint64_t checkedFrom(uint64_t partSize) { return partSize > kResumeCheckBytes ? partSize - kResumeCheckBytes : 0; }

TransferResult readRemoteRange(TransferContext& t, const std::string& name, uint64_t offset, size_t length,
                               std::string& bytes, std::string& error) {
    bytes.clear();
    Reply reply;
    std::unique_ptr<Stream> stream = openData(t, "RETR " + name, reply, error, offset);
    if (!stream) return TransferFailed;
    if (reply.result == 2) return TransferDone;  // nothing past the offset
    bytes.resize(length);
    size_t got = 0;
    while (got < length) {
        long n = stream->read(bytes.data() + got, length - got);
        if (n < 0) {
            stream->close();
            bytes.resize(got);
            if (t.status && t.status->load() != 1) return TransferFailed;
            error += "the data connection failed while reading " + name + "\n";
            abortTransfer(t.control);
            return TransferFailed;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    // A short count without a read failure means the file ended inside the range, so the server's
    // completion reply is due and must be read to keep the control connection in step.
    if (got < length) {
        stream->close();
        Reply done = t.control.readReply(false, t.status);
        return done.completed() ? TransferDone : TransferFailed;
    }
    // What comes after the range is not wanted.
    stream->close();
    abortTransfer(t.control);
    return t.control.unusable() ? TransferFailed : TransferDone;
}

bool readLocalRange(int fd, uint64_t offset, size_t length, std::string& bytes) {
    bytes.resize(length);
    size_t got = 0;
    while (got < length) {
        ssize_t n = ::pread(fd, bytes.data() + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 is the end of the file before the range was full.
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace kw::ftp
