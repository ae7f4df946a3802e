// The rexec side of a shell connection against a scripted server on loopback, for what the
// real servers cannot be made to do: hang, die in the middle of the probe, or show us the
// request they were sent. Also what a connection document may and may not change.
#include "app/KWAppController.h"
#include "engine/KWFileHandle.h"
#include "platform/UserDefaults.h"
#include "shell/KWRexecFileSystemRep.h"
#include "shell/ShellProtocols.h"
#include "util/StringAdditions.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <optional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The scripted shell puts this after every answer, an empty one included, so a reader can tell
// where an answer stops.
const std::string kPrompt = "\036KW>\036\n";

// Writes bytes the way od -An -tx1 prints them: "/\n" becomes " 2f 0a" and a line end. The loop
// variable is unsigned so that a byte such as 0xE9 gives two digits; sign extended it would print
// as ffffffe9 and be cut to fit buf.
std::string hex(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, " %02x", c);
        out += buf;
    }
    return out + "\n";
}

// Answers the probe's commands the way a Linux host with sh would.
std::string plausibleAnswer(const std::string& command) {
    // Commands piped through od want hex, so they are sorted out first; within each group the
    // first matching text wins, which makes the order of the tests matter.
    if (command.find("od -An -tx1 -v") != std::string::npos) {
        if (command.find("command -v") != std::string::npos) {
            // The 12 is the length of "command -v '", so q stands on the first letter of the
            // program's name, which runs to the closing quote. A search for 'ls' is answered with
            // /usr/bin/ls; in this way every program asked for is found.
            size_t q = command.find("command -v '") + 12;
            return hex("/usr/bin/" + command.substr(q, command.find('\'', q) - q) + "\n");
        }
        if (command.find("PATH=%s") != std::string::npos) return hex("PATH=/usr/bin:/bin\n");
        if (command.find("(cd && pwd)") != std::string::npos) return hex("/home/u\n");
        if (command.find("SHELL") != std::string::npos) return hex("/bin/sh");
        if (command.find("id -Gn") != std::string::npos) return hex("users\n");
        // The text the command would print is ignored: the answer is the single byte 0xE9, outside
        // ASCII.
        if (command.find("printf '%s' '") != std::string::npos) return hex("\xE9");
        if (command.find("df $1") != std::string::npos) return hex("/dev/sda1 1024 100 924 10% /\n");
        if (command.find("mktemp -d") != std::string::npos) return hex("/var/tmp/kw.a1b2c3");
        return "";
    }
    if (command.find("-d /") != std::string::npos)
        return "drwxr-xr-x 2 root root 4096 2021-03-04 05:06:07.000000000 +0000 /\n";
    if (command.find("du -k") != std::string::npos) return "4\t/var/tmp/kw.a1b2c3/dutest\n";
    if (command.find("KWalive") != std::string::npos) return "KWalive\n";
    // Whatever is not recognised still gets a line, so the client is not left with a bare prompt.
    return "0\n";
}

