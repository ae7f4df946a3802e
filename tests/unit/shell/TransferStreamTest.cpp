// The byte streams of shell transfers against a scripted host on a socket pair, for what a
// real shell does not let a test see: what the program sends, and when, around the data.
// Also the local compressor's pipe and the names transfers make.
#include "engine/KWFileHandle.h"
#include "shell/KWRexecFileSystemRep.h"
#include "shell/KWShellFileHandle.h"
#include "shell/LocalCompressorPipe.h"
#include "shell/ShellDownload.h"
#include "shell/ShellStream.h"
#include "shell/ShellUpload.h"
#include "shell/TransferNames.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// What the scripted host prints when a command is over. An octal escape takes at most three
// digits, so \036 is one byte and the K after it is text.
const std::string kPrompt = "\036KW>\036\n";

// The host's end of a session: reads what the program sent, with a time limit.
struct Host {
    int fd = -1;
    // Everything the program has sent in this session. Reading never removes anything from it, so
    // tests can examine the whole conversation afterwards.
    std::string seen;
    // Reads until `text` has arrived; false after `seconds`.
    bool readUntil(const std::string& text, double seconds = 5) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // Searches all of `seen` on each pass, so a marker split over two reads is found, and one
        // that has already arrived returns true without reading.
        while (seen.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= until) return false;
            pollfd p{fd, POLLIN, 0};
            // Waits in slices of 50 ms, so that the deadline is looked at again even when nothing
            // comes. A timeout and an interrupted poll are treated alike.
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[65536];
            ssize_t n = ::read(fd, buf, sizeof buf);
            // Zero means the other end has closed, so the text can no longer arrive and waiting
            // out the time would be pointless.
            if (n <= 0) return false;
            seen.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // What arrives within `seconds` more.
    std::string quietFor(double seconds) {
        // Always listens for the full time unless the stream ends. It returns only the new bytes
        // but also adds them to `seen`, so later searches and comparisons miss nothing.
        std::string more;
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            more.append(buf, static_cast<size_t>(n));
        }
        seen += more;
        return more;
    }
    // A short write counts as a failure. The assertion leaves only this function, so the script
    // that called it goes on.
    void say(const std::string& text) { ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
};

// The token of an upload's command line: the fourth of its quoted words.
std::string uploadToken(const std::string& line) {
    size_t open = line.find('\'');
    // Each round jumps from an opening quote past its closing one to the next opening quote. In x
    // 'a' 'b' 'c' 'd' three rounds lead from a to d. The line must have at least four quoted
    // words, none with a quote inside.
    for (int i = 0; i < 3 && open != std::string::npos; ++i) open = line.find('\'', line.find('\'', open + 1) + 1);
    size_t close = line.find('\'', open + 1);
    return line.substr(open + 1, close - open - 1);
}

// What the finishing after a good decode printed, in hex as od writes it.
std::string hexLines(const std::string& text) {
    std::string out;
    char buf[4];
    for (unsigned char c : text) {
        // A blank, two digits and the terminating zero fill the buffer exactly. That relies on c
        // being unsigned: a negative char would be widened and print more digits.
        std::snprintf(buf, sizeof buf, " %02x", c);
        out += buf;
    }
    // Empty text gives no line at all, while "f\n" gives " 66 0a" and a newline.
    return out.empty() ? out : out + "\n";
}

// The tests look for 'f', '644' and the date option among the quoted words of the command line.
// The begin line of the data carries mode 600 instead, so 0644 here must not be expected there.
const kw::UploadTarget kTarget{"/dir", ".kwtmp-x", "/usr/bin/uudecode", "", "f", 0644, "-t 202001151020.30", false};

