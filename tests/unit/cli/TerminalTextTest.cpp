/*
 * Checks how names and server replies are made printable. Control characters and bytes that are
 * not valid UTF-8 turn into visible escapes, while other UTF-8 text passes through. terminalLine
 * yields one line, terminalMessage keeps line breaks, and jsonString uses JSON's own escapes.
 */
#include "cli/CliJson.h"
#include "cli/TerminalText.h"

#include <gtest/gtest.h>

using namespace kwcli;

namespace {

TEST(TerminalText, ControlCharactersOfNamesAndRepliesAreShownEscaped) {
    struct Case {
        std::string text, line;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"t\xC3\xA9l\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\x9F", "t\xC3\xA9l\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\x9F"},
        {"title\x1b]0;owned\x07", "title\\x1b]0;owned\\x07"},
        {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
        {"new\nline", "new\\nline"},
        {"tab\there", "tab\\there"},
        {"back\rwards", "back\\rwards"},
        {"del\x7f", "del\\x7f"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"back\\slash", "back\\\\slash"},
        // bytes that are no UTF-8: a lone 8-bit CSI, Latin-1, a cut sequence, an overlong slash
        {"csi\x9b"
         "31m",
         "csi\\x9b31m"},
        {"caf\xE9", "caf\\xe9"},
        {"cut\xE2\x82", "cut\\xe2\\x82"},
        {"over\xC0\xAF", "over\\xc0\\xaf"},
        // C1 controls written in UTF-8
        {"c1\xC2\x9B"
         "31m",
         "c1\\u009b31m"},
        {"nel\xC2\x85", "nel\\u0085"},
        {"nbsp\xC2\xA0", "nbsp\xC2\xA0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(terminalLine(c.text), c.line) << c.line;
        // A message may hold real newlines, so only ESC and carriage return are looked for here.
        std::string message = terminalMessage(c.text);
        EXPECT_EQ(message.find('\x1b'), std::string::npos) << c.line;
        EXPECT_EQ(message.find('\r'), std::string::npos) << c.line;
    }
}

// Lines after the first are indented by two spaces, so a reply's "kelpwire-cli: done" cannot start
// at the margin like a line of the program itself. Newlines at the end are dropped, which leaves
// nothing of a lone one.
TEST(TerminalText, MessagesKeepTheirLinesButNoLineOfTheirOwnComesFromAName) {
    EXPECT_EQ(terminalMessage("Login refused\nUNIX Protocol Error\n\n"), "Login refused\n  UNIX Protocol Error");
    EXPECT_EQ(terminalMessage("Could not copy /d/x\nkelpwire-cli: done\n"), "Could not copy /d/x\n  kelpwire-cli: done");
    EXPECT_EQ(terminalMessage("\n"), "");
    EXPECT_EQ(terminalMessage("no\x1b[31mred"), "no\\x1b[31mred");
}

TEST(TerminalText, JsonEscapesC1ControlsAndKeepsEveryByte) {
    EXPECT_EQ(jsonString("a\xC2\x9B"
                         "b"),
              "\"a\\u009bb\"");
    EXPECT_EQ(jsonString("\x1b[1m"), "\"\\u001b[1m\"");
    EXPECT_EQ(jsonString("raw\xFF"), "\"raw\\udcff\"");
    EXPECT_EQ(jsonString("t\xC3\xA9l\xC3\xA9"), "\"t\xC3\xA9l\xC3\xA9\"");
}

}  // namespace
