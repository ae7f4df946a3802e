/*
 * Runs one download as a small state machine over a shell session. start() sends the command and
 * must come first; after it the caller either loops on read() or lets deliver() do so. Bytes
 * before the first separator go to the decoder, later ones pile up in trailer_ until the prompt
 * shows, and finishAtPrompt() then gives the verdict. ended_ is shared by every path: once set,
 * the session is no longer drained, so each way out must set it.
 */
#include "shell/ShellDownload.h"

#include "engine/KWFileHandle.h"
#include "shell/CommandParser.h"
#include "shell/KWRexecFileSystemRep.h"
#include "shell/ShellStream.h"

namespace kw {

namespace {
// The mark before the statuses. Encoded lines, hex digits and the messages of the programs
// (written in hex) never hold the record separator, so the first one ends the data.
constexpr std::string_view kStatusMark = "\036KWERR\036\n";
constexpr char kSeparator = '\036';
constexpr size_t kMaxTrailer = 1 << 20;
// Seconds a drain may take before the session is closed instead.
constexpr int kDrainSeconds = 3;

// "KWENC0" style lines of the status block: the value, or -1 when the line is missing.
int statusLine(const std::string& text, const std::string& name, std::string& rest) {
    // -1 stays apart from any real status, so a program that never reported is not mistaken for
    // one that returned 0.
    int value = -1;
    std::string kept;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        // At most five digits are accepted, which keeps std::stoi from overflowing: "KWENC12"
        // gives 12, while "KWENC" and "KWENC123456" are kept as message text. If the line occurs
        // twice, the last one counts.
        if (line.substr(0, name.size()) == name && line.size() > name.size() &&
            line.find_first_not_of("0123456789", name.size()) == std::string_view::npos && line.size() - name.size() < 6) {
            value = std::stoi(std::string(line.substr(name.size())));
        } else if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
            kept.append(line);
            kept += '\n';
        }
        pos = end + 1;
    }
    // Assigned only after the loop because `rest` may be the same string as `text`, as in the
    // KWCOMP call, and `line` views into `text`.
    rest = kept;
    return value;
}

}  // namespace

ShellDownload::ShellDownload(KWRexecFileSystemRep& doc, KWFileHandle& handle, const std::atomic<int>& running)
    : doc_(doc), handle_(handle), stream_(std::make_unique<ShellStream>(handle, running)) {}

// Defined here, where ShellStream is complete; the header only declares it, and unique_ptr needs
// the full type to delete it.
ShellDownload::~ShellDownload() = default;

bool ShellDownload::start(const std::string& uuencodePath, const std::string& path, const std::string& compressPath,
                          std::string& error) {
    prompt_ = doc_.promptSequence();
    compressed_ = !compressPath.empty();
    std::vector<ShellArg> args = {uuencodePath, path};
    if (compressed_) args.emplace_back(compressPath);
    if (sendTemplate(doc_, *stream_, compressed_ ? "cat_file_to_local" : "cat_file_to_local_unc", args, error) < 0) {
        handle_.shutdownConnection();
        ended_ = true;
        return false;
    }
    return true;
}

int ShellDownload::fail(std::string why, std::string& error) {
    error = std::move(why);
    if (!ended_) {
        ended_ = true;
        // Once the prompt is in trailer_ it has been consumed, so a drain would wait for one that
        // is not coming.
        if (!inTrailer_ || trailer_.find(prompt_) == std::string::npos) stream_->drainOrClose(prompt_, kDrainSeconds);
    }
    return -1;
}

