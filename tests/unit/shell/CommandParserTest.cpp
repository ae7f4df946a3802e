// The template runner against a scripted shell on the other end of a socket pair: what it
// sends, how it finds the end of an answer, and what it makes of the answer.
#include "engine/KWFileHandle.h"
#include "model/KWFileSystemRep.h"
#include "shell/CommandParser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The end text of an answer. The document below has it as its PromptSequence, and the scripted
// answers append it where the reader is to find an end.
const std::string kPrompt = "\036P\036\n";

// A shell that answers each command line with the next scripted answer, written in the
// given pieces; it records the lines it was sent.
class ScriptedShell {
public:
    struct Answer {
        std::vector<std::string> pieces;
        // Shuts the connection down after the last piece, which is how a lost session looks to the
        // reader.
        bool closeAfter = false;
    };
    // The handle reads and writes on one descriptor, the other end stays with the shell. The
    // thread starts last, because serve() uses peer_ at once.
    explicit ScriptedShell(std::vector<Answer> script) : script_(std::move(script)) {
        int sv[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        handle = std::make_shared<KWFileHandle>(sv[0], sv[0]);
        peer_ = sv[1];
        thread_ = std::thread([this]() { serve(); });
    }
    // The shutdown comes first: it wakes a serve() that is blocked in read, which then returns; a
    // join without it could wait forever. The descriptor is closed after the join, so the thread
    // cannot touch a number that has been given to something else.
    ~ScriptedShell() {
        ::shutdown(peer_, SHUT_RDWR);
        thread_.join();
        ::close(peer_);
    }
    // Gives a copy taken under the lock, because the thread may still be adding lines.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::shared_ptr<KWFileHandle> handle;

private:
    // Works in step with the runner: one complete line in, one scripted answer out. When the
    // script is used up it goes on reading and discarding, so that the client sees an idle session
    // and not a closed one.
    void serve() {
        std::string pending;
        for (const Answer& a : script_) {
            size_t nl;
            // Looks at what is left over before reading, since one read may bring more than one
            // line.
            while ((nl = pending.find('\n')) == std::string::npos) {
                char buf[4096];
                ssize_t n = ::read(peer_, buf, sizeof buf);
                if (n <= 0) return;
                pending.append(buf, static_cast<size_t>(n));
            }
            {
                std::lock_guard lock(mutex_);
                // Recorded before the answer is written, so a test that has its answer also finds
                // the line in lines().
                lines_.push_back(pending.substr(0, nl + 1));
            }
            pending.erase(0, nl + 1);
            for (const std::string& piece : a.pieces) {
                if (::write(peer_, piece.data(), piece.size()) < 0) return;
                // The pause lets a piece arrive in a read of its own. Without it the socket could
                // join the pieces, and an end text or character split between two reads would go
                // untested.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (a.closeAfter) {
                ::shutdown(peer_, SHUT_RDWR);
                return;
            }
        }
        char buf[256];
        while (::read(peer_, buf, sizeof buf) > 0) {
        }
    }
    std::vector<Answer> script_;
    int peer_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A document set up with small templates, most of them for one way to read an answer. Each %@
// takes an argument, result_object names the kind of result, result_format is the pattern the
// answer is scanned with and result_index picks the match that becomes the result.
class TemplateDocument : public KWFileSystemRep {
public:
    TemplateDocument() {
        kw::PLDict commands;
        auto add = [&](const char* name, std::initializer_list<std::pair<const char*, const char*>> keys) {
            kw::PLDict t;
            for (auto& [k, v] : keys) t.set(k, v);
            commands.set(name, t);
        };
        add("text", {{"command_format", "say %@\n"}, {"result_object", "string"}});
        add("plain", {{"command_format", "say\n"}, {"result_object", "string"}});
        add("bytes", {{"command_format", "cat\n"}, {"result_object", "data"}});
        add("number_then_word", {{"command_format", "n\n"}, {"result_format", "%d ok"}, {"result_index", "0"}});
        // Index 1 picks the second conversion: "7 2.5" gives 2.5, not 7.
        add("second_number", {{"command_format", "n\n"}, {"result_format", "%d %f"}, {"result_index", "1"}});
        add("words", {{"command_format", "w\n"}, {"result_object", "array"}, {"result_format", "%s"}, {"result_index", "0"}});
        add("lines", {{"command_format", "l\n"}, {"result_object", "array"}, {"result_format", "%s"}});
        add("headed", {{"command_format", "h\n"}, {"result_header", "SIZE ="}, {"result_format", "%d"}, {"result_index", "0"}});
        add("escaped", {{"command_format", "x\n"}, {"result_object", "string"}, {"escaped", "YES"}});
        add("list", {{"command_format", "ls %@ %@\n"}, {"result_object", "string"}});
        // A time-out of one second keeps the test of a silent shell short.
        add("quick", {{"command_format", "q\n"}, {"result_object", "string"}, {"timeout", "1"}});
        add("stream", {{"command_format", "stream\n"}, {"result_object", "stream"}});
        add("quiet", {{"command_format", "quiet\n"}});
        // Replaces the document's end text for this command alone.
        add("own_end", {{"command_format", "e\n"}, {"command_prompt", "END"}, {"result_object", "string"}});
        kw::PLDict config;
        config.set("PromptSequence", kPrompt);
        config.set("Commands", commands);
        setConfigDict(config);
    }
};

// Takes the path of a real command: the template is found by its name, filled with the arguments
// and sent, then the answer is read and parsed. The code is 1 for success and 2 for failure, and
// with 2 the result's text says what went wrong or holds the answer that did not fit.
int run(TemplateDocument& doc, ScriptedShell& shell, CommandResult* result, const std::string& name,
        std::vector<ShellArg> args = {}) {
    return CommandParser::runWithConnection(doc, *shell.handle, result, name, args);
}

TEST(CommandRunner, ResultKinds) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        int code;
        CommandResult::Kind kind;
        std::string text;
        long long integer;
        std::vector<std::string> items;
    } cases[] = {
        {"plain", {"hello world\n" + kPrompt}, 1, CommandResult::Kind::String, "hello world\n", 0, {}},
        {"bytes", {std::string("a\0b\n", 4) + kPrompt}, 1, CommandResult::Kind::Data, std::string("a\0b\n", 4), 0, {}},
        // nothing but the end: an answer that is there and empty
        {"bytes", {kPrompt}, 1, CommandResult::Kind::Data, "", 0, {}},
        // a literal after the conversion replaces the result
        {"number_then_word", {"42 ok\n" + kPrompt}, 1, CommandResult::Kind::String, "ok", 0, {}},
        {"number_then_word", {"42 no\n" + kPrompt}, 2, CommandResult::Kind::String, "42 no\n", 0, {}},
        {"second_number", {"7 2.5\n" + kPrompt}, 1, CommandResult::Kind::Real, "", 0, {}},
        {"words", {"alpha beta\ngamma\n" + kPrompt}, 1, CommandResult::Kind::Array, "", 0, {"alpha", "beta", "gamma"}},
        {"lines", {"one\n\n  two\nthree\n" + kPrompt}, 1, CommandResult::Kind::Array, "", 0, {"one", "two", "three"}},
        {"headed", {"SIZE = 512\n" + kPrompt}, 1, CommandResult::Kind::Integer, "", 512, {}},
        {"headed", {"BLOCKS = 512\n" + kPrompt}, 2, CommandResult::Kind::String, "BLOCKS = 512\n", 0, {}},
        {"escaped", {" 61 0a 1e 62\n" + kPrompt}, 1, CommandResult::Kind::String, "a\n\036b", 0, {}},
        // the shell's own complaint instead of od's output
        {"escaped", {"sh: od: not found\n" + kPrompt}, 2, CommandResult::Kind::String, "sh: od: not found\n", 0, {}},
        {"number_then_word", {kPrompt}, 2, CommandResult::Kind::String, "", 0, {}},
    };
    // A document and shell of its own for each case, as the script holds a single answer and a
    // leftover must not reach the next case.
    for (const Case& c : cases) {
        TemplateDocument doc;
        ScriptedShell shell({{c.pieces}});
        CommandResult r;
        EXPECT_EQ(run(doc, shell, &r, c.name), c.code) << c.name << " " << c.pieces[0];
        EXPECT_EQ(r.kind, c.kind) << c.name;
        // Only the member that belongs to the kind is compared; the columns for the others are
        // fillers.
        if (c.kind == CommandResult::Kind::String || c.kind == CommandResult::Kind::Data) {
            EXPECT_EQ(r.text, c.text) << c.name;
        }
        if (c.kind == CommandResult::Kind::Integer) {
            EXPECT_EQ(r.integer, c.integer);
        }
        if (c.kind == CommandResult::Kind::Real) {
            EXPECT_DOUBLE_EQ(r.real, 2.5);
        }
        if (c.kind == CommandResult::Kind::Array) {
            // For "lines" the empty line gives no item and "  two" loses its blanks, so four lines
            // make three items.
            std::vector<std::string> got;
            for (const auto& i : r.items) got.push_back(i.text);
            EXPECT_EQ(got, c.items) << c.name;
        }
    }
}

