#include "shell/ShellUpload.h"

#include "engine/KWFileHandle.h"
#include "shell/CommandParser.h"
#include "shell/KWRexecFileSystemRep.h"
#include "shell/ShellStream.h"

#include <chrono>
#include <cstdio>

namespace kw {

namespace {
// Encoded bytes gathered before a send.
constexpr size_t kSendSize = 256 * 1024;
// What a host may print after the ready mark; more is not an answer of ours.
constexpr size_t kMaxAnswer = 1 << 20;
// The drain's end line is sent again after this much silence, a few times.
constexpr int kResendAfterMs = 1000;
constexpr int kMaxResends = 5;
// Seconds the host may take to start the decoder.
constexpr int kStartSeconds = 60;

// The status a marker line "<mark><token>:<n>" gives, or -1 when there is none.
int markedStatus(const std::string& answer, const std::string& mark) {
    size_t at = answer.find(mark);
    if (at == std::string::npos) return -1;
    size_t digits = at + mark.size();
    size_t end = answer.find('\n', digits);
    if (end == std::string::npos || end == digits) return -1;
    int value = 0;
    for (size_t i = digits; i < end; ++i) {
        if (answer[i] < '0' || answer[i] > '9') return -1;
        value = value * 10 + (answer[i] - '0');
        if (value > 100000) return -1;
    }
    return value;
}

// The answer without the marker lines: what the host's programs said.
std::string complaint(const std::string& answer, const std::vector<std::string>& marks) {
    std::string out;
    size_t pos = 0;
    while (pos < answer.size()) {
        size_t end = answer.find('\n', pos);
        std::string_view line(answer.data() + pos, (end == std::string::npos ? answer.size() : end) - pos);
        bool marker = false;
        for (const std::string& m : marks) marker = marker || line.substr(0, m.size()) == m;
        if (!marker && line.find_first_not_of(" \t\r") != std::string_view::npos) {
            out.append(line);
            out += '\n';
        }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return out;
}

}  // namespace

ShellUpload::ShellUpload(KWRexecFileSystemRep& doc, KWFileHandle& handle, const std::atomic<int>& running)
    : doc_(doc), handle_(handle), stream_(std::make_unique<ShellStream>(handle, running)) {}

ShellUpload::~ShellUpload() = default;

bool ShellUpload::start(const UploadTarget& target, std::string& error) {
    token_ = randomHex(16);
    endLine_ = "#kwend" + token_ + "\n";
    prompt_ = doc_.promptSequence();
    compressed_ = !target.uncompressPath.empty();
    char octal[8];
    std::snprintf(octal, sizeof octal, "%03o", target.mode & 0777);
    std::vector<ShellArg> args = {target.directory,
                                  target.temporaryName,
                                  target.uudecodePath,
                                  token_,
                                  target.name,
                                  ShellArg::option(octal),
                                  ShellArg::option(target.dateOption),
                                  target.replaces ? "yes" : "no"};
    if (compressed_) args.emplace_back(target.uncompressPath);
    long lineLength = sendTemplate(doc_, *stream_, compressed_ ? "local_to_remote_start_uncompress" : "local_to_remote_start",
                                   args, error);
    if (lineLength < 0) {
        handle_.shutdownConnection();
        return false;
    }
    // Nothing more goes out before the host is ready: until then the shell reads commands.
    const std::string ready = "KWREADY" + token_ + "\n";
    std::string seen;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
    for (;;) {
        size_t at = seen.find(ready);
        if (at != std::string::npos) {
            answer_ = seen.substr(at + ready.size());
            break;
        }
        size_t prompt = seen.find(prompt_);
        if (prompt != std::string::npos) {
            // The host refused: its words are the answer; the session is back at its prompt.
            std::string words = seen.substr(0, prompt);
            if (doc_.commandEcho() && words.size() > static_cast<size_t>(lineLength)) words.erase(0, static_cast<size_t>(lineLength));
            if (prompt + prompt_.size() != seen.size()) handle_.shutdownConnection();
            error = doc_.displayStringFor(words);
            if (error.empty()) error = "the host did not start its decoder";
            return false;
        }
        if (seen.size() > kMaxAnswer || std::chrono::steady_clock::now() >= until) {
            error = "the host did not start its decoder in time";
            handle_.shutdownConnection();
            return false;
        }
        if (stream_->receive(seen, 200, error) < 0) {
            handle_.shutdownConnection();
            return false;
        }
    }
    started_ = true;
    pending_ = UUEncoder::beginLine(0600, "f-o_++_o-f");
    return true;
}

bool ShellUpload::decoderStopped() const { return answer_.find("KWDEC" + token_ + ":") != std::string::npos; }

bool ShellUpload::collectAnswer(std::string& error) {
    while (stream_->readable()) {
        if (stream_->receive(answer_, 0, error) < 0) {
            handle_.shutdownConnection();
            return false;
        }
        if (answer_.size() > kMaxAnswer) answer_.erase(0, answer_.size() - kMaxAnswer / 2);
    }
    return true;
}

bool ShellUpload::flush(std::string& error) {
    if (pending_.empty()) return true;
    if (!collectAnswer(error)) return false;
    if (decoderStopped()) {
        // The rest would only be drained: the end line follows at once.
        pending_.clear();
        error = "the host's decoder stopped";
        return false;
    }
    if (!stream_->send(pending_, error)) {
        handle_.shutdownConnection();
        return false;
    }
    pending_.clear();
    return true;
}

bool ShellUpload::write(std::string_view bytes, std::string& error) {
    if (!started_ || ended_ || !handle_.isValidHandle()) {
        error = "the upload is not running";
        return false;
    }
    taken_ += bytes.size();
    encoder_.encode(bytes, pending_);
    return pending_.size() < kSendSize || flush(error);
}

bool ShellUpload::finish(std::string& error) {
    if (!started_) {
        error = "the upload was not started";
        return false;
    }
    if (ended_) return false;
    ended_ = true;
    if (!handle_.isValidHandle()) {
        if (error.empty()) error = "Network Error:connection closed";
        return false;
    }
    std::string sendError;
    // The end line goes out only once the decoder has gone, to the drain: a decoder that
    // ended well may have read a part of anything sent after its data, and the shell would
    // take the rest of that line for a command.
    if (!decoderStopped()) {
        encoder_.finish(pending_);
        dataEnded_ = flush(sendError);
        if (!dataEnded_ && !handle_.isValidHandle()) {
            error = sendError;
            return false;
        }
    }
    pending_.clear();

    const std::string decodedMark = "KWDEC" + token_ + ":";
    const std::string uncompressedMark = "KWUNC" + token_ + ":";
    int endLinesSent = 0;
    auto lastNews = std::chrono::steady_clock::now();
    size_t at = std::string::npos;
    for (;;) {
        at = answer_.find(prompt_);
        if (at != std::string::npos) break;
        auto now = std::chrono::steady_clock::now();
        std::string readError;
        // The drain waits for its end line; it goes again after a silence, a few times.
        if (markedStatus(answer_, decodedMark) > 0 && endLinesSent <= kMaxResends &&
            (endLinesSent == 0 || now - lastNews >= std::chrono::milliseconds(kResendAfterMs))) {
            ++endLinesSent;
            lastNews = now;
            if (!stream_->send(endLine_, readError)) {
                error = readError;
                handle_.shutdownConnection();
                return false;
            }
        }
        long n = stream_->receive(answer_, kResendAfterMs, readError);
        if (n < 0) {
            error = readError;
            handle_.shutdownConnection();
            return false;
        }
        now = std::chrono::steady_clock::now();
        if (n > 0) {
            lastNews = now;
            if (answer_.size() > kMaxAnswer) {
                error = "the host's answer to the upload has no end";
                handle_.shutdownConnection();
                return false;
            }
        } else if (now - lastNews >= std::chrono::seconds(ShellStream::kStallSeconds)) {
            error = "the host did not finish the upload in time";
            handle_.shutdownConnection();
            return false;
        }
    }
    // Anything after the prompt would be taken for the next command's answer.
    if (at + prompt_.size() != answer_.size()) handle_.shutdownConnection();
    std::string said = answer_.substr(0, at);
    const std::string finishedMark = "KWFIN" + token_ + "\n";
    // What the finishing printed comes after its mark, in hex.
    std::string finishWords;
    bool finished = false;
    if (size_t fin = said.find(finishedMark); fin != std::string::npos) {
        auto bytes = CommandParser::decodeHexAnswer(std::string_view(said).substr(fin + finishedMark.size()));
        finished = bytes.has_value();
        finishWords = doc_.displayStringFor(bytes.value_or(std::string()));
        while (!finishWords.empty() && finishWords.back() == '\n') finishWords.pop_back();
        said.erase(fin);
    }
    int decoded = markedStatus(said, decodedMark);
    int uncompressed = compressed_ ? markedStatus(said, uncompressedMark) : 0;
    std::string words = doc_.displayStringFor(complaint(said, {decodedMark, uncompressedMark}));
    if (decoded == 0 && uncompressed == 0 && words.empty()) {
        // A decoder that reports success before it had all the data did not decode it all.
        if (!dataEnded_) {
            error = "the host's uudecode ended before the data did";
            return false;
        }
        if (finished && finishWords.empty()) return true;
        error = finished ? finishWords : "the host did not move the file into place";
        return false;
    }
    error = "DECODE ERROR";
    if (!words.empty()) error += ":" + words;
    if (decoded != 0) error += "\nthe host's uudecode " + (decoded < 0 ? std::string("did not finish") : "failed (status " + std::to_string(decoded) + ")");
    if (compressed_ && uncompressed != 0)
        error += "\nthe host's uncompress " + (uncompressed < 0 ? std::string("did not finish") : "failed (status " + std::to_string(uncompressed) + ")");
    if (!sendError.empty()) error += "\n" + sendError;
    return false;
}

void ShellUpload::abandon() {
    if (!started_ || ended_) return;
    std::string ignored;
    if (handle_.isValidHandle() && collectAnswer(ignored) && decoderStopped()) {
        finish(ignored);
        return;
    }
    ended_ = true;
    handle_.shutdownConnection();
}

}  // namespace kw