// A rexec server on loopback. `login` says what it does with a request: answer 0 and run the
// scripted shell, or stay silent. The shell ends the session after `commandsBeforeDeath`.
class FakeRexec {
public:
    // Shell: logs in and runs the scripted shell; Silent: never answers the request;
    // Mute: accepts the login, and then its shell never says a word.
    enum class Login { Shell, Silent, Mute };
    // The socket is already listening when the constructor returns, so a test may connect at once
    // without waiting for the thread. The default limit is too high to be reached.
    FakeRexec(Login login, int commandsBeforeDeath = 1 << 30) : login_(login), limit_(commandsBeforeDeath) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, the address asks for port 0: the system picks a free one, and getsockname below
        // reads back which. Tests running side by side therefore do not collide.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 8);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this]() { serve(); });
    }
    ~FakeRexec() {
        // The flag goes up first, then the shutdown wakes a blocked accept4, and the descriptor is
        // closed only once the thread is done with it. The join also waits for a session still
        // reading, which ends when the client closes its side; declare the document after the
        // server so that it is destroyed first.
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port = 0;
    // Counts over all sessions of this server, not per session, and is read by the test while the
    // thread is still counting. Once the limit is passed, a later session dies at its first
    // command.
    std::atomic<int> commands{0};
    // The raw requests, in order.
    std::vector<std::string> requests() {
        // The server thread may be appending, so the caller gets a copy made under the lock.
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        // One session at a time: a second client waits in the backlog until the first has closed.
        while (!stop_) {
            int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            session(c);
            ::close(c);
        }
    }
    void session(int c) {
        std::string buf;
        char chunk[4096];
        // error port, user, password, command: four NUL-terminated fields
        while (std::count(buf.begin(), buf.end(), '\0') < 4) {
            ssize_t n = ::read(c, chunk, sizeof chunk);
            // A client that leaves before its fourth NUL is not recorded as a request.
            if (n <= 0) return;
            buf.append(chunk, static_cast<size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            // Recorded before any answer is sent, so a client that has seen the answer, or given
            // up waiting for it, finds its request here.
            requests_.push_back(buf);
        }
        if (login_ == Login::Mute) {
            // The empty literal still holds its terminating NUL, and that one zero byte is how
            // rexec accepts a login.
            [[maybe_unused]] ssize_t w = ::write(c, "", 1);
        }
        if (login_ != Login::Shell) {
            // Keeps the connection open and discards input until the client hangs up; closing here
            // would look like a lost session instead of a silent one.
            while (!stop_ && ::read(c, chunk, sizeof chunk) > 0) {
            }
            return;
        }
        // The zero byte accepts the login, and the text is what the echo in the request would
        // print. The zero is built separately because a literal that begins with NUL would be read
        // as empty.
        std::string hello = std::string(1, '\0') + "KW-LOGIN-OK\n";
        [[maybe_unused]] ssize_t w = ::write(c, hello.data(), hello.size());
        std::string pending;
        for (;;) {
            size_t nl;
            // A read may bring half a command or several, so the bytes after a line end stay in
            // pending for the next round.
            while ((nl = pending.find('\n')) == std::string::npos) {
                ssize_t n = ::read(c, chunk, sizeof chunk);
                if (n <= 0) return;
                pending.append(chunk, static_cast<size_t>(n));
            }
            std::string command = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            // With a limit of 3, three commands are answered and the fourth is read but gets no
            // reply; with 0 the first one already ends the session. Returning lets serve() close
            // the socket.
            if (++commands > limit_) return;  // the session dies
            std::string answer = plausibleAnswer(command) + kPrompt;
            w = ::write(c, answer.data(), answer.size());
        }
    }
    Login login_;
    int limit_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Waits only briefly for a login, so that tests with a silent server stay short.
class QuickRexec : public KWRexecFileSystemRep {
protected:
    int loginTimeout() const override { return 1; }
};

class ShellSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        KWAppController::initialize();
        kw::registerShellProtocols();
    }
    // A complete set of connection settings that tests then alter. Those that never connect pass
    // port 1 as a mere filler.
    static kw::PLDict connection(int port) {
        kw::PLDict d;
        d.set("RemoteHostName", "127.0.0.1");
        d.set("KWCustomPort", std::to_string(port));
        d.set("Username", "joe");
        d.set("remotePassword", "secret");
        d.set("RemoteShell", "/bin/sh");
        d.set("KWVersion", "Version 2.60");
        return d;
    }
};

// A user default for one test.
class OwnSetting {
public:
    // Writes to the standard defaults shared by the whole process, and the destructor removes the
    // key even when an ASSERT leaves the test early. The key is removed, not put back to an
    // earlier value.
    OwnSetting(std::string key, kw::PLValue value) : key_(std::move(key)) {
        kw::UserDefaults::standard().setObject(key_, std::move(value));
    }
    ~OwnSetting() { kw::UserDefaults::standard().removeObject(key_); }

private:
    std::string key_;
};