TEST(CommandRunner, TheEndIsFoundAcrossReadsAndResultsStayTheHostsBytes) {
    TemplateDocument doc;
    // "grüße": the ü split between two writes, the prompt split as well.
    ScriptedShell shell({{{"gr\xC3", "\xBC\xC3\x9F" "e\n\036", "P\036\n"}}});
    CommandResult r;
    ASSERT_EQ(run(doc, shell, &r, "text", {"x"}), 1);
    // C3 and BC, read apart, stand together again, and neither half of the split end text is left
    // in the result.
    EXPECT_EQ(r.text, "gr\xC3\xBC\xC3\x9F" "e\n");

    // A result holds the host's bytes, a path in it the very path, whatever the encoding.
    TemplateDocument latin;
    latin.setCharacterEncoding(KWEncodingLatin1);
    ScriptedShell shell2({{{"caf\xE9\n" + kPrompt}}});
    ASSERT_EQ(run(latin, shell2, &r, "text", {"x"}), 1);
    // E9 alone is no valid UTF-8. It must come back as that one byte, not as C3 A9.
    EXPECT_EQ(r.text, "caf\xE9\n");
}

TEST(CommandRunner, AFailuresTextIsDecodedWholeForThePersonReadingIt) {
    struct Case {
        unsigned encoding;
        std::vector<std::string> chunks;
        std::string text;
    } cases[] = {
        {KWEncodingUTF8, {"gr\xC3", "\xBC\xC3\x9F" "e\n" + kPrompt}, "gr\xC3\xBC\xC3\x9F" "e\n"},
        {KWEncodingUTF8, {"x\xFF\n" + kPrompt}, "x\xEF\xBF\xBD\n"},
        {KWEncodingLatin1, {"caf\xE9: gone\n" + kPrompt}, "caf\xC3\xA9: gone\n"},
    };
    for (const Case& c : cases) {
        TemplateDocument doc;
        doc.setCharacterEncoding(c.encoding);
        ScriptedShell shell({{c.chunks}});
        CommandResult r;
        // The template wants a number first, so none of these answers fits and the text takes the
        // failure path, where it is decoded: a stray FF becomes the replacement character EF BF
        // BD, and Latin-1 E9 becomes C3 A9. In the first case a character is split between two
        // reads, which decoding read by read would damage.
        ASSERT_EQ(run(doc, shell, &r, "number_then_word"), 2);
        EXPECT_EQ(r.text, c.text) << c.encoding;
    }
}

