// Searching, splitting and shortening text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// Case-insensitive matching folds ASCII letters; other characters compare as they are.
bool containsString(std::string_view text, std::string_view other, bool ignoreCase = false);
bool isEqualToStringIgnoreCase(std::string_view a, std::string_view b);
std::string lowercaseString(std::string_view text);
size_t indexOfCharacter(std::string_view text, char c);  // npos when absent

// Tokens separated by runs of delimiter characters; white space before a token is skipped
// and no empty token is made. Without any token the answer is the text itself.
std::vector<std::string> tokenizeStringWithDelimiters(std::string_view text, std::string_view delimiters);
// The non-empty lines, each without its leading white space.
std::vector<std::string> lineArray(std::string_view text);

// Shortens text to fit `width` as measured by `measure`, ending it with one ellipsis.
std::string reduceToLength(std::string_view text, double width,
                           const std::function<double(const std::string&)>& measure);

bool hasPrefix(std::string_view text, std::string_view prefix);
bool hasSuffix(std::string_view text, std::string_view suffix);
// True when any byte is above 127.
bool hasUpperAscii(std::string_view text);
// The length of the well-formed UTF-8 character at text[i] (1 for ASCII), or 0 when the
// bytes there are not one: a stray byte, an overlong form, a surrogate, a cut sequence.
size_t utf8SequenceLength(std::string_view text, size_t i);
// A byte kept in text as U+DC00 plus the byte, in the UTF-8 form (three bytes, which no
// decoder makes): how a name's bytes that do not decode stay themselves in text.
void appendEscapedByte(std::string& text, unsigned char byte);
// The byte escaped at text[i], when one is.
std::optional<unsigned char> escapedByteAt(std::string_view text, size_t i);
constexpr size_t kEscapedByteLength = 3;

}  // namespace kw
