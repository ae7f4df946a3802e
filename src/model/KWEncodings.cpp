/*
 * Converts host bytes to UTF-8 text and back, with iconv doing the work for encodings other than
 * UTF-8. Display text loses what does not decode, while escaped text keeps such bytes as marked
 * characters, and kwExternalBytes() turns them into the original bytes again. UTF-8 input is
 * checked character by character without iconv, and pure ASCII skips conversion where the encoding
 * allows it. An encoding number outside the table is treated as ISO-8859-1.
 */
#include "model/KWEncodings.h"

#include "util/StringAdditions.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace {

struct Encoding {
    unsigned number;
    const char* name;
};

constexpr Encoding kEncodings[] = {
    {1, "ASCII"},       {3, "EUC-JP"},     {4, "UTF-8"},   {5, "ISO-8859-1"}, {8, "SHIFT_JIS"},
    {9, "ISO-8859-2"},  {10, "UTF-16"},    {11, "CP1251"}, {12, "CP1252"},    {13, "CP1253"},
    {14, "CP1254"},     {15, "CP1250"},    {21, "ISO-2022-JP"}, {30, "MACINTOSH"},
};

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// What becomes of a sequence that does not convert.
enum class Unconvertible {
    Fail,     // the whole text fails
    Replace,  // U+FFFD
    Escape,   // each byte as U+DC00 plus the byte
};

// Converts with iconv; an unconvertible sequence is handled as `mode` says.
std::optional<std::string> convert(std::string_view in, const char* from, const char* to, Unconvertible mode) {
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    // A first guess of four output bytes for each input byte plus 16, so 3 bytes get 28; grow()
    // covers the rest.
    out.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    // Resizing can move the buffer, so the write pointer is turned into an offset first and
    // rebuilt afterwards. Without that, iconv would write into freed memory.
    auto grow = [&](size_t atLeast) {
        size_t used = static_cast<size_t>(dst - out.data());
        out.resize(std::max(out.size() * 2, used + atLeast));
        dst = out.data() + used;
        dstLeft = out.size() - used;
    };
    bool ok = true;
    while (srcLeft > 0) {
        size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // Any result but -1 means iconv has consumed the whole input.
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            grow(0);
        } else if (mode != Unconvertible::Fail && (errno == EILSEQ || errno == EINVAL)) {
            // iconv stops with src at the start of the bad sequence. One byte is replaced and
            // conversion resumes at the next, so a single bad byte does not swallow the good text
            // after it.
            std::string stand;
            if (mode == Unconvertible::Escape)
                kw::appendEscapedByte(stand, static_cast<unsigned char>(*src));
            else
                stand = kReplacement;
            if (dstLeft < stand.size()) grow(stand.size());
            std::copy(stand.begin(), stand.end(), dst);
            dst += stand.size();
            dstLeft -= stand.size();
            ++src;
            --srcLeft;
        } else {
            ok = false;
            break;
        }
    }
    // A stateful encoding returns to its initial state at the end.
    while (ok && ::iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) {
        if (errno != E2BIG) {
            ok = false;
            break;
        }
        grow(0);
    }
    ::iconv_close(cd);
    if (!ok) return std::nullopt;
    // Cuts off the unused tail of the oversized buffer.
    out.resize(static_cast<size_t>(dst - out.data()));
    return out;
}

