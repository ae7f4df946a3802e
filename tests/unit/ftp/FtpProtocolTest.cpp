// The protocol pieces that read or write bytes alone: the reply reader, the command
// channel's guard and traces, PWD and PASV replies.
#include "ftp/FtpControl.h"
#include "ftp/FtpData.h"
#include "ftp/FtpDirectory.h"
#include "ftp/FtpReply.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <thread>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kw::ftp;

namespace {

// Two ends of a TCP connection on loopback (urgent data needs TCP).
struct Pair {
    int ours = -1, theirs = -1;
    Pair() {
        int l = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port is left 0, so the kernel picks a free one and getsockname reads it back into
        // the address the client connects to.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(l, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(l, 1);
        ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
        // One thread can play both ends because the listen backlog completes the handshake:
        // connect returns before accept is called.
        ours = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(ours, reinterpret_cast<sockaddr*>(&a), len);
        theirs = ::accept(l, nullptr, nullptr);
        ::close(l);
    }
    ~Pair() {
        if (theirs >= 0) ::close(theirs);
    }
    // A blocking send that must take the whole payload in one call. Payloads larger than the
    // socket buffers have to be sent from a second thread, or the send would wait for a reader
    // that never runs.
    void serverSends(const std::string& bytes) const { ASSERT_EQ(::send(theirs, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size()); }
    void serverCloses() {
        ::close(theirs);
        // Keeps the destructor from closing the same number again, which may belong to another
        // socket by then.
        theirs = -1;
    }
    // What the client sent, within a short wait.
    std::string serverReceives() const {
        std::string got;
        char buffer[8192];
        pollfd p{theirs, POLLIN, 0};
        // Ends at 200 ms of silence or at the client's close, so an empty result means that
        // nothing arrived in that time.
        while (::poll(&p, 1, 200) > 0) {
            ssize_t n = ::recv(theirs, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    std::unique_ptr<Control> control() { return std::make_unique<Control>(std::make_unique<SocketStream>(ours, 5)); }
};

// One exchange: the bytes the server sends, whether it then closes, and whether the caller told
// readReply to expect a close. That last flag turns an empty, closed connection from 421 with
// result 4 into 221 with result 0.
struct ReplyCase {
    const char* what;
    std::string bytes;
    bool closeAfter;
    bool expectClose;
    int result, code;
    std::string line;
};

}  // namespace

// A code followed by a hyphen opens a reply that ends at a line with the same code and a blank:
// inside 211- the line "200 not yet" is passed over until "211 End". The result is the first digit
// of the code, apart from the expected close, which gives 0.
TEST(FtpReply, ReadsRepliesByTheMultiLineRule) {
    const std::string longLine = "200 " + std::string(5000, 'a');
    const ReplyCase cases[] = {
        {"three-line reply", "230-Welcome\r\n230-rules\r\n230 Logged in\r\n", false, false, 2, 230, "230 Logged in"},
        {"an indented line does not end it", "150-Opening\r\n 123-indented\r\n150 done\r\n", false, false, 1, 150, "150 done"},
        {"another code inside does not end it", "211-Features\r\n MDTM\r\n200 not yet\r\n211 End\r\n", false, false, 2, 211, "211 End"},
        {"a bare LF ends a line", "331 password\n", false, false, 3, 331, "331 password"},
        {"closed after QUIT", "", true, true, 0, 221, ""},
        {"closed after any other command", "", true, false, 4, 421, ""},
        {"closed inside a multi-line reply", "230-a\r\n230-b\r\n", true, false, 4, 421, ""},
        {"a line without a code is no reply", "hello there\r\n", false, false, 4, 421, "hello there"},
        {"an overlong line is kept in part", longLine + "\r\n", false, false, 2, 200, longLine.substr(0, kMaxReplyLineKept)},
        {"Telnet options are not part of the line", "\xff\xfd\x01" "200 ok\r\n", false, false, 2, 200, "200 ok"},
        {"an escaped 255 is data", "257 \"a\xff\xff" "b\"\r\n", false, false, 2, 257, "257 \"a\xff" "b\""},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        Pair p;
        auto control = p.control();
        p.serverSends(c.bytes);
        if (c.closeAfter) p.serverCloses();
        Reply r = control->readReply(c.expectClose, nullptr);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.line, c.line);
    }
}

TEST(FtpReply, RefusesTelnetOptionsBothWays) {
    Pair p;
    auto control = p.control();
    // The literal is split before 220 because a hex escape swallows every hex digit that follows
    // it.
    p.serverSends("\xff\xfd\x01\xff\xfb\x03" "220 hi\r\n");  // DO 1, WILL 3
    Reply r = control->readReply(false, nullptr);
    EXPECT_EQ(r.code, 220);
    EXPECT_EQ(p.serverReceives(), std::string("\xff\xfc\x01\xff\xfe\x03"));  // WONT 1, DONT 3
}

// A server that asks again and again, and reads nothing, gets each refusal once: answering
// every request filled the socket and held each reply up for the write's time-out.
TEST(FtpReply, EachTelnetOptionIsRefusedOnceAndRefusalsAreNotAnswered) {
    Pair p;
    // The server's end takes in little, as a server that reads nothing does.
    constexpr int kSmallBuffer = 4096;
    ::setsockopt(p.theirs, SOL_SOCKET, SO_RCVBUF, &kSmallBuffer, sizeof kSmallBuffer);
    auto control = p.control();
    std::string flood;
    // Twelve bytes a round, 1.2 million in total. The WONT and DONT for options 5 and 7 are
    // refusals already and must draw no answer.
    for (int i = 0; i < 100000; ++i) flood += "\xff\xfd\x01\xff\xfb\x03\xff\xfc\x05\xff\xfe\x07";  // DO, WILL, WONT, DONT
    flood += "220 hi\r\n";
    std::thread server([&]() { p.serverSends(flood); });
    auto start = std::chrono::steady_clock::now();
    Reply r = control->readReply(false, nullptr);
    server.join();
    EXPECT_LT(kwtest::secondsSince(start), 2.0);
    EXPECT_EQ(r.code, 220);
    const std::string answered = p.serverReceives();
    // Compared as a truth value so that a failure prints the length rather than a long run of raw
    // bytes.
    EXPECT_TRUE(answered == std::string("\xff\xfc\x01\xff\xfe\x03")) << answered.size() << " bytes answered";
}

TEST(FtpReply, AnAbandonedReadIsNoSuccessAndSpoilsTheConnection) {
    Pair p;
    auto control = p.control();
    p.serverSends("250 fine\r\n");
    // A status of 0 makes the read give up although a complete reply is waiting. That reply would
    // be taken for the answer to the next command, hence the unusable connection.
    std::atomic<int> status{0};
    Reply r = control->readReply(false, &status);
    EXPECT_TRUE(r.abandoned);
    EXPECT_FALSE(r.completed());
    EXPECT_FALSE(r.positive());
    EXPECT_TRUE(control->unusable());
}

TEST(FtpReply, AReplyOfEndlessLinesIsGivenUp) {
    Pair p;
    auto control = p.control();
    std::string flood;
    // No line here ends the reply, so just the limit on lines can. The lines left unread are why
    // the connection must count as unusable afterwards.
    for (int i = 0; i < kMaxReplyLines + 5; ++i) flood += "211-line\r\n";
    std::thread sender([&]() { p.serverSends(flood); });
    Reply r = control->readReply(false, nullptr);
    sender.join();
    EXPECT_EQ(r.result, 4);
    EXPECT_EQ(r.code, kCodeConnectionLost);
    EXPECT_TRUE(control->unusable());
}

// "STOR " is 5 bytes, so kMaxCommandLength - 5 filler bytes reach the limit exactly and one more
// passes it. The NUL case gives its length, 8, because a string built from the bare literal would
// stop at the NUL.
TEST(FtpControl, RefusesArgumentsThatWouldMakeASecondCommand) {
    struct Case {
        const char* what;
        std::string command;
        bool refused;
    } cases[] = {
        {"carriage return", "CWD a\rDELE b", true},
        {"line feed", "RETR a\nDELE b", true},
        {"NUL", std::string("USER a\0b", 8), true},
        {"the longest command", "STOR " + std::string(kMaxCommandLength - 5, 'x'), false},
        {"one byte longer: refused, never cut", "STOR " + std::string(kMaxCommandLength - 4, 'x'), true},
        {"quotes and blanks are plain bytes", "RETR say \"hi\" $(id).txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair p;
        auto control = p.control();
        // A refused command gets no reply here: command() must return by itself, with result 5 and
        // code 0, and nothing may reach the server.
        if (!c.refused) p.serverSends("200 ok\r\n");
        Reply r = control->command(c.command, nullptr);
        std::string sent = p.serverReceives();
        if (c.refused) {
            EXPECT_EQ(r.result, 5);
            EXPECT_EQ(r.code, 0);
            EXPECT_FALSE(refusalFor(c.command).empty());
            EXPECT_EQ(sent, "");
        } else {
            EXPECT_EQ(r.code, 200);
            EXPECT_EQ(sent, c.command + "\r\n");
        }
    }
}

TEST(FtpControl, TracesNeverShowPasswordOrAccount) {
    EXPECT_EQ(traceText("PASS secret"), "PASS");
    EXPECT_EQ(traceText("pass secret"), "PASS");
    EXPECT_EQ(traceText("ACCT money"), "ACCT");
    EXPECT_EQ(traceText("USER bob"), "USER bob");
    EXPECT_EQ(traceText("PASV"), "PASV");
}

TEST(FtpControl, AbortSendsTheTelnetSynch) {
    Pair p;
    // Without SO_OOBINLINE the urgent byte would be kept out of ordinary reads, and the expected
    // sequence, FF F4 (interrupt process) and FF F2 (data mark) before ABOR, would come up one
    // byte short.
    int on = 1;
    ::setsockopt(p.theirs, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
    auto control = p.control();
    control->abort("ABOR", nullptr, false);
    EXPECT_EQ(p.serverReceives(), std::string("\xff\xf4\xff\xf2" "ABOR\r\n"));
}

// Inside the quotes a doubled quote stands for one, a trailing slash goes unless the path is the
// root, and the VMS path is cut at its colon. In "/tmp/x""" the first two closing quotes make one
// character and the third ends the path.
TEST(FtpDirectory, ReadsThePathOfAPwdReply) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"257 \"/home/user1/\" is the current directory", "/home/user1"},
        {"257 \"/\" is the current directory", "/"},
        {"257 \"///\"", "/"},
        {"257 \"DISK$USER:[USER1]\"", "DISK$USER"},
        {"257 \"/a \"\"b\"\" c\" created", "/a \"b\" c"},
        {"257 \"/tmp/x\"\"\"", "/tmp/x\""},
        {"257 no quotes here", std::nullopt},
        {"257 \"one quote", std::nullopt},
    };
    for (const auto& [line, path] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(parsePwdReply(line), path);
    }
}

TEST(FtpData, ReadsPasvRepliesAndRefusesWhatIsNoAddress) {
    auto at = parsePasvReply("227 Entering Passive Mode (10,0,0,5,19,137)");
    ASSERT_TRUE(at);
    EXPECT_EQ(at->address, 0x0A000005u);
    EXPECT_EQ(at->port, 5001);
    for (const char* bad : {"227 Entering Passive Mode 10,0,0,5,19,137", "227 (10,0,0,5,19)", "227 (10,0,0,256,19,137)",
                            "227 (10,0,0,5,19,300)", "227 (10,0,-1,5,19,137)", "227 (a,b,c,d,e,f)", "227 ()"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parsePasvReply(bad));
    }
    HostPort where{0x7F00000Bu, 30001};
    EXPECT_EQ(portArgument(where), "127,0,0,11,117,49");
}
