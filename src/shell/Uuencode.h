// Standard uuencode as a stream: file contents travel through a shell session as text lines
// of up to 45 bytes each, between a "begin" line and an "end" line.
//
// The decoder trusts nothing it reads: it starts only at the begin line it was told to
// expect, takes only well-formed lines, and reports a stream that stops before its end line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kw {

// Bytes per full line, and the longest line a decoder accepts (a full line is 62 bytes).
constexpr size_t kUULineBytes = 45;
constexpr size_t kUUMaxLineLength = 4096;

// The length of the encoded form of `size` bytes, body lines only.
size_t uuencodedLength(size_t size);

class UUEncoder {
public:
    // "begin <mode> <name>\n"; `mode` as three octal digits.
    static std::string beginLine(int mode, std::string_view name);
    // Appends the complete lines of what was given so far; a partial line waits for more.
    void encode(std::string_view bytes, std::string& out);
    // Appends the last partial line, the zero-count line and "end".
    void finish(std::string& out);

private:
    unsigned char pending_[kUULineBytes] = {};
    size_t pendingSize_ = 0;
};

class UUDecoder {
public:
    enum class State {
        SeekingBegin,  // text before the begin line is kept as what the host said
        Body,
        SeekingEnd,    // after the zero-count line, before "end"
        Done,
        Failed,
    };

    // `beginName`: the only name a begin line may carry.
    explicit UUDecoder(std::string beginName) : beginName_(std::move(beginName)) {}

    // Consumes `input`, appending the decoded bytes to `out`. Stops consuming once Done or
    // Failed; what came after the end line is then in `rest()`.
    void feed(std::string_view input, std::string& out);

    State state() const { return state_; }
    bool done() const { return state_ == State::Done; }
    bool failed() const { return state_ == State::Failed; }
    // Why the stream failed.
    const std::string& error() const { return error_; }
    // What the host printed before the begin line (its complaints); bounded.
    const std::string& preamble() const { return preamble_; }
    // The bytes that followed the end line.
    const std::string& rest() const { return rest_; }
    // The mode of the begin line (octal digits read), -1 before it.
    int mode() const { return mode_; }
    // Decoded bytes so far.
    unsigned long long decodedBytes() const { return decoded_; }

private:
    void line(std::string_view text, std::string& out);
    void fail(std::string why);

    std::string beginName_;
    State state_ = State::SeekingBegin;
    std::string carry_;  // a line that has not fully arrived
    bool skippingLine_ = false;  // the rest of an overlong line of noise
    std::string preamble_, rest_, error_;
    int mode_ = -1;
    unsigned long long decoded_ = 0;
};

}  // namespace kw