TEST(CommandRunner, ArgumentsAreQuotedOnceAndWordsStandAsGiven) {
    TemplateDocument doc;
    ScriptedShell shell({{{kPrompt}}});
    CommandResult r;
    ASSERT_EQ(run(doc, shell, &r, "list", {"it's here", ShellArg::words("'a' 'b'")}), 1);
    // Stops the test when nothing was sent, since the next line takes the first element.
    ASSERT_EQ(shell.lines().size(), 1u);
    // A single quote cannot stand inside single quotes, so the word is closed, an escaped quote
    // added and the word opened again. The words argument is put in as it is and stays two words.
    EXPECT_EQ(shell.lines()[0], "ls 'it'\\''s here' 'a' 'b'\n");
}

TEST(CommandRunner, OptionsGoAsTheyAreAndNamesNeverAsOptions) {
    struct Case {
        // A plain argument that starts with a dash gets "./" in front, so that a program reads it
        // as a file; an absolute path starts with a slash and needs nothing. An option is quoted
        // but keeps its dash, and a blank in it does not split it.
        ShellArg arg;
        const char* word;
    } cases[] = {
        {ShellArg("-R"), "'./-R'"},  // a file named -R
        {ShellArg("/abs/-R"), "'/abs/-R'"},
        {ShellArg::option("-R"), "'-R'"},
        {ShellArg::option("-t 202401151020.30"), "'-t 202401151020.30'"},
        {ShellArg::option("-staff"), "'-staff'"},  // a group
        {ShellArg::option("domain users"), "'domain users'"},
        {ShellArg::option("it's"), "'it'\\''s'"},
        {ShellArg::option(""), "''"},
        {ShellArg::words("-R 'a b'"), "-R 'a b'"},
    };
    for (const Case& c : cases) {
        TemplateDocument doc;
        ScriptedShell shell({{{kPrompt}}});
        CommandResult r;
        ASSERT_EQ(run(doc, shell, &r, "text", {c.arg}), 1) << c.word;
        ASSERT_EQ(shell.lines().size(), 1u);
        EXPECT_EQ(shell.lines()[0], "say " + std::string(c.word) + "\n");
    }
}

