/*
 * Turns bytes into uuencoded lines and back, with both directions taking input cut at any point.
 * The encoder holds at most 44 bytes between calls, so that only the last body line can be short;
 * finish() has to follow the last encode(). The decoder's feed() cuts its input into lines and
 * gives them to line(), a state machine that moves from the begin line through the body to the end
 * line, or to Failed, which it never leaves. Bytes decoded before a failure stay in the caller's
 * output.
 */
#include "shell/Uuencode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kw {

namespace {

constexpr std::string_view kEndLine = "end";
constexpr std::string_view kBeginWord = "begin ";
// The largest count a line's first character can hold.
constexpr size_t kMaxLineCount = 63;
// Enough for any complaint a shell prints before the data; the rest is dropped.
constexpr size_t kMaxPreamble = 64 * 1024;

// 0 is written as a grave accent, never a blank, so that no line ends in blanks.
constexpr char kSixBits[65] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
// The mask lets callers pass a shifted value with higher bits still set; only its low six bits
// count.
inline char encodeSix(unsigned v) { return kSixBits[v & 63]; }

// The six bits of an encoded character; -1 for a character no encoder writes.
inline int decodeSix(unsigned char c) { return c >= 32 && c <= 96 ? static_cast<int>((c - 32) & 63) : -1; }

// The count character, 60 characters for 45 bytes and the line break: 62.
constexpr size_t kFullLineLength = 2 + (kUULineBytes / 3) * 4;

// Writes the line of `count` bytes at `to`; answers the end of what it wrote.
char* encodeLineTo(const unsigned char* bytes, size_t count, char* to) {
    *to++ = encodeSix(static_cast<unsigned>(count));
    // Missing bytes of the last group are encoded as zeros, and the count tells the decoder to
    // drop them. The single byte "A" (65) gives the values 16, 16, 0, 0, so the line is "!00``".
    for (size_t i = 0; i < count; i += 3) {
        const unsigned b0 = bytes[i];
        const unsigned b1 = i + 1 < count ? bytes[i + 1] : 0;
        const unsigned b2 = i + 2 < count ? bytes[i + 2] : 0;
        to[0] = encodeSix(b0 >> 2);
        to[1] = encodeSix((b0 << 4) | (b1 >> 4));
        to[2] = encodeSix((b1 << 2) | (b2 >> 6));
        to[3] = encodeSix(b2);
        to += 4;
    }
    *to++ = '\n';
    return to;
}

// The same for a whole line of 45 bytes, without the checks for a short one.
char* encodeFullLineTo(const unsigned char* bytes, char* to) {
    *to++ = encodeSix(kUULineBytes);
    for (size_t i = 0; i < kUULineBytes; i += 3, to += 4) {
        const unsigned v = static_cast<unsigned>(bytes[i]) << 16 | static_cast<unsigned>(bytes[i + 1]) << 8 | bytes[i + 2];
        to[0] = encodeSix(v >> 18);
        to[1] = encodeSix(v >> 12);
        to[2] = encodeSix(v >> 6);
        to[3] = encodeSix(v);
    }
    *to++ = '\n';
    return to;
}

void encodeLine(const unsigned char* bytes, size_t count, std::string& out) {
    char line[kFullLineLength];
    out.append(line, static_cast<size_t>(encodeLineTo(bytes, count, line) - line));
}

}  // namespace

// For 100 bytes: two full lines make 124, and the remaining 10 bytes need four groups, 2 + 16 =
// 18, so 142 in all. The begin line and what finish() appends are not counted.
size_t uuencodedLength(size_t size) {
    const size_t full = size / kUULineBytes, last = size % kUULineBytes;
    size_t length = full * kFullLineLength;
    if (last) length += 2 + (last + 2) / 3 * 4;
    return length;
}

std::string UUEncoder::beginLine(int mode, std::string_view name) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03o", mode & 0777);
    std::string line = "begin ";
    line += digits;
    line += ' ';
    line += name;
    line += '\n';
    return line;
}

void UUEncoder::encode(std::string_view bytes, std::string& out) {
    auto data = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t size = bytes.size();
    if (pendingSize_) {
        // A held partial line is filled first, to keep the bytes in order: with 40 held and 100
        // given, 5 complete that line, 90 become two whole lines and 5 are held again.
        size_t take = std::min(size, kUULineBytes - pendingSize_);
        std::memcpy(pending_ + pendingSize_, data, take);
        pendingSize_ += take;
        data += take;
        size -= take;
        if (pendingSize_ < kUULineBytes) return;
        encodeLine(pending_, kUULineBytes, out);
        pendingSize_ = 0;
    }
    // Whole lines are written in place.
    const size_t lines = size / kUULineBytes, start = out.size();
    // The exact room is made before the pointer is taken, since a later growth of the string could
    // move its storage and leave the pointer dangling.
    out.resize(start + lines * kFullLineLength);
    char* to = out.data() + start;
    for (size_t i = 0; i < lines; ++i, data += kUULineBytes, size -= kUULineBytes) to = encodeFullLineTo(data, to);
    // Fewer than 45 bytes are left and nothing is held at this point, so the copy fits and starts
    // at the front.
    std::memcpy(pending_, data, size);
    pendingSize_ = size;
}

