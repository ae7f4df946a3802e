/*
 * Checks the conversions between the raw bytes of a host's file names and the UTF-8 text used
 * inside the program. Display text may lose information, since undecodable bytes become
 * replacement marks. Escaped text may not: it must convert back to the same bytes. The way back
 * also takes typed text, and answers with no value when the encoding cannot express it. Encodings
 * are passed as numbers, which the last test looks up from user input.
 */
#include "model/KWEncodings.h"

#include <gtest/gtest.h>

namespace {

constexpr unsigned kCP1252 = 12, kShiftJIS = 8, kEUCJP = 3;

// Builds the expected escape of one undecodable byte: the lone surrogate U+DC00 plus the byte,
// written as three UTF-8 bytes. 0xFF gives ED B3 BF. Calls can be nested through before to escape
// several bytes in a row.
std::string escaped(std::string before, unsigned char byte, std::string after = {}) {
    std::string text = std::move(before);
    text += '\xED';
    text += static_cast<char>(0xB0 | (byte >> 6));
    text += static_cast<char>(0x80 | (byte & 0x3F));
    return text + after;
}

TEST(Encodings, HostBytesAreShownDecodedWithMarksWhereTheyDoNotDecode) {
    struct Case {
        std::string bytes;
        unsigned encoding;
        std::string shown;
    } cases[] = {
        {"gr\xC3\xBC\xC3\x9F" "e.txt", KWEncodingUTF8, "gr\xC3\xBC\xC3\x9F" "e.txt"},
        {"gr\xFC\xDF" "e.txt", KWEncodingLatin1, "gr\xC3\xBC\xC3\x9F" "e.txt"},
        {"a\xFF" "b", KWEncodingUTF8, "a\xEF\xBF\xBD" "b"},
        {"\xC3", KWEncodingUTF8, "\xEF\xBF\xBD"},                  // cut short
        {"\xED\xB2\x81", KWEncodingUTF8, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is no character
        {"\x80" "a\x81", kCP1252, "\xE2\x82\xAC" "a\xEF\xBF\xBD"},
        {"\x93\xFA\x96\x7B", kShiftJIS, "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"plain", kCP1252, "plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(kwDisplayString(c.bytes, c.encoding), c.shown) << c.bytes << " in " << c.encoding;
}

// Every row is checked in both directions. The second one guards against a clash: ED B2 81 is
// itself the escape of byte 0x81, so a host name made of those three bytes has each of them
// escaped, and the two names stay different.
TEST(Encodings, EscapedTextGivesBackTheVeryBytesAndKeepsNamesApart) {
    struct Case {
        std::string bytes;
        unsigned encoding;
        std::string text;
    } cases[] = {
        {"a\xFF" "b", KWEncodingUTF8, escaped("a", 0xFF, "b")},
        {"\xED\xB2\x81", KWEncodingUTF8, escaped(escaped(escaped("", 0xED), 0xB2), 0x81)},
        {"caf\xC3\xA9", KWEncodingUTF8, "caf\xC3\xA9"},
        {"a\x81", kCP1252, escaped("a", 0x81)},
        {"a\x8D", kCP1252, escaped("a", 0x8D)},
        {"\x80\x81", kCP1252, escaped("\xE2\x82\xAC", 0x81)},
        {"caf\xE9", KWEncodingLatin1, "caf\xC3\xA9"},
        {"\xA4\xA2", kEUCJP, "\xE3\x81\x82"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kwEscapedString(c.bytes, c.encoding), c.text) << c.encoding;
        EXPECT_EQ(kwExternalBytes(c.text, c.encoding), c.bytes) << c.encoding;
    }
}

// An escaped byte goes out raw whatever the encoding. With 0xE9 escaped after an é, UTF-8 gives C3
// A9 E9, while Latin-1 gives E9 E9 because there the é itself is also E9.
TEST(Encodings, TypedTextIsWrittenInTheEncodingOrRefused) {
    struct Case {
        std::string text;
        unsigned encoding;
        std::optional<std::string> bytes;
    } cases[] = {
        {"caf\xC3\xA9", KWEncodingLatin1, "caf\xE9"},
        {"\xE2\x82\xAC", KWEncodingLatin1, std::nullopt},  // no euro sign in Latin-1
        {"\xE2\x82\xAC", kCP1252, "\x80"},
        {"\xE6\x97\xA5'", kShiftJIS, "\x93\xFA'"},
        {"\xE2\x82\xAC", KWEncodingUTF8, "\xE2\x82\xAC"},
        // On UTF-8 the bytes go as they are, even those that are no UTF-8 (a local path).
        {"a\xFF", KWEncodingUTF8, "a\xFF"},
        {escaped("\xC3\xA9", 0xE9), KWEncodingUTF8, "\xC3\xA9\xE9"},
        {escaped("\xC3\xA9", 0xE9), KWEncodingLatin1, "\xE9\xE9"},
        {"a\xFF", KWEncodingLatin1, std::nullopt},  // not text: nothing to convert
    };
    for (const Case& c : cases) EXPECT_EQ(kwExternalBytes(c.text, c.encoding), c.bytes) << c.text << " in " << c.encoding;
}

// Names match without regard to case and only as a whole, so "utf8x" is refused, as are numbers
// outside the list such as 0 and 99.
TEST(Encodings, ChosenByNumberOrName) {
    struct Case {
        const char* text;
        std::optional<unsigned> number;
    } cases[] = {
        {"4", KWEncodingUTF8}, {"utf-8", KWEncodingUTF8}, {"UTF-8", KWEncodingUTF8}, {"iso-8859-1", KWEncodingLatin1},
        {"CP1252", kCP1252},   {"12", kCP1252},           {"0", std::nullopt},       {"", std::nullopt},
        {"utf8x", std::nullopt}, {"99", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(kwEncodingNumber(c.text), c.number) << c.text;
    EXPECT_NE(kwEncodingList().find("4 UTF-8"), std::string::npos);
}

}  // namespace