int ShellDownload::read(std::string& out, std::string& error) {
    if (ended_) return decoder_.done() && handle_.isValidHandle() ? 0 : fail("the download has ended", error);
    std::string raw, readError;
    long n = stream_->receive(raw, ShellStream::kStallSeconds * 1000, readError);
    if (n < 0) {
        ended_ = true;
        handle_.shutdownConnection();
        error = readError;
        return -1;
    }
    if (n == 0) {
        // An abort leaves ended_ unset, so that deliver() can still call abandon() and have the
        // session drained.
        if (stream_->aborted()) return 1;
        ended_ = true;
        handle_.shutdownConnection();
        error = "the host sent nothing for " + std::to_string(ShellStream::kStallSeconds) + " seconds";
        return -1;
    }
    std::string_view data = raw;
    if (!inTrailer_) {
        size_t mark = data.find(kSeparator);
        // Without a separator `mark` is npos and substr passes on the whole piece.
        decoder_.feed(data.substr(0, mark), out);
        if (decoder_.failed()) return fail("the encoded data is damaged: " + decoder_.error(), error);
        if (mark == std::string::npos) return 1;
        inTrailer_ = true;
        // The separator itself stays, since finishAtPrompt() looks for the full mark at the start
        // of trailer_.
        data.remove_prefix(mark);
    }
    trailer_.append(data);
    if (trailer_.size() > kMaxTrailer) return fail("the host's answer after the data has no end", error);
    // The whole trailer is searched, not just the new piece, because the prompt may be split
    // between two reads.
    return trailer_.find(prompt_) == std::string::npos ? 1 : finishAtPrompt(error);
}

int ShellDownload::finishAtPrompt(std::string& error) {
    ended_ = true;
    size_t at = trailer_.find(prompt_);
    // Anything after the prompt would be taken for the next command's answer.
    if (at + prompt_.size() != trailer_.size()) handle_.shutdownConnection();
    std::string said;
    if (trailer_.compare(0, kStatusMark.size(), kStatusMark) == 0) {
        auto bytes = CommandParser::decodeHexAnswer(std::string_view(trailer_).substr(kStatusMark.size(), at - kStatusMark.size()));
        if (!bytes) return fail("the host's statuses cannot be read", error);
        said = std::move(*bytes);
    } else {
        said = trailer_.substr(0, at);
    }
    std::string words;
    int encoded = statusLine(said, "KWENC", words);
    int compressedStatus = 0;
    // Takes its line out of what the first call left: "KWENC0\nKWCOMP1\n" gives encoded 0, then
    // compressedStatus 1 and empty words. Without a compressor the status stays 0.
    if (compressed_) compressedStatus = statusLine(words, "KWCOMP", words);
    words = doc_.displayStringFor(words);
    if (decoder_.state() == UUDecoder::State::SeekingBegin && !decoder_.preamble().empty())
        words = doc_.displayStringFor(decoder_.preamble()) + words;
    // Any leftover message fails the download, even when both statuses are 0 and the data is
    // complete.
    if (encoded == 0 && compressedStatus == 0 && words.empty() && decoder_.done()) return 0;
    error = words;
    if (!decoder_.done())
        error += decoder_.state() == UUDecoder::State::SeekingBegin ? "the host sent no data" : "the data ended before its end line";
    if (encoded != 0) error += "\nthe host's uuencode " + (encoded < 0 ? std::string("did not finish") : "failed (status " + std::to_string(encoded) + ")");
    if (compressedStatus != 0)
        error += "\nthe host's compress " + (compressedStatus < 0 ? std::string("did not finish") : "failed (status " + std::to_string(compressedStatus) + ")");
    return -1;
}

bool ShellDownload::deliver(const std::function<bool(std::string_view, std::string&)>& take, std::string& error) {
    std::string chunk;
    for (;;) {
        int r = read(chunk, error);
        if (r < 0) return false;
        if (!chunk.empty()) {
            if (!take(chunk, error)) {
                abandon();
                return false;
            }
            chunk.clear();
        }
        // Tested before the abort, so a file that arrived whole counts as delivered even if the
        // abort came during the last read.
        if (r == 0) return true;
        if (stream_->aborted()) {
            abandon();
            error = "aborted";
            return false;
        }
    }
}

void ShellDownload::abandon() {
    if (ended_) return;
    ended_ = true;
    stream_->drainOrClose(prompt_, kDrainSeconds);
}

}  // namespace kw
