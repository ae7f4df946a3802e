/*
 * Parses property lists from text, writes values back to text, and checks that the two agree. The
 * first tests fix the syntax and the place reported for an error. The later ones write a value,
 * parse the result and compare values, not texts, since one value can be spelled in several ways.
 * Strings get the most attention, because the writer must know when a bare one would be read as
 * something else.
 */
#include "platform/PropertyList.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace kw;

namespace {

// A failure is recorded and an empty value returned, so the caller's other checks still run.
PLValue parseOk(const std::string& text) {
    auto r = parsePropertyList(text);
    EXPECT_TRUE(r.ok()) << text << " -> " << r.error.text();
    return r.ok() ? *r.value : PLValue();
}

TEST(PropertyList, ReadsNestedDictionariesArraysStringsAndData) {
    PLValue v = parseOk(R"(
        // a comment
        {
            Name = "Kelp wire";   /* block
                                     comment */
            Bare = abc_1.2-3/x:y$+;
            List = (one, "two", ( nested ), {});
            Empty = "";
            Blob = <0fbd 7777 1c>;
            Nested = { Inner = value; };
        })");
    ASSERT_TRUE(v.isDict());
    const PLDict& d = v.dict();
    EXPECT_EQ(d.string("Name"), "Kelp wire");
    EXPECT_EQ(d.string("Bare"), "abc_1.2-3/x:y$+");
    ASSERT_TRUE(d.find("List")->isArray());
    const PLArray& list = d.find("List")->array();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1].str(), "two");
    EXPECT_EQ(list[2].array().at(0).str(), "nested");
    EXPECT_TRUE(list[3].isDict());
    EXPECT_EQ(d.string("Empty"), "");
    // Blanks between the hex digits are skipped: 0fbd 7777 1c is five bytes.
    EXPECT_EQ(d.find("Blob")->data(), (PLData{0x0f, 0xbd, 0x77, 0x77, 0x1c}));
    EXPECT_EQ(d.dict("Nested")->string("Inner"), "value");
    // Keys keep the order of the text.
    std::vector<std::string> keys;
    for (const auto& e : d) keys.push_back(e.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"Name", "Bare", "List", "Empty", "Blob", "Nested"}));
}

TEST(PropertyList, StringEscapes) {
    // Numbered escapes name characters, which are stored as UTF-8: octal 351 is 233, or U+00E9,
    // and becomes the bytes C3 A9. Octal needs no full three digits, as \7 shows.
    struct Case {
        const char* text;
        std::string value;
    } cases[] = {
        {R"("a\"b")", "a\"b"},
        {R"("back\\slash")", "back\\slash"},
        {R"("\n\t\r\a\b\f\v")", "\n\t\r\a\b\f\v"},
        {R"("\101\102")", "AB"},
        {R"("\7")", "\a"},
        {R"("\351")", "\xC3\xA9"},        // octal above 127 names a Latin-1 character
        {R"("\U00e9")", "\xC3\xA9"},
        {R"("\U20AC")", "\xE2\x82\xAC"},
        {R"("\q")", "q"},                 // any other escaped character stands for itself
        {"\"raw \xC3\xA9 bytes\"", "raw \xC3\xA9 bytes"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseOk(c.text).str(), c.value) << c.text;
}

TEST(PropertyList, TopLevelPairsWithoutBracesAndEmptyText) {
    PLValue v = parseOk("A = 1; B = (x);");
    EXPECT_EQ(v.dict().string("A"), "1");
    // Text with nothing but blanks and comments is an empty dictionary, not an error.
    EXPECT_TRUE(parseOk("   // nothing\n").dict().empty());
    EXPECT_EQ(parseOk("(a, b,)").array().size(), 2u);  // a trailing comma is allowed
}