// In ISO-2022-JP the bytes of a double-byte character are printable ASCII, a quote among
// them: this name is ESC $ B ';>PWNED;' ESC ( B. Such an encoding is never given to a shell.
TEST(CommandRunner, EncodingsWhoseBytesHoldASCIIAreRefusedUnsent) {
    for (unsigned encoding : {21u, 10u}) {
        TemplateDocument doc;
        doc.setCharacterEncoding(encoding);
        // Two answers are ready, so that a command sent by mistake would be answered and show up
        // in lines().
        ScriptedShell shell({{{kPrompt}}, {{kPrompt}}});
        CommandResult r;
        EXPECT_EQ(run(doc, shell, &r, "text", {"\xD0\xA9\xE7\xAC\x91\xE5\xBE\x87\xE7\x94\xB0\xE8\x96\xA9"}), 2);
        EXPECT_NE(r.text.find("cannot be used on a shell connection"), std::string::npos) << r.text;
        // This template takes no argument and is refused as well: the document's encoding decides,
        // not the bytes of the name.
        EXPECT_EQ(run(doc, shell, &r, "plain"), 2);
        // An empty list right away could just mean that the thread has not read yet. The pause
        // gives a line sent by mistake time to arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(shell.lines().empty()) << encoding;
    }
}

// Names are the host's bytes and go as they are, never converted again: a Shift JIS second
// byte may be a backslash (never a quote), a byte CP1252 has no character for stays itself.
TEST(CommandRunner, ArgumentsGoAsTheHostsBytesQuotedOnce) {
    struct Case {
        unsigned encoding;
        std::string value;
        std::string sent;
    } cases[] = {
        {8, "a'\x83\x5C", "say 'a'\\''\x83\x5C'\n"},
        {3, "\xC6\xFC'", "say '\xC6\xFC'\\'''\n"},
        {12, "a\x81", "say 'a\x81'\n"},
        {KWEncodingUTF8, "x\xFF", "say 'x\xFF'\n"},
        // UTF-8 bytes on a Latin-1 host are what that host's name holds.
        {KWEncodingLatin1, "caf\xC3\xA9", "say 'caf\xC3\xA9'\n"},
    };
    // Only the byte 27 is replaced. A shell gives a backslash inside single quotes no meaning, so
    // a 5C that is half of a character can stay.
    for (const Case& c : cases) {
        TemplateDocument doc;
        doc.setCharacterEncoding(c.encoding);
        ScriptedShell shell({{{kPrompt}}});
        CommandResult r;
        ASSERT_EQ(run(doc, shell, &r, "text", {c.value}), 1) << r.text;
        ASSERT_EQ(shell.lines().size(), 1u);
        EXPECT_EQ(shell.lines()[0], c.sent) << c.encoding;
    }
}

