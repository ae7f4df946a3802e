/*
 * Searches, compares, splits and shortens byte strings, and checks UTF-8 by hand. Case folding
 * goes through one ASCII-only helper, so results do not depend on the locale. Escaped bytes take
 * the form of a surrogate, which the sequence length check answers with 0, so a reader of mixed
 * text has to test for an escape separately.
 */
#include "util/StringAdditions.h"

#include <algorithm>

namespace kw {

namespace {
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool isLeadingSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

bool containsString(std::string_view text, std::string_view other, bool ignoreCase) {
    if (!ignoreCase) return text.find(other) != std::string_view::npos;
    auto it = std::search(text.begin(), text.end(), other.begin(), other.end(),
                          [](char a, char b) { return fold(a) == fold(b); });
    // In an empty text the begin and end iterators are equal, so a match of the empty string looks
    // like a miss; the second test makes it a match, as find() does.
    return it != text.end() || other.empty();
}

bool isEqualToStringIgnoreCase(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return fold(x) == fold(y);
           });
}

std::string lowercaseString(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = fold(c);
    return out;
}

size_t indexOfCharacter(std::string_view text, char c) { return text.find(c); }

std::vector<std::string> tokenizeStringWithDelimiters(std::string_view text, std::string_view delimiters) {
    std::vector<std::string> tokens;
    tokens.reserve(20);
    size_t i = 0;
    // With "," as delimiter, "a, b ,c" gives "a", "b " and "c": space before a token goes, space
    // after it stays.
    while (i < text.size()) {
        while (i < text.size() && isLeadingSpace(text[i]) && delimiters.find(text[i]) == std::string_view::npos) ++i;
        size_t start = i;
        while (i < text.size() && delimiters.find(text[i]) == std::string_view::npos) ++i;
        if (i > start) tokens.emplace_back(text.substr(start, i - start));
        while (i < text.size() && delimiters.find(text[i]) != std::string_view::npos) ++i;
    }
    // The result therefore has at least one element, even for an empty text.
    if (tokens.empty()) tokens.emplace_back(text);
    return tokens;
}

std::vector<std::string> lineArray(std::string_view text) { return tokenizeStringWithDelimiters(text, "\n"); }

std::string reduceToLength(std::string_view text, double width,
                           const std::function<double(const std::string&)>& measure) {
    if (width < 10) return {};
    std::string copy(text);
    if (measure(copy) <= width) return copy;
    static const std::string ellipsis = "\xE2\x80\xA6";
    std::string body = copy;
    while (!body.empty()) {
        // Drop one whole UTF-8 character from the end.
        size_t cut = body.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
        // Erases from the lead byte on: for a final C3 A9 the scan steps back from A9 to C3 and
        // both go.
        body.erase(cut);
        copy = body + ellipsis;
        if (measure(copy) <= width) return copy;
    }
    return ellipsis;
}

bool hasPrefix(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool hasSuffix(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool hasUpperAscii(std::string_view text) {
    // Where char is signed, bytes above 127 are negative, so the comparison needs the cast.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
}

size_t utf8SequenceLength(std::string_view text, size_t i) {
    if (i >= text.size()) return 0;
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    unsigned char c = byte(0);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // This bounds check must come before the continuation bytes are read below.
    if (n == 0 || i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((byte(k) & 0xC0) != 0x80) return 0;
    if (n == 2 && c < 0xC2) return 0;                                                       // overlong
    if (n == 3 && ((c == 0xE0 && byte(1) < 0xA0) || (c == 0xED && byte(1) >= 0xA0))) return 0;  // overlong, surrogate
    // F0 followed by less than 90 is overlong; anything above F4 8F lies beyond U+10FFFF.
    if (n == 4 && ((c == 0xF0 && byte(1) < 0x90) || c > 0xF4 || (c == 0xF4 && byte(1) >= 0x90))) return 0;
    return n;
}

void appendEscapedByte(std::string& text, unsigned char byte) {
    text += '\xED';
    // The top two bits go here and the low six into the next byte: 0xE9 becomes ED B3 A9.
    text += static_cast<char>(0xB0 | (byte >> 6));
    text += static_cast<char>(0x80 | (byte & 0x3F));
}

std::optional<unsigned char> escapedByteAt(std::string_view text, size_t i) {
    if (i + 2 >= text.size()) return std::nullopt;
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    // The mask lets B0 to B3 through, the four second bytes that appendEscapedByte can write.
    if (byte(0) != 0xED || (byte(1) & 0xFC) != 0xB0 || (byte(2) & 0xC0) != 0x80) return std::nullopt;
    return static_cast<unsigned char>((byte(1) & 0x03) << 6 | (byte(2) & 0x3F));
}

}  // namespace kw