TEST(PropertyList, MalformedTextGivesLineAndColumn) {
    struct Case {
        const char* text;
        // Both count from 1. An unterminated string or comment is reported where it opens, but an
        // unterminated array where the text ends: ( a, b has six characters, so the column is 7.
        int line, column;
        const char* message;
    } cases[] = {
        {"{ a = b }", 1, 9, "expected ';' after the value"},
        {"{\n  a = b;\n  c d;\n}", 3, 5, "expected '=' after the key"},
        {"{ a = \"open", 1, 7, "unterminated string"},
        {"( a, b", 1, 7, "unterminated array, expected ')'"},
        {"( a b )", 1, 5, "expected ',' or ')' in array"},
        {"<abc>", 1, 5, "odd number of hex digits in data"},
        {"<zz>", 1, 2, "invalid character in data"},
        {"{ a = b; } extra", 1, 12, "unexpected text after the value"},
        {"/* never closed", 1, 1, "unterminated comment"},
        {"{ = b; }", 1, 3, "expected a key"},
        {"{ a = ; }", 1, 7, "unexpected character ';'"},
        {"{ a = \"x\\U\"; }", 1, 11, "\\U needs hexadecimal digits"},
    };
    for (const Case& c : cases) {
        auto r = parsePropertyList(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error.line, c.line) << c.text;
        EXPECT_EQ(r.error.column, c.column) << c.text;
        EXPECT_EQ(r.error.message, c.message) << c.text;
    }
}

TEST(PropertyList, HostileInputFailsCleanly) {
    // Nesting this deep has to end in an error, not in a crash.
    EXPECT_FALSE(parsePropertyList(std::string(100000, '(')).ok());
    EXPECT_FALSE(parsePropertyList(std::string(100000, '{')).ok());
    EXPECT_FALSE(parsePropertyList(std::string("{ a = \"\\")).ok());
    // The length is given because the text would otherwise end at the first NUL and be empty,
    // which is valid.
    EXPECT_FALSE(parsePropertyList(std::string("\0\0", 2)).ok());
}

TEST(PropertyList, WriteThenReadGivesTheSameValue) {
    PLDict inner;
    inner.set("quote\"and\\back", "line\nbreak\ttab\x01\x7f");
    inner.set("utf8", "caf\xC3\xA9 \xE2\x82\xAC");
    // Bytes that are not UTF-8 must come back as they were, not replaced by some other character.
    inner.set("invalid utf8", "\xff\xfe name");
    inner.set("", "empty key");
    PLDict d;
    d.set("plain", "word");
    d.set("with space", "two words");
    d.set("empty", "");
    d.set("comment-like", "// not a comment /* either */");
    d.set("data", PLData{0, 1, 2, 0xff, 0x10});
    d.set("array", PLArray{PLValue("a"), PLValue(PLArray{}), PLValue(inner), PLValue(PLData{})});
    d.set("dict", inner);
    PLValue original(d);
    std::string text = writePropertyList(original);
    auto back = parsePropertyList(text);
    ASSERT_TRUE(back.ok()) << back.error.text() << "\n" << text;
    EXPECT_EQ(*back.value, original) << text;
}

// Every string comes back as it went out, wherever it stands: as a value, a key, an array
// element and the whole text.
void expectRoundTrip(const std::string& s) {
    PLDict d;
    d.set("k", s);
    d.set(s, "v");
    // The element after it shows that the string did not swallow what follows, as a bare // would
    // by starting a comment.
    d.set("a", PLArray{PLValue(s), PLValue("after")});
    // As the whole text an empty string must still be written with its quotes, or it would read
    // back as an empty dictionary.
    for (const PLValue& original : {PLValue(d), PLValue(s)}) {
        std::string text = writePropertyList(original);
        auto back = parsePropertyList(text);
        ASSERT_TRUE(back.ok()) << back.error.text() << "\n" << text;
        EXPECT_EQ(*back.value, original) << text;
    }
}