TEST_F(ShellSession, TheRequestCarriesTheShellQuoted) {
    struct Case {
        const char* what;
        bool own;  // the user's own setting, else the document's
        const char* shell;
        const char* exec;
    } cases[] = {
        // a document cannot name such a shell: the program's own is started
        {"document", false, "/bin/sh'; touch /tmp/kw-pwned; '", "exec '/bin/sh'"},
        {"user's own", true, "/opt/it's/sh", "exec '/opt/it'\\''s/sh'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With a limit of 0 the shell dies at its first command; only the login request matters
        // here, so the result of loading the directory is not looked at.
        FakeRexec server(FakeRexec::Login::Shell, 0);
        auto doc = std::make_shared<QuickRexec>();
        kw::PLDict d = connection(server.port);
        std::optional<OwnSetting> own;
        if (c.own)
            own.emplace("RemoteShell", c.shell);
        else
            d.set("RemoteShell", c.shell);
        d.set("remotePassword", "\x80pw");  // a password led by 0x80 goes without that byte
        ASSERT_EQ(doc->setUserDict(d), "");
        std::string errors;
        doc->loadHomeDirectory(errors);
        ASSERT_FALSE(server.requests().empty());
        // The length 8 is spelled out because the literal contains NULs: an empty error port,
        // "joe" and "pw", each with its terminator. The whole request is compared, so anything
        // added to the command would show. In the user's path the apostrophe closes the quotes,
        // stands escaped, and opens them again.
        std::string expected = std::string("\0joe\0pw\0", 8) + "echo 'KW-LOGIN-OK'; " + c.exec + std::string(1, '\0');
        EXPECT_EQ(server.requests()[0], expected);
    }
}

TEST_F(ShellSession, ADocumentChoosesNoProgramThatTheUserDoesNot) {
    // What the program would use without the document.
    auto plain = std::make_shared<QuickRexec>();
    ASSERT_EQ(plain->setUserDict(connection(1)), "");
    plain->resetConfigDict();

    kw::PLDict d = connection(1);
    d.set("LSPath", "/bin/sh");
    d.set("LSFlags", kw::PLArray{kw::PLValue("-c touch${IFS}/tmp/x")});
    d.set("UUEncodePath", "/usr/bin/python3");
    d.set("PromptSequence", "$ ");
    d.set("ShellSearchPath", ".:/usr/bin");
    auto doc = std::make_shared<QuickRexec>();
    ASSERT_EQ(doc->setUserDict(d), "");
    doc->resetConfigDict();
    // Compared with a document that sets none of these keys, so the test does not depend on what
    // the program's defaults are.
    for (const char* key : {"LSPath", "LSFlags", "UUEncodePath", "PromptSequence"}) {
        ASSERT_TRUE(plain->configValue(key)) << key;
        ASSERT_TRUE(doc->configValue(key)) << key;
        EXPECT_EQ(*doc->configValue(key), *plain->configValue(key)) << key;
    }
    // The relative entry "." is dropped from ".:/usr/bin" and the absolute one stays.
    EXPECT_EQ(doc->valueForConfigKey("ShellSearchPath"), "/usr/bin");

    // The user's own settings are the user's: taken as they stand, above the document's.
    OwnSetting lsPath("LSPath", "/opt/odd tools/ls");
    OwnSetting searchPath("ShellSearchPath", "/opt/odd tools/bin:/usr/bin");
    // Receives the same dictionary as doc, so a different result can come only from the user's
    // settings above.
    auto mine = std::make_shared<QuickRexec>();
    ASSERT_EQ(mine->setUserDict(d), "");
    mine->resetConfigDict();
    EXPECT_EQ(mine->valueForConfigKey("LSPath"), "/opt/odd tools/ls");
    EXPECT_EQ(mine->valueForConfigKey("ShellSearchPath"), "/opt/odd tools/bin:/usr/bin");
    // The user has not set this key, so the document's value is still refused in favour of the
    // program's own.
    EXPECT_EQ(*mine->configValue("LSFlags"), *plain->configValue("LSFlags"));
}

TEST_F(ShellSession, ADocumentCannotChangeTheCommandsOrTheLocalPrograms) {
    auto doc = std::make_shared<QuickRexec>();
    kw::PLDict d = connection(1);
    kw::PLDict evil;
    evil.set("command_format", "rm -rf ~\n");
    kw::PLDict commands;
    commands.set("initcommand", evil);
    d.set("Commands", commands);
    d.set("LocalCompressUtils", kw::PLArray{kw::PLValue("/tmp/evil"), kw::PLValue("/tmp/evil")});
    d.set("LSFlags", kw::PLArray{kw::PLValue("-la")});  // a setting of the connection: allowed
    ASSERT_EQ(doc->setUserDict(d), "");
    doc->resetConfigDict();
    const kw::PLDict* init = doc->dictForCommand("initcommand");
    ASSERT_TRUE(init);
    EXPECT_EQ(init->string("command_format").find("rm -rf"), std::string::npos);
    const kw::PLValue* local = doc->configValue("LocalCompressUtils");
    ASSERT_TRUE(local && local->isArray());
    EXPECT_NE(local->array()[0].str(), "/tmp/evil");
    const kw::PLValue* flags = doc->configValue("LSFlags");
    ASSERT_TRUE(flags && flags->isArray());
    // A plain flag passes, unlike the "-c touch" value refused in the test before.
    EXPECT_EQ(flags->array()[0].str(), "-la");
}

TEST_F(ShellSession, ASilentServerIsAProtocolErrorQuickly) {
    FakeRexec server(FakeRexec::Login::Silent);
    auto doc = std::make_shared<QuickRexec>();
    ASSERT_EQ(doc->setUserDict(connection(server.port)), "");
    std::string errors;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(doc->loadHomeDirectory(errors), 5);
    // Leaves room above the one-second login timeout, yet would catch a wait repeated several
    // times.
    EXPECT_LT(kwtest::secondsSince(start), 4);
    EXPECT_NE(errors.find("Protocol error, cannot connect to \"127.0.0.1\""), std::string::npos) << errors;
    EXPECT_EQ(server.requests().size(), 1u) << "no second login";
}

TEST_F(ShellSession, AProbeThatLosesItsSessionFailsTheOpening) {
    // How many commands a whole opening sends to this host.
    int total = 0;
    {
        FakeRexec server(FakeRexec::Login::Shell);
        auto doc = std::make_shared<QuickRexec>();
        ASSERT_EQ(doc->setUserDict(connection(server.port)), "");
        std::string errors;
        ASSERT_EQ(doc->loadHomeDirectory(errors), 1) << errors;
        EXPECT_FALSE(doc->lsPath().empty());
        EXPECT_EQ(errors.find("blocksize"), std::string::npos) << errors;
        // Taken from the last column of the scripted df answer.
        EXPECT_EQ(doc->fileSystems(), std::vector<std::string>{"/"});
        total = server.commands;
    }
    // Without this, a very short opening would leave the loop below with nothing to try and the
    // test would pass.
    ASSERT_GT(total, 20);
    // Death stays below the total, so the limit is always hit during the opening. With a total of
    // 25 the sessions would die after 1, 4, 7 and so on up to 22 commands.
    for (int death = 1; death < total; death += 3) {
        SCOPED_TRACE("the session dies after " + std::to_string(death) + " commands");
        FakeRexec server(FakeRexec::Login::Shell, death);
        auto doc = std::make_shared<QuickRexec>();
        ASSERT_EQ(doc->setUserDict(connection(server.port)), "");
        std::string errors;
        int result = doc->loadHomeDirectory(errors);
        EXPECT_EQ(result, 5) << errors;
        EXPECT_FALSE(errors.empty());
    }
}

TEST_F(ShellSession, AnAbortReachesALoginInProgress) {
    class Patient : public KWRexecFileSystemRep {
    protected:
        // Far longer than the three seconds allowed below, so only the abort can end the wait in
        // time.
        int loginTimeout() const override { return 30; }
    };
    // Waiting for the login's answer, and waiting for the shell once logged in.
    for (auto login : {FakeRexec::Login::Silent, FakeRexec::Login::Mute}) {
        FakeRexec server(login);
        auto doc = std::make_shared<Patient>();
        ASSERT_EQ(doc->setUserDict(connection(server.port)), "");
        std::thread aborter([&]() {
            // Gives the main thread time to get into its wait before the abort comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            doc->deallocateHandle();
        });
        std::string errors;
        auto start = std::chrono::steady_clock::now();
        // An abort is told apart from a protocol error, which gives 5.
        EXPECT_EQ(doc->loadHomeDirectory(errors), 4);
        EXPECT_LT(kwtest::secondsSince(start), 3);
        EXPECT_EQ(errors, "Connection Aborted!");
        // The thread uses doc by reference, so it must end before doc leaves scope. Only EXPECTs
        // stand between its start and this join: an early return would destroy a running thread
        // and terminate the program.
        aborter.join();
    }
}

// A new session learns whether the shell echoes while the connection's other sessions run
// commands that read the answer.
TEST_F(ShellSession, ASessionOpensWhileAnotherRunsCommands) {
    FakeRexec server(FakeRexec::Login::Shell);
    auto doc = std::make_shared<QuickRexec>();
    ASSERT_EQ(doc->setUserDict(connection(server.port)), "");
    doc->resetConfigDict();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    KWFileHandle running(pair[0], pair[0]);
    // Plays the shell of the session already running: each read is answered with the same line and
    // prompt, until the other end closes.
    std::thread shell([far = pair[1]]() {
        char chunk[4096];
        const std::string answer = "KWalive\n" + kPrompt;
        while (::read(far, chunk, sizeof chunk) > 0) {
            if (::write(far, answer.data(), answer.size()) < 0) return;
        }
    });
    std::atomic<bool> opening{true};
    std::thread opener([&]() {
        for (int i = 0; i < 10; ++i) {
            std::string errors;
            auto session = doc->newHandle(errors);
            EXPECT_TRUE(session) << errors;
            // The server takes one client at a time, so each session has to be closed before the
            // next can log in.
            if (session) session->shutdownConnection();
        }
        // Reached even when a session fails, because the loop uses EXPECT and no early return;
        // otherwise the main thread would go on forever.
        opening = false;
    });
    int commands = 0;
    while (opening) {
        // Each command must get its own answer back while the other session is being set up in the
        // same document.
        EXPECT_EQ(doc->testHandle(running), 1);
        ++commands;
    }
    opener.join();
    // Closing this end makes the shell's read return, so it has to come before the join; the far
    // descriptor is closed once that thread no longer uses it.
    running.closeFile();
    shell.join();
    ::close(pair[1]);
    // Proves that the two really overlapped, since the loop could end before its first command.
    EXPECT_GT(commands, 0);
}

}  // namespace