// Each test runs the program's side on the main thread and a host script on hostThread, joined by
// a socket pair. The script waits for what the program sends before it answers, which fixes the
// order of the conversation. Tests join the thread before they read `seen` or a variable the
// script sets, because nothing else guards them.
class TransferStream : public ::testing::Test {
protected:
    // Tests with a table of cases also call this by hand, so it has to undo what an earlier case
    // left: it replaces the handle, clears `seen` and resets the configuration of the document,
    // which lives as long as the fixture.
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        handle = std::make_shared<KWRexecFileHandle>(sv[0]);
        host.fd = sv[1];
        host.seen.clear();
        doc->resetConfigDict();
    }
    void TearDown() override {
        // Joined before the descriptor is closed, since the script may still be using it. A test
        // that stopped at a fatal assertion leaves the thread running, and destroying or
        // reassigning a joinable std::thread ends the process.
        if (hostThread.joinable()) hostThread.join();
        ::close(host.fd);
    }

    std::shared_ptr<KWRexecFileSystemRep> doc = std::make_shared<KWRexecFileSystemRep>();
    std::shared_ptr<KWFileHandle> handle;
    Host host;
    std::thread hostThread;
    // Handed to the transfers by the tests, which never change it from 1.
    std::atomic<int> running{1};
};

// The order under test is command line, ready mark, data, decoder status, finishing mark, prompt.
// Each mark carries the token taken from the command line.
TEST_F(TransferStream, AnUploadSendsItsDataOnlyOnceReadyAndNothingAfterItsEnd) {
    const std::string data = "some bytes \x01\xff that need more than one line of forty-five of them";
    std::string beforeReady, afterEnd;
    hostThread = std::thread([&]() {
        ASSERT_TRUE(host.readUntil("\n"));
        const std::string token = uploadToken(host.seen);
        // Listens before giving the ready mark, so any byte caught here was sent too early.
        beforeReady = host.quietFor(0.3);
        host.say("KWREADY" + token + "\n");
        ASSERT_TRUE(host.readUntil("\nend\n"));
        // A decoder that ended well may have read a part of whatever came next.
        afterEnd = host.quietFor(0.5);
        // Status 0 for the decoder, then the finishing mark with the prompt straight after it:
        // nothing in between means the file was put in place.
        host.say("KWDEC" + token + ":0\nKWFIN" + token + "\n" + kPrompt);
    });
    kw::ShellUpload up(*doc, *handle, running);
    std::string error;
    ASSERT_TRUE(up.start(kTarget, error)) << error;
    ASSERT_TRUE(up.write(data, error)) << error;
    EXPECT_TRUE(up.finish(error)) << error;
    hostThread.join();
    EXPECT_EQ(beforeReady, "") << "the data waits for the host";
    EXPECT_EQ(afterEnd, "") << "nothing follows the data of a good decode";
    // The first newline ends the command line; what follows it is the data stream alone.
    std::string stream = host.seen.substr(host.seen.find('\n') + 1);
    // "begin " is six characters long, so positions 6 to 8 hold the mode of the reference text,
    // and they are overwritten with the expected 600.
    EXPECT_EQ(stream, kwtest::uuencode(data, "f-o_++_o-f").replace(6, 3, "600")) << "mode 600, our own name";
}

// When the decoder gives up early, the host's command goes on reading input until it meets
// "#kwend" and the token. The program must send that line after a bad status, or the rest of the
// data would stand between the session and its prompt. After a good status it must not, as the
// test above shows.
TEST_F(TransferStream, AFailedDecodeIsDrainedUpToItsEndLine) {
    std::string token;
    hostThread = std::thread([&]() {
        ASSERT_TRUE(host.readUntil("\n"));
        token = uploadToken(host.seen);
        host.say("KWREADY" + token + "\n");
        ASSERT_TRUE(host.readUntil("\nend\n"));
        // The decoder's own words come before its status line; finish reports them after "DECODE
        // ERROR:".
        host.say("uudecode: stdin: short file\nKWDEC" + token + ":1\n");
        // The drain gets its end line, and then the prompt comes.
        ASSERT_TRUE(host.readUntil("#kwend" + token + "\n"));
        host.say(kPrompt);
    });
    kw::ShellUpload up(*doc, *handle, running);
    std::string error;
    ASSERT_TRUE(up.start(kTarget, error)) << error;
    ASSERT_TRUE(up.write("abc", error)) << error;
    EXPECT_FALSE(up.finish(error));
    hostThread.join();
    EXPECT_NE(error.find("DECODE ERROR:uudecode: stdin: short file"), std::string::npos) << error;
    EXPECT_TRUE(handle->isValidHandle()) << "back at its prompt, in step";
}