TEST(PropertyList, HostileStringsAreWrittenSoThatTheyReadBack) {
    // Strings that hold a NUL give their length, or they would be cut there. \U0041 is six
    // characters here; written without escaping its backslash it would come back as A.
    const std::string cases[] = {
        "//", "//server/share", "//x = y;", "/*", "/* x */", "/**/", "//*", "*/", "/", "a//b", "a/*b",
        "", " ", "a b", "\"", "\\", "a\\", "=", ";", ",", "(", ")", "{", "}", "<", ">", "<00>",
        "\n", "\t", "\r\n", "\n//", std::string("\0", 1), std::string("\0//", 3), "\x01", "\x7f",
        "\x7f//", "\xff", "\xc3\xa9", "\\U0041", "\\101", "x = y;", "-", "+", "$", ":", ".", "1",
    };
    for (const std::string& s : cases) {
        SCOPED_TRACE(testing::PrintToString(s));
        expectRoundTrip(s);
    }
}

TEST(PropertyList, RandomStringsReadBack) {
    // Bytes the syntax gives a meaning to and bytes above 127; and, half of the time, only
    // the characters a bare string may hold, where a writer must still choose right.
    static const char hostile[] = "/*\"\\=;,(){}<> \t\n\r\0\x01\x7f\x80\xff\xc3\xa9" "aZ09_$+:.-";
    // Taking one from the size drops the closing NUL but keeps the one in the middle, so NUL is
    // among the characters picked.
    const std::string alphabets[] = {std::string(hostile, sizeof hostile - 1), "/aZ09_$+:.-"};
    // A fixed seed lets a failing run be repeated with the same strings.
    std::mt19937 random(20240517);
    std::uniform_int_distribution<size_t> length(0, 12);
    // Stops at the first failure, whose trace then names the one string to look at. The two
    // alphabets take turns.
    for (int i = 0; i < 3000 && !testing::Test::HasFailure(); ++i) {
        const std::string& alphabet = alphabets[i % 2];
        std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
        std::string s;
        for (size_t n = length(random); n > 0; --n) s += alphabet[pick(random)];
        SCOPED_TRACE(testing::PrintToString(s));
        expectRoundTrip(s);
    }
}

// Texts the fuzzer found that did not read back as the value they were written from.
TEST(PropertyList, InputsFoundByFuzzing) {
    // In the first text \/ stands for a slash, so its value is six slashes.
    const char* const texts[] = {
        "\"\\//////\"",       // a string of slashes, once written bare: a comment
        "(\"//server/share\")",
        "{ \"//\" = \"//x\"; }",
    };
    for (const char* text : texts) {
        auto parsed = parsePropertyList(text);
        ASSERT_TRUE(parsed.ok()) << text;
        const std::string written = writePropertyList(*parsed.value);
        auto back = parsePropertyList(written);
        ASSERT_TRUE(back.ok()) << text << " written as " << written;
        EXPECT_EQ(*back.value, *parsed.value) << text << " written as " << written;
    }
}

TEST(PropertyList, FilesAreWrittenAtomicallyAndReadBack) {
    kwtest::TempDir dir;
    std::string path = dir.file("doc.plist");
    PLDict d;
    d.set("Key", "Value");
    std::string error;
    ASSERT_TRUE(writePropertyListFile(path, PLValue(d), &error)) << error;
    auto v = readPropertyListFile(path, &error);
    ASSERT_TRUE(v.has_value()) << error;
    EXPECT_EQ(v->dict().string("Key"), "Value");

    // The text is six characters long, so the missing value is reported at column 7, just past the
    // end.
    kwtest::writeFile(dir.file("bad.plist"), "{ a = ");
    EXPECT_FALSE(readPropertyListFile(dir.file("bad.plist"), &error).has_value());
    EXPECT_NE(error.find("line 1, column 7"), std::string::npos) << error;
    EXPECT_FALSE(readPropertyListFile(dir.file("missing"), &error).has_value());

    // The directory is not made for the file; the write fails instead.
    EXPECT_FALSE(writePropertyListFile(dir.file("no/such/dir/x"), PLValue(d), &error));
}

TEST(PropertyList, CopiesAreIndependent) {
    PLValue a(PLDict{});
    a.dict().set("k", "1");
    // The copy has a dictionary of its own, so a change through b does not reach a.
    PLValue b = a;
    b.dict().set("k", "2");
    EXPECT_EQ(a.dict().string("k"), "1");
    EXPECT_EQ(b.dict().string("k"), "2");
}

}  // namespace