TEST(CommandRunner, ANulByteIsRefusedUnsent) {
    TemplateDocument doc;
    ScriptedShell shell({{{kPrompt}}});
    CommandResult r;
    // A NUL cannot be part of a command's argument. The length 3 keeps it in the string, which a
    // plain literal would end at the "a".
    EXPECT_EQ(run(doc, shell, &r, "text", {std::string("a\0b", 3)}), 2);
    EXPECT_NE(r.text.find("NUL"), std::string::npos) << r.text;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(shell.lines().empty());
}

TEST(CommandRunner, AnEchoingShellHasItsEchoDropped) {
    TemplateDocument doc;
    doc.setCommandEcho(1);
    ScriptedShell shell({{{"say 'x'\nanswer\n" + kPrompt}}});
    CommandResult r;
    // The first line of the answer equals the line that was sent, and with the echo set it is
    // taken off before the result is made.
    ASSERT_EQ(run(doc, shell, &r, "text", {"x"}), 1);
    EXPECT_EQ(r.text, "answer\n");
}

TEST(CommandRunner, ATemplateMayEndItsAnswerWithItsOwnText) {
    TemplateDocument doc;
    ScriptedShell shell({{{"abcEND"}}});
    CommandResult r;
    // The end text need not start a line: it is found right behind "abc".
    ASSERT_EQ(run(doc, shell, &r, "own_end"), 1);
    EXPECT_EQ(r.text, "abc");
}

TEST(CommandRunner, EveryAnswerIsReadToItsEnd) {
    // A template with no result description still has its answer read: the next command
    // gets its own answer, not the leftover of this one.
    TemplateDocument doc;
    ScriptedShell shell({{{"ignored\n" + kPrompt}}, {{"mine\n" + kPrompt}}});
    CommandResult r;
    // Both commands use one session, so what the first left unread would come up in the second.
    EXPECT_EQ(run(doc, shell, &r, "quiet"), 1);
    ASSERT_EQ(run(doc, shell, &r, "text", {"y"}), 1);
    EXPECT_EQ(r.text, "mine\n");
}

TEST(CommandRunner, AStreamIsSentAndLeftToItsReader) {
    TemplateDocument doc;
    ScriptedShell shell({{{"begin 644 x\n"}}});
    CommandResult r;
    // Returns once the line is sent, without looking for an end text, so the first bytes of the
    // answer are still there for the reader below.
    EXPECT_EQ(run(doc, shell, &r, "stream"), 1);
    std::string rest;
    // Without a limit a lost answer would hang the test instead of failing it.
    shell.handle->setReadTimeout(2);
    ASSERT_GT(shell.handle->appendData(rest, 100), 0);
    EXPECT_EQ(rest, "begin 644 x\n");
}

TEST(CommandRunner, SessionFailuresEndTheSession) {
    struct Case {
        const char* what;
        ScriptedShell::Answer answer;
        const char* name;
        const char* error;
        bool answered;
    } cases[] = {
        {"closed mid-answer", {{"half an ans"}, true}, "text", "Network Error:connection closed", false},
        {"silent", {{"no end in sight"}}, "quick", "Network Error:no answer in time", false},
        // Output after the end: the answer counts, the session is out of step and goes.
        {"extra output", {{"ok\n" + kPrompt + "stray"}}, "text", "", true},
    };
    for (auto& c : cases) {
        TemplateDocument doc;
        ScriptedShell shell({c.answer});
        CommandResult r;
        auto start = std::chrono::steady_clock::now();
        // The "text" template needs its one argument, "quick" takes none.
        int code = run(doc, shell, &r, c.name, std::string(c.name) == "text" ? std::vector<ShellArg>{"x"} : std::vector<ShellArg>{});
        EXPECT_EQ(code, c.answered ? 1 : 2) << c.what;
        if (!c.answered) {
            EXPECT_EQ(r.text, c.error) << c.what;
        }
        // Holds for the answered case too: the stray bytes would otherwise be read as the start of
        // the next answer.
        EXPECT_FALSE(shell.handle->isValidHandle()) << c.what;
        // Well above the one second "quick" waits, yet low enough to fail if a default time-out
        // were used.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << c.what;
    }
}