TEST_F(TransferStream, ARefusedUploadSendsNoData) {
    hostThread = std::thread([&]() {
        ASSERT_TRUE(host.readUntil("\n"));
        // The prompt comes where the ready mark was due, which is how start learns of the refusal.
        // Its error is the host's text with the prompt taken off.
        host.say("sh: cannot create .kwtmp-x: Permission denied\n" + kPrompt);
        // Gives wrongly sent data time to arrive, so that the newline count below would include
        // it.
        host.quietFor(0.3);
    });
    kw::ShellUpload up(*doc, *handle, running);
    std::string error;
    EXPECT_FALSE(up.start(kTarget, error));
    hostThread.join();
    EXPECT_EQ(error, "sh: cannot create .kwtmp-x: Permission denied\n");
    EXPECT_EQ(std::count(host.seen.begin(), host.seen.end(), '\n'), 1) << "the command line alone";
}

// After a good decode the host finishes the file in the same command: only its mark with
// nothing after it is success.
TEST_F(TransferStream, AnUploadIsDoneOnlyWhenTheHostFinishedItCleanly) {
    struct Case {
        const char* what;
        std::string answer;  // after the decoder's status; %T is the token
        bool done;
        std::string said;
    } cases[] = {
        {"finished", "KWFIN%T\n", true, ""},
        {"a name that is taken", "KWFIN%T\n" + hexLines("f already exists\n"), false, "f already exists"},
        {"mv's own words", "KWFIN%T\n" + hexLines("mv: cannot move: Permission denied\nthe file could not be moved into place\n"),
         false, "Permission denied"},
        {"no finishing at all", "", false, "did not move the file into place"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a new session, because the previous one has used up its handle and its
        // conversation. The first round discards the pair that the framework set up.
        TearDown();
        SetUp();
        hostThread = std::thread([&]() {
            ASSERT_TRUE(host.readUntil("\n"));
            const std::string token = uploadToken(host.seen);
            host.say("KWREADY" + token + "\n");
            ASSERT_TRUE(host.readUntil("\nend\n"));
            std::string answer = c.answer;
            // The row without any finishing has an empty answer and so no %T; the prompt then
            // follows the decoder's status directly.
            if (size_t at = answer.find("%T"); at != std::string::npos) answer.replace(at, 2, token);
            host.say("KWDEC" + token + ":0\n" + answer + kPrompt);
        });
        kw::ShellUpload up(*doc, *handle, running);
        std::string error;
        ASSERT_TRUE(up.start(kTarget, error)) << error;
        ASSERT_TRUE(up.write("abc", error)) << error;
        EXPECT_EQ(up.finish(error), c.done) << error;
        hostThread.join();
        // For the finished row `said` is empty, and an empty string is found in any text, so the
        // check bites only on the failing rows.
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_TRUE(handle->isValidHandle()) << "back at its prompt, in step";
        const std::string line = host.seen.substr(0, host.seen.find('\n'));
        for (const char* arg : {"'f'", "'644'", "'-t 202001151020.30'", "'no'"})
            EXPECT_NE(line.find(arg), std::string::npos) << "the finishing's arguments go with the command: " << line;
    }
}

// A decoder that says it succeeded before it had the end of the data cannot have decoded it.
TEST_F(TransferStream, ADecoderThatSucceedsBeforeTheDataEndsFailsTheUpload) {
    hostThread = std::thread([&]() {
        ASSERT_TRUE(host.readUntil("\n"));
        const std::string token = uploadToken(host.seen);
        // The whole answer is sent at once, before any data has been asked for, so the good status
        // is already waiting when the first data goes out.
        host.say("KWREADY" + token + "\nKWDEC" + token + ":0\nKWFIN" + token + "\n" + kPrompt);
        host.quietFor(0.5);
    });
    kw::ShellUpload up(*doc, *handle, running);
    std::string error;
    ASSERT_TRUE(up.start(kTarget, error)) << error;
    // Enough for a send, which finds the decoder gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(up.write(std::string(300000, 'x'), error));
    // Emptied so that the message checked below must come from finish and not from the failed
    // write.
    error.clear();
    EXPECT_FALSE(up.finish(error));
    hostThread.join();
    EXPECT_NE(error.find("before the data"), std::string::npos) << error;
    EXPECT_EQ(host.seen.find("\nend\n"), std::string::npos);
}

// A file the program will not have taken must never look whole to the host's decoder.
TEST_F(TransferStream, AnAbandonedUploadNeverEndsItsData) {
    std::string afterData;
    hostThread = std::thread([&]() {
        ASSERT_TRUE(host.readUntil("\n"));
        host.say("KWREADY" + uploadToken(host.seen) + "\n");
        // Keeps reading while the program writes: 300000 bytes become about 413,000 when encoded,
        // which may be more than the socket holds, and write could then wait for room.
        afterData = host.quietFor(0.5);
    });
    kw::ShellUpload up(*doc, *handle, running);
    std::string error;
    ASSERT_TRUE(up.start(kTarget, error)) << error;
    ASSERT_TRUE(up.write(std::string(300000, 'x'), error)) << error;
    up.abandon();
    EXPECT_FALSE(handle->isValidHandle()) << "the session closes, so the decoder meets the end of its input";
    hostThread.join();
    // None of the three endings may appear: the end line, the "`" line of length zero that
    // precedes it, and the line that stops the drain.
    EXPECT_EQ(afterData.find("\nend\n"), std::string::npos);
    EXPECT_EQ(afterData.find("\n`\n"), std::string::npos);
    EXPECT_EQ(afterData.find("#kwend"), std::string::npos);
}

// The statuses after a download's data, in hex as od writes them.
std::string statusBlock(const std::string& text) { return "\036KWERR\036\n" + hexLines(text); }

// `whole` and `inStep` are separate results. Text after the prompt leaves the file good but the
// session unusable, while a failed encoder or a foreign name spoils the file and leaves the
// session at its prompt. The row cut by 8 characters loses the "`" and end lines, six characters
// together, and the last two of the final data line.
TEST_F(TransferStream, ADownloadIsWholeOnlyWithItsEndLineAndGoodStatuses) {
    const std::string data(1000, 'z');
    const std::string good = kwtest::uuencode(data, "f-o_++_o-f");
    struct Case {
        const char* what;
        std::string stream;
        bool whole;
        bool inStep;
    } cases[] = {
        {"good", good + statusBlock("KWENC0\n") + kPrompt, true, true},
        {"cut before its end", good.substr(0, good.size() - 8) + statusBlock("KWENC0\n") + kPrompt, false, true},
        {"a failed encoder", good + statusBlock("uuencode: read error\nKWENC1\n") + kPrompt, false, true},
        {"another name", kwtest::uuencode(data, "/home/u/.ssh/authorized_keys") + statusBlock("KWENC0\n") + kPrompt, false, true},
        {"more after the prompt", good + statusBlock("KWENC0\n") + kPrompt + "touch x\n", true, false},
        {"a prompt in the data", good.substr(0, 200) + kPrompt + good.substr(200) + statusBlock("KWENC0\n") + kPrompt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        hostThread = std::thread([&]() {
            ASSERT_TRUE(host.readUntil("\n"));
            host.say(c.stream);
        });
        kw::ShellDownload down(*doc, *handle, running);
        std::string error, bytes;
        ASSERT_TRUE(down.start("/usr/bin/uuencode", "/dir/f", "", error)) << error;
        int r;
        // read returns 1 as long as there may be more, and adds what it decoded to bytes. 0 is the
        // end of a whole file, and any other result is a failure.
        while ((r = down.read(bytes, error)) == 1) {
        }
        hostThread.join();
        EXPECT_EQ(r == 0, c.whole) << error;
        if (c.whole) {
            EXPECT_EQ(bytes, data);
        }
        EXPECT_EQ(handle->isValidHandle(), c.inStep);
    }
}

TEST_F(TransferStream, ASessionThatTakesNothingFailsTheSend) {
    ::shutdown(host.fd, SHUT_RDWR);
    kw::ShellStream stream(*handle, running);
    std::string error;
    auto start = std::chrono::steady_clock::now();
    // With the host's end shut down no byte can be taken, so send has to report an error and not
    // wait for room; the time limit below tells the two apart.
    EXPECT_FALSE(stream.send(std::string(1 << 20, 'x'), error));
    EXPECT_LT(kwtest::secondsSince(start), 5);
    EXPECT_NE(error.find("Failed to write data"), std::string::npos) << error;
}

TEST(LocalCompressor, ItsExitStatusIsChecked) {
    kwtest::TempDir dir;
    const std::string plain = dir.file("plain"), packed = dir.file("packed"), back = dir.file("back");
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
    kwtest::writeFile(plain, text);
    std::string error;
    {
        int in = ::open(plain.c_str(), O_RDONLY | O_CLOEXEC);
        // The caller closes its own descriptor right after the start, so the compressor must not
        // depend on it staying open.
        auto gzip = kw::LocalCompressorPipe::compress("/usr/bin/gzip", in, error);
        ::close(in);
        ASSERT_TRUE(gzip) << error;
        std::string bytes;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(gzip->readFD(), buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
        // Called only after the output has been read to its end, since a child blocked on a full
        // pipe could not exit.
        EXPECT_TRUE(gzip->finish(10, error)) << error;
        kwtest::writeFile(packed, bytes);
    }
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "whole");
        std::string bytes = kwtest::readFile(packed);
        // Half a gzip file still starts correctly, so only the exit status of gunzip tells that
        // the data is incomplete.
        if (damaged) bytes.resize(bytes.size() / 2);
        int out = ::open(back.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        auto gunzip = kw::LocalCompressorPipe::uncompress("/usr/bin/gunzip", out, error);
        ::close(out);
        ASSERT_TRUE(gunzip) << error;
        // One write is enough: the text is 18,890 bytes even before it is compressed.
        ASSERT_EQ(::write(gunzip->writeFD(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // gunzip sees the end of its input only when the writing end is closed, so this has to
        // come before finish.
        gunzip->closePipe();
        error.clear();
        EXPECT_EQ(gunzip->finish(10, error), !damaged) << error;
        if (damaged) {
            EXPECT_NE(error.find("LOCAL ERROR"), std::string::npos) << error;
        } else {
            EXPECT_EQ(kwtest::readFile(back), text);
        }
    }
    // A program that does not exist is reported at the start, with no pipe returned, and not later
    // by finish.
    EXPECT_FALSE(kw::LocalCompressorPipe::compress(dir.file("no-such-program"), 0, error));
    EXPECT_NE(error.find("Cannot start"), std::string::npos) << error;
}

TEST(TransferNames, TemporaryNamesAreHiddenAndUnforeseeable) {
    std::set<std::string> names;
    for (int i = 0; i < 100; ++i) {
        std::string name = kw::transferTemporaryName();
        EXPECT_EQ(name.rfind(".kwtmp-", 0), 0u) << name;
        // Seven characters of ".kwtmp-" and 24 more.
        EXPECT_EQ(name.size(), 7u + 24u) << name;
        names.insert(name);
        EXPECT_NE(kw::transferBackupName("report"), kw::transferBackupName("report"));
    }
    // A set keeps one copy of equal names, so 100 entries mean that none was repeated.
    EXPECT_EQ(names.size(), 100u);
}

TEST(TransferNames, DatesAndCompressedNames) {
    const KWDate date = std::chrono::system_clock::from_time_t(1579083630);  // 2020-01-15 10:20:30 UTC
    struct {
        int index;
        KWDate date;
        // The index picks the precision: 1 writes seconds as ".30", 2 stops at the minute, and 0
        // and 3 give no option. A missing date gives none either, whatever the index.
        const char* option;
    } dates[] = {{1, date, "-t 202001151020.30"}, {2, date, "-t 202001151020"}, {3, date, ""}, {0, date, ""}, {1, std::nullopt, ""}};
    for (const auto& d : dates) EXPECT_EQ(kw::touchDateOption(d.date, d.index), d.option) << d.index;
    for (const char* name : {"a.gz", "b.tar.Z", "x.Z"}) EXPECT_TRUE(kw::isCompressedName(name)) << name;
    // The ending is matched exactly and by case: ".Z" counts, but ".z" and ".gzip" do not.
    for (const char* name : {"a.gzip", "plain", "a.z"}) EXPECT_FALSE(kw::isCompressedName(name)) << name;
}

}  // namespace
