/*
 * Pins down string searching, splitting and shortening, the conversion between permission text and
 * mode bits, and two collection helpers. Each test calls the functions directly on literal input
 * and shares no state with the others.
 */
#include "util/StringAdditions.h"

#include "util/CollectionAdditions.h"
#include "util/PermissionText.h"

#include <gtest/gtest.h>

using namespace kw;
using V = std::vector<std::string>;

namespace {

TEST(Strings, Searching) {
    EXPECT_TRUE(containsString("Permission denied", "denied"));
    EXPECT_FALSE(containsString("Permission denied", "DENIED"));
    EXPECT_TRUE(containsString("Permission denied", "DENIED", true));
    EXPECT_FALSE(containsString("short", "longer text", true));
    EXPECT_TRUE(isEqualToStringIgnoreCase("ReadMe.TXT", "readme.txt"));
    EXPECT_FALSE(isEqualToStringIgnoreCase("ReadMe", "readme.txt"));
    EXPECT_EQ(indexOfCharacter("host:21", ':'), 4u);
    EXPECT_EQ(indexOfCharacter("host", ':'), std::string::npos);
}

// Empty and blank-only pieces vanish and leading blanks are cut, but trailing ones stay: "a,,b ,
// c" gives "a", "b " and "c". Text that yields no token, such as "" or two newlines, comes back
// whole as one element.
TEST(Strings, Tokenizing) {
    struct Case {
        const char* text;
        const char* delimiters;
        V tokens;
    } cases[] = {
        {"one\n\n  two\n", "\n", {"one", "two"}},
        {"", "\n", {""}},
        {"\n\n", "\n", {"\n\n"}},
        {"a,,b , c", ",", {"a", "b ", "c"}},
        {"line\r\nnext\r\n", "\n", {"line\r", "next\r"}},
        {"x\n   ", "\n", {"x"}},
        {"  lead", " ", {"lead"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokenizeStringWithDelimiters(c.text, c.delimiters), c.tokens) << c.text;
    EXPECT_EQ(lineArray("one\n\n  two\n"), (V{"one", "two"}));
    EXPECT_EQ(lineArray(""), (V{""}));
}

TEST(Strings, ReducingToAWidth) {
    auto measure = [](const std::string& s) {
        // one unit per character, UTF-8 aware
        double n = 0;
        for (unsigned char c : s)
            if ((c & 0xC0) != 0x80) n += 1;
        return n;
    };
    EXPECT_EQ(reduceToLength("short", 20, measure), "short");
    // The ellipsis counts towards the limit: 11 characters and the mark make 12.
    EXPECT_EQ(reduceToLength("a long file name", 12, measure), "a long file\xE2\x80\xA6");
    // Eleven two-byte characters become nine and the mark; a cut inside a character would leave a
    // broken byte sequence.
    EXPECT_EQ(reduceToLength("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 10, measure),
              "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x80\xA6");
    // The text measures 8 and would fit, yet a limit of 9.9 gives an empty string. At 10 the mark
    // is returned even when it measures wider.
    EXPECT_EQ(reduceToLength("anything", 9.9, measure), "");
    auto wide = [](const std::string&) { return 1000.0; };
    EXPECT_EQ(reduceToLength("abc", 10, wide), "\xE2\x80\xA6");
}

// A capital S or T, or an l in the group's execute place, sets the special bit without execute:
// "-rwSr--r--" is 04644. Short text fills the bits from the left, so "-r-x" is 0500.
TEST(PermissionText, ModeBits) {
    struct Case {
        const char* text;
        int mode;
    } cases[] = {
        {"-rw-r--r--", 0644}, {"drwxr-xr-x", 0755}, {"drwxr-sr-t", 02755 | 01000}, {"-rwsr-xr-x", 04755},
        {"-rwSr--r--", 04644}, {"-rwxr-Sr--", 02744}, {"-rw-r-lr--", 02644}, {"drwxrwxrwT", 01776},
        {"----------", 0},    {"-rwxrwxrwx", 0777}, {"-r-x", 0500}, {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(modeFromPermissionText(c.text), c.mode) << c.text;
    EXPECT_EQ(permissionTextFromMode(04755), "rwsr-xr-x");
    EXPECT_EQ(permissionTextFromMode(01777), "rwxrwxrwt");
    EXPECT_EQ(permissionTextFromMode(0640), "rw-r-----");
}

TEST(Collections, MergingDictionariesAndAddingOnce) {
    auto parse = [](const char* t) { return parsePropertyList(t).value->dict(); };
    // Dictionaries present on both sides merge key by key and the second argument wins, so A keeps
    // x = 1 and takes y = 5.
    PLDict merged = mergeDataFromDict(parse("{A = {x = 1; y = 2;}; B = 3;}"), parse("{A = {y = 5;}; C = 4;}"));
    EXPECT_EQ(merged, parse("{A = {x = 1; y = 5;}; B = 3; C = 4;}"));
    EXPECT_EQ(mergeDataFromDict(parse("{A = 1;}"), PLDict()), parse("{A = 1;}"));
    // A dictionary replaces a string and the other way round.
    EXPECT_EQ(mergeDataFromDict(parse("{A = 1; B = {x = 1;};}"), parse("{A = {z = 2;}; B = s;}")),
              parse("{A = {z = 2;}; B = s;}"));

    int a = 1, b = 1;
    std::vector<int*> list;
    EXPECT_TRUE(addObjectIfAbsent(list, &a));
    EXPECT_FALSE(addObjectIfAbsent(list, &a));
    EXPECT_TRUE(addObjectIfAbsent(list, &b));  // equal value, other object
    EXPECT_EQ(list.size(), 2u);
}

}  // namespace