TEST(CommandRunner, AnAnswerHasACeiling) {
    // The ceiling counts the answer without its end text: 4096 bytes and the prompt are accepted,
    // 4097 are not.
    constexpr size_t kLimit = 4096;
    struct Case {
        const char* what;
        std::string sent;  // the session stays open after it
        int code;
    } cases[] = {
        {"an answer as long as may be", std::string(kLimit, 'x') + kPrompt, 1},
        {"the end text past the ceiling", std::string(kLimit + 1, 'x') + kPrompt, 2},
        // No end in sight: the reading stops at the ceiling, not at the time-out.
        {"an endless answer", std::string(4 * kLimit, 'x'), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        KWFileHandle handle(sv[0], sv[0]);
        // Written in one go before anything reads, so the largest case, 16384 bytes, has to fit
        // the socket's buffer.
        ASSERT_EQ(::write(sv[1], c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
        std::string bytes, errors;
        // The far end stays open meanwhile, so a closed connection cannot be what ends the
        // reading.
        EXPECT_EQ(CommandParser::readTillPrompt(handle, kPrompt, bytes, errors, 30, kLimit), c.code);
        if (c.code == 1) {
            EXPECT_EQ(bytes.size(), kLimit);
            EXPECT_TRUE(handle.isValidHandle());
        } else {
            EXPECT_EQ(errors, "The host's answer is longer than 4096 bytes: the command was stopped");
            // The rest would be taken for the next command's answer.
            EXPECT_FALSE(handle.isValidHandle());
        }
        ::close(sv[1]);
    }
}

TEST(ResultFormat, Conversions) {
    struct Case {
        const char* format;
        const char* answer;
        int index;
        int code;
        std::string result;
    } cases[] = {
        {"%d %s", "12 abc", 1, 1, "abc"},
        {"%s", "  lead", 0, 1, "lead"},
        {"%d", "x12", 0, 2, ""},
        {"%x", "12", 0, 2, ""},
        // a literal matched with any index at or above 0 is the result
        {"total %d", "total 8", 1, 1, "total"},
        {"%f", "-1.5e2", 0, 1, "-150.000000"},
    };
    for (const Case& c : cases) {
        AnswerScanner s{c.answer, 0};
        CommandResult r;
        // "%x" fails although "12" would do as a hexadecimal number: it is no conversion the
        // format knows.
        EXPECT_EQ(CommandParser::parseReturnLineWithFormat(c.format, s, c.index, &r), c.code) << c.format;
        if (c.code == 1) {
            // description() turns each kind into text, so words and numbers share one column:
            // -1.5e2 reads as -150.000000.
            EXPECT_EQ(r.description(), c.result) << c.format;
        }
    }
}

TEST(ResultFormat, HexAnswers) {
    // Two digits make a byte; blanks and line ends only separate. The literal is split because the
    // escape \xff would take in the A.
    EXPECT_EQ(CommandParser::decodeHexAnswer(" 00 ff\n 41\n"), std::string("\0\xff" "A", 3));
    EXPECT_EQ(CommandParser::decodeHexAnswer(""), "");
    // One or three digits are no whole bytes and give no value, which differs from the empty
    // string an empty answer gives.
    EXPECT_FALSE(CommandParser::decodeHexAnswer("4"));
    EXPECT_FALSE(CommandParser::decodeHexAnswer("414"));
    EXPECT_FALSE(CommandParser::decodeHexAnswer("zz"));
}

}  // namespace