void UUEncoder::finish(std::string& out) {
    if (pendingSize_) encodeLine(pending_, pendingSize_, out);
    pendingSize_ = 0;
    // The grave accent is a count of zero, which closes the body. Empty input yields just these
    // two lines, still a complete stream.
    out += "`\nend\n";
}

void UUDecoder::fail(std::string why) {
    state_ = State::Failed;
    error_ = std::move(why);
}

void UUDecoder::line(std::string_view text, std::string& out) {
    // A sender may end its lines with CR LF; the CR would otherwise spoil the comparison with the
    // begin and end lines.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    switch (state_) {
    case State::SeekingBegin: {
        if (text.substr(0, kBeginWord.size()) == kBeginWord) {
            std::string_view rest = text.substr(kBeginWord.size());
            size_t digits = 0;
            int mode = 0;
            while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '7' && digits < 4)
                mode = mode * 8 + (rest[digits++] - '0');
            // Three or four octal digits, one blank and exactly the expected name; any other line
            // that starts with "begin " is kept as preamble, not treated as an error. "644" is
            // read as 420.
            if (digits >= 3 && digits < rest.size() && rest[digits] == ' ' && rest.substr(digits + 1) == beginName_) {
                mode_ = mode & 07777;
                state_ = State::Body;
                return;
            }
        }
        if (preamble_.size() < kMaxPreamble) {
            preamble_.append(text.substr(0, kMaxPreamble - preamble_.size()));
            preamble_ += '\n';
        }
        return;
    }
    case State::Body: {
        if (text.empty()) return fail("a blank line inside the encoded data");
        const int count = decodeSix(static_cast<unsigned char>(text[0]));
        if (count < 0) return fail("a line that is not uuencoded");
        // Both a blank and a grave accent decode to 0, so either can close the body.
        if (count == 0) {
            state_ = State::SeekingEnd;
            return;
        }
        // Characters come in whole groups of four: a count of 10 needs 16. Anything beyond them is
        // ignored, as some encoders add a character to the line.
        const size_t needed = static_cast<size_t>(count + 2) / 3 * 4;
        if (text.size() - 1 < needed) return fail("a short line in the encoded data");
        auto p = reinterpret_cast<const unsigned char*>(text.data()) + 1;
        // Encoders write 45 bytes a line, but the count character can say up to 63.
        char bytes[kMaxLineCount];
        size_t n = 0;
        for (size_t i = 0; i < needed; i += 4) {
            const int a = decodeSix(p[i]), b = decodeSix(p[i + 1]), c = decodeSix(p[i + 2]), d = decodeSix(p[i + 3]);
            // One -1 among the four makes the combined value negative, so a single test covers the
            // group.
            if ((a | b | c | d) < 0) return fail("a line that is not uuencoded");
            bytes[n++] = static_cast<char>(a << 2 | b >> 4);
            bytes[n++] = static_cast<char>((b << 4 | c >> 2) & 0xff);
            bytes[n++] = static_cast<char>((c << 6 | d) & 0xff);
        }
        // The last group may have produced one or two padding bytes; only the announced count goes
        // out.
        out.append(bytes, static_cast<size_t>(count));
        decoded_ += static_cast<unsigned long long>(count);
        return;
    }
    case State::SeekingEnd:
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        if (text != kEndLine) return fail("the encoded data has no end line");
        state_ = State::Done;
        return;
    case State::Done:
    case State::Failed:
        return;
    }
}

void UUDecoder::feed(std::string_view input, std::string& out) {
    while (!input.empty()) {
        // Checked on each pass, because the end line may sit in the middle of the input; the bytes
        // after it belong to the session, not to the data.
        if (state_ == State::Done) {
            rest_.append(input);
            return;
        }
        if (state_ == State::Failed) return;
        const void* nl = std::memchr(input.data(), '\n', input.size());
        const size_t length = nl ? static_cast<size_t>(static_cast<const char*>(nl) - input.data()) : input.size();
        if (skippingLine_) {
            if (!nl) return;
            skippingLine_ = false;
            input.remove_prefix(length + 1);
            continue;
        }
        // Judged by the whole line, however it is cut into pieces.
        if (carry_.size() + length > kUUMaxLineLength) {
            // Inside the data an overlong line is fatal, which also bounds what carry_ can hold
            // when no line break ever comes.
            if (state_ != State::SeekingBegin) return fail("an overlong line in the encoded data");
            // Noise before the data: keep its start, forget the rest of the line.
            carry_.append(input.substr(0, kUUMaxLineLength - carry_.size()));
            std::string start = std::move(carry_);
            carry_.clear();
            line(start, out);
            // The input is not advanced here: the next pass looks for the line break in the same
            // bytes and drops everything up to it.
            skippingLine_ = true;
            continue;
        }
        if (!nl) {
            carry_.append(input);
            return;
        }
        if (carry_.empty()) {
            line(input.substr(0, length), out);
        } else {
            // The line began in an earlier call, so its pieces are joined before it is judged.
            carry_.append(input.substr(0, length));
            std::string whole = std::move(carry_);
            carry_.clear();
            line(whole, out);
        }
        input.remove_prefix(length + 1);
    }
}

}  // namespace kw