// UTF-8 read as UTF-8: each byte that is no part of a well-formed character stands as `bad`
// makes it.
template <class Bad>
std::string checkedUTF8(std::string_view bytes, Bad bad) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        // A length of 0 marks a byte that starts no well-formed character. It alone goes to `bad`,
        // and the scan resumes one byte further.
        size_t n = kw::utf8SequenceLength(bytes, i);
        if (n == 0) {
            bad(out, static_cast<unsigned char>(bytes[i]));
            ++i;
        } else {
            out.append(bytes, i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace

const char* kwEncodingName(unsigned encoding) {
    for (const Encoding& e : kEncodings)
        if (e.number == encoding) return e.name;
    return "ISO-8859-1";
}

std::optional<unsigned> kwEncodingNumber(const std::string& text) {
    // Both "4" and "utf-8" give 4.
    for (const Encoding& e : kEncodings)
        if (text == std::to_string(e.number) || kw::isEqualToStringIgnoreCase(text, e.name)) return e.number;
    return std::nullopt;
}

std::string kwEncodingList() {
    std::string out;
    for (const Encoding& e : kEncodings) {
        if (!out.empty()) out += ", ";
        out += std::to_string(e.number) + " " + e.name;
    }
    return out;
}

std::vector<unsigned> kwEncodingNumbers() {
    std::vector<unsigned> numbers{KWEncodingUTF8};
    for (const Encoding& e : kEncodings)
        if (e.number != KWEncodingUTF8) numbers.push_back(e.number);
    return numbers;
}

bool kwEncodingIsASCIITransparent(unsigned encoding) {
    constexpr unsigned kUTF16 = 10, kISO2022JP = 21;
    return encoding != kUTF16 && encoding != kISO2022JP;
}

std::string kwDisplayString(std::string_view bytes, unsigned encoding) {
    if (encoding == KWEncodingUTF8) return checkedUTF8(bytes, [](std::string& out, unsigned char) { out += kReplacement; });
    // ASCII bytes mean the same in these encodings and in UTF-8, so they need no conversion.
    if (kwEncodingIsASCIITransparent(encoding) && !kw::hasUpperAscii(bytes)) return std::string(bytes);
    return convert(bytes, kwEncodingName(encoding), "UTF-8", Unconvertible::Replace).value_or(std::string(bytes));
}

std::string kwEscapedString(std::string_view bytes, unsigned encoding) {
    if (encoding == KWEncodingUTF8) return checkedUTF8(bytes, kw::appendEscapedByte);
    if (kwEncodingIsASCIITransparent(encoding) && !kw::hasUpperAscii(bytes)) return std::string(bytes);
    // A failed conversion gives an empty text, which does not match non-empty bytes below and so
    // falls through to the byte-by-byte form.
    std::string text = convert(bytes, kwEncodingName(encoding), "UTF-8", Unconvertible::Escape).value_or("");
    // Encoding the text again proves that the name can be sent back to the host unchanged.
    if (kwExternalBytes(text, encoding) == bytes) return text;
    // The bytes do not come back as they were (another spelling decodes alike): every byte
    // above 127 stands escaped.
    text.clear();
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x80)
            text += c;
        else
            kw::appendEscapedByte(text, static_cast<unsigned char>(c));
    }
    return text;
}

std::optional<std::string> kwExternalBytes(std::string_view text, unsigned encoding) {
    // An escaped byte is itself spelled with bytes above 127, so a text without any holds no
    // escapes to undo.
    if (!kw::hasUpperAscii(text) && kwEncodingIsASCIITransparent(encoding)) return std::string(text);
    const bool utf8 = encoding == KWEncodingUTF8;
    const char* name = kwEncodingName(encoding);
    std::string out;
    size_t from = 0;
    auto convertUpTo = [&](size_t end) {
        // Each run between escaped bytes gets its own iconv call, so a stateful encoding is back
        // in its initial state before the raw byte follows.
        std::string_view part = text.substr(from, end - from);
        if (utf8) {
            out += part;
            return true;
        }
        auto converted = convert(part, "UTF-8", name, Unconvertible::Fail);
        if (converted) out += *converted;
        return converted.has_value();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = kw::escapedByteAt(text, i);
        if (!byte) continue;
        if (!convertUpTo(i)) return std::nullopt;
        // With encoding 1, byte 0xE9 was escaped as U+DCE9 and comes back here as 0xE9.
        out += static_cast<char>(*byte);
        // The loop's own ++i supplies the last step over the escape.
        i += kw::kEscapedByteLength - 1;
        from = i + 1;
    }
    if (!convertUpTo(text.size())) return std::nullopt;
    return out;
}
