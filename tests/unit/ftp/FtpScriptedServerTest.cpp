// The FTP client against a scripted server, for what no real server does: other hosts named
// in PASV replies, strangers on the active data port, a 426 in the middle of a transfer,
// replies cut off, listings cut short, servers that never answer, odd listings for the probe.
#include "ScriptedFtpServer.h"
#include "TestSupport.h"

#include "ftp/FtpDirectory.h"
#include "local/KWLocalFileSystemRep.h"
#include "ftp/FtpLogin.h"
#include "ftp/FtpTransfer.h"
#include "ftp/KWFTPFileHandle.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "ftp/KWFTPOperation.h"
#include "model/KWEncodings.h"
#include "model/KWOpCode.h"
#include "platform/FileManager.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace kw::ftp;
using kwtest::ScriptedFtpServer;

namespace {

// Takes both addresses from the control connection itself, so the route knows which peer the data
// connections belong to without asking the server.
std::unique_ptr<DirectRoute> routeOf(Control& c) {
    return std::make_unique<DirectRoute>(c.localAddress(), c.localLength(), c.peerAddress(), c.peerLength(), 5, nullptr);
}

// A control connection to the scripted server with the data route and context it takes.
struct Client {
    std::unique_ptr<Control> control;
    std::unique_ptr<DirectRoute> route;
    std::optional<TransferContext> context;
    explicit Client(uint16_t port, bool passive = true) : control(kwtest::connectToScripted(port)) {
        // After a failed connect the route and context stay empty, and t() would dereference an
        // empty optional. That is why the tests assert client.control before they call t().
        if (!control) return;
        route = routeOf(*control);
        context.emplace(TransferContext{*control, *route, passive, nullptr});
    }
    TransferContext& t() { return *context; }
};

// Sets a process-wide default for the length of a scope. The destructor removes the key and does
// not bring back an earlier value, so it suits keys that nothing else has set.
class ScopedDefault {
public:
    ScopedDefault(const std::string& key, const std::string& value) : key_(key) { kw::UserDefaults::standard().setObject(key, value); }
    ~ScopedDefault() { kw::UserDefaults::standard().removeObject(key_); }

private:
    std::string key_;
};

// A total line of 9 bytes, a directory and a file. Its first 20 or 30 bytes, as some tests send
// them, therefore stop inside the directory's line.
const std::string kUnixListing =
    "total 8\r\n"
    "drwxr-xr-x   2 user1  staff   4096 Mar 14 10:30 sub\r\n"
    "-rw-r--r--   1 user1  staff   1234 Mar 14 10:30 notes.txt\r\n";

// Gives each test a scripted server of its own, so the recorded commands and the connection count
// start empty. The delays and time-outs are shortened to keep tests of retries and silent servers
// quick.
class FtpScripted : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings and logs of this process go to a directory of its own.
        static kwtest::PrivateHome home;
        KWFTPFileSystemRep::setGreetingRetryDelay(0.05);
        KWFTPOperation::setListingRetryDelay(0.05);
        setAcceptTimeout(2);
        setAbortDrainTimeout(1);
    }
    // The delays and time-outs are not held by one object but outlast the test, so the long values
    // are put back here for whatever runs next in the process.
    void TearDown() override {
        KWFTPFileSystemRep::setGreetingRetryDelay(2.0);
        KWFTPOperation::setListingRetryDelay(3.0);
        setAcceptTimeout(30);
        setAbortDrainTimeout(5);
    }

    // Makes a connection document for user1 at the fixture's server, or at another scripted server
    // when one is passed. It is not connected yet: newHandle or an operation does that. The limit
    // of two connections is set here, unlike in the probe test, which leaves the limits out.
    std::shared_ptr<KWFTPFileSystemRep> document(bool passive = true, const std::string& host = "127.0.0.1",
                                                 const ScriptedFtpServer* at = nullptr) {
        auto doc = std::make_shared<KWFTPFileSystemRep>();
        kw::PLDict d;
        d.set("RemoteHostName", host);
        d.set("KWCustomPort", std::to_string((at ? *at : server).port()));
        d.set("Username", "user1");
        d.set("remotePassword", "secret");
        d.set("FTPPassiveConnection", passive ? "YES" : "NO");
        d.set("KWMaxConnections", "2");
        d.set("KWMaxPersistentConnections", "2");
        // EXPECT and not ASSERT, because an ASSERT can return only from a function without a
        // result. An empty string means the settings were accepted.
        EXPECT_EQ(doc->setUserDict(d), "");
        return doc;
    }

    ScriptedFtpServer server;
};

}  // namespace

// ---- Directories ---------------------------------------------------------------------------

TEST_F(FtpScripted, SteppingSendsEveryComponentOnceOneWasChanged) {
    // A server whose root is not where "CWD /" leaves it: the current path shares the first
    // and last components with the target, but not the middle one.
    server.on("PWD", [](ScriptedFtpServer::Session& s, const std::string&) { s.reply("257 \"/a/x/c\""); });
    auto control = kwtest::connectToScripted(server.port());
    ASSERT_TRUE(control);
    Reply r = changeDirectory(*control, "/a/b/c", true, '/', nullptr);
    EXPECT_TRUE(r.completed());
    // PWD says /a/x/c. The a matches and is not sent; b differs from x and is. The c has to follow
    // although the last components are equal, because it now lies under another parent.
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"CWD /", "PWD", "CWD b", "CWD c"}));
}

TEST_F(FtpScripted, SteppingFromTheRootAndWithoutStepping) {
    server.on("PWD", [](ScriptedFtpServer::Session& s, const std::string&) { s.reply("257 \"/\""); });
    auto control = kwtest::connectToScripted(server.port());
    ASSERT_TRUE(control);
    changeDirectory(*control, "/a/b", true, '/', nullptr);
    changeDirectory(*control, "/a/b", false, '/', nullptr);
    // The list holds both calls: with stepping, the four commands up to "CWD b"; without it, the
    // whole path in the single "CWD /a/b".
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"CWD /", "PWD", "CWD a", "CWD b", "CWD /a/b"}));
}

TEST_F(FtpScripted, AHomeThatIsNoUnixPathTurnsSteppingOn) {
    int pwd = 0;
    // The two PWD answers differ. The first is cut at its colon to DISK$USER, which is tried with
    // CWD, and the second PWD then shows another directory. The home stays DISK$USER, with
    // stepping turned on.
    server.on("PWD", [&pwd](ScriptedFtpServer::Session& s, const std::string&) {
        s.reply(++pwd == 1 ? "257 \"DISK$USER:[USER1]\"" : "257 \"DISK$USER:[USER1.HOME]\"");
    });
    auto control = kwtest::connectToScripted(server.port());
    ASSERT_TRUE(control);
    auto home = findHomeDirectory(*control, nullptr);
    ASSERT_TRUE(home);
    EXPECT_TRUE(home->needsStepping);
    EXPECT_EQ(home->path, "DISK$USER");
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"PWD", "CWD DISK$USER", "PWD"}));
}

// ---- Login ---------------------------------------------------------------------------------

TEST_F(FtpScripted, LoginWithAccountAndThroughAFirewall) {
    server.on("PASS", [](ScriptedFtpServer::Session& s, const std::string&) { s.reply("332 account please"); });
    server.on("ACCT", [](ScriptedFtpServer::Session& s, const std::string&) { s.reply("230 in"); });
    auto control = kwtest::connectToScripted(server.port());
    ASSERT_TRUE(control);
    std::string error;
    // User, password, account and the real server. The last is appended to the user name after an
    // @, port included, as a firewall expects it. The account is sent because PASS was answered
    // with 332, and a NOOP closes the login.
    LoginInfo info{"bob", "pw", "acc", "ftp.example.invalid:2121"};
    EXPECT_EQ(login(*control, info, error, nullptr), LoggedIn);
    EXPECT_EQ(server.commands(),
              (std::vector<std::string>{"USER bob@ftp.example.invalid:2121", "PASS pw", "ACCT acc", "NOOP"}));
}

TEST_F(FtpScripted, ARefusedLoginSaysWhy) {
    server.on("PASS", [](ScriptedFtpServer::Session& s, const std::string&) { s.reply("530 Login incorrect."); });
    auto doc = document();
    std::string errors;
    EXPECT_FALSE(doc->newHandle(errors));
    // The server's line comes through whole, code included, so that a person sees the reason as
    // the server gave it.
    EXPECT_EQ(errors, "530 Login incorrect.");
}

TEST_F(FtpScripted, TheFirewallLoginConnectsToTheProxyHost) {
    // The server's name does not resolve here: only the proxy must be reachable.
    ScopedDefault on("KWUseFirewallToolkit", "YES");
    ScopedDefault host("KWFTPProxyServer", "127.0.0.1");
    ScopedDefault port("KWDefaultFTPFirewallPort", std::to_string(server.port()));
    auto doc = std::make_shared<KWFTPFileSystemRep>();
    kw::PLDict d;
    // No port is set for the server, so the user name later ends in the bare host. The port
    // connected to comes from the firewall default above.
    d.set("RemoteHostName", "ftp.example.invalid");
    d.set("Username", "user1");
    d.set("remotePassword", "secret");
    ASSERT_EQ(doc->setUserDict(d), "");
    std::string errors;
    auto handle = doc->newHandle(errors);
    ASSERT_TRUE(handle) << errors;
    // The proxy knows no TLS: after its refusal the login is the plain firewall login.
    auto commands = server.commands();
    // The first USER command is searched for instead of comparing the whole list, since the
    // refused TLS request comes ahead of it.
    auto user = std::find_if(commands.begin(), commands.end(), [](const std::string& c) { return c.rfind("USER ", 0) == 0; });
    ASSERT_NE(user, commands.end());
    EXPECT_EQ(*user, "USER user1@ftp.example.invalid");
}

TEST_F(FtpScripted, AFullServerIsTriedThreeTimesMore) {
    server.setGreeting([](ScriptedFtpServer::Session& s) {
        s.reply("421 Too many users");
        s.close();
    });
    auto doc = document();
    std::string errors;
    EXPECT_FALSE(doc->newHandle(errors));
    // The first attempt and three more make four connections. The fixture's retry delay of 0.05 s
    // keeps the waits between them short.
    EXPECT_EQ(server.connections(), 4);
    EXPECT_EQ(errors, "421 Too many users");
}

TEST_F(FtpScripted, AServerThatFreesUpIsLoggedInto) {
    // Atomic because the greeting runs on the server's side while this thread waits in newHandle.
    // The first connection gets 421 and the second 220, hence two connections below.
    std::atomic<int> n{0};
    server.setGreeting([&n](ScriptedFtpServer::Session& s) {
        if (++n == 1) {
            s.reply("421 Too many users");
            s.close();
        } else {
            s.reply("220 welcome");
        }
    });
    auto doc = document();
    std::string errors;
    EXPECT_TRUE(doc->newHandle(errors)) << errors;
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(FtpScripted, AConnectionClosedInTheMiddleOfAReplyFailsAtOnce) {
    server.setGreeting([](ScriptedFtpServer::Session& s) {
        s.send("220-first line\r\n220-second li");
        s.close();
    });
    auto doc = document();
    std::string errors;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(doc->newHandle(errors));
    EXPECT_LT(kwtest::secondsSince(start), 4.0);
    // The reply reader reports 421 for a lost connection as well, but a reply that breaks off must
    // not be retried like a full server's: one connection here, four there.
    EXPECT_EQ(server.connections(), 1);
}

// ---- Data connections ----------------------------------------------------------------------

TEST_F(FtpScripted, PassiveDataGoesToTheControlPeerWhateverTheReplyNames) {
    // Nothing listens on 127.0.0.99: a client that believed the reply would fail.
    server.on("PASV", [](ScriptedFtpServer::Session& s, const std::string&) { s.reply(s.pasv("127,0,0,99")); });
    server.setListing(kUnixListing);
    Client client(server.port());
    ASSERT_TRUE(client.control);
    TransferContext& t = client.t();
    std::string data, error;
    EXPECT_EQ(retrieveListing(t, "LIST", data, error), TransferDone) << error;
    EXPECT_EQ(data, kUnixListing);
}

TEST_F(FtpScripted, PasvNumbersThatAreNoBytesAreRefused) {
    server.on("PASV", [](ScriptedFtpServer::Session& s, const std::string&) {
        // 300 does not fit in a byte. The reply has to be refused as it stands, with an error that
        // names PASV, rather than turned into some other port.
        s.reply("227 Entering Passive Mode (127,0,0,1,300,21)");
    });
    Client client(server.port());
    ASSERT_TRUE(client.control);
    TransferContext& t = client.t();
    std::string data, error;
    EXPECT_EQ(retrieveListing(t, "LIST", data, error), TransferFailed);
    EXPECT_NE(error.find("Cannot parse PASV response"), std::string::npos);
}

TEST_F(FtpScripted, ActiveDataIsTakenOnlyFromTheServer) {
    server.setListing(kUnixListing);
    server.on("LIST", [](ScriptedFtpServer::Session& s, const std::string&) {
        s.reply("150 here it comes");
        // A stranger first: it must be turned away, and the server's own connection taken.
        ScriptedFtpServer::Session stranger = s;
        // The stranger's line is a well-formed entry, so if its connection were taken the listing
        // would differ from kUnixListing. Whether its connect succeeds does not matter, since the
        // client may turn it away at any moment.
        if (stranger.openData("127.0.0.98")) stranger.sendData("-rw-r--r-- 1 evil evil 6 Mar 14 10:30 evil\r\n");
        stranger.closeData();
        if (!s.openData()) return s.reply("425 no connection");
        s.sendData(kUnixListing);
        s.closeData();
        s.reply("226 done");
    });
    // False selects active mode: the client listens and the server connects to it, which is the
    // one direction in which a stranger can come first.
    Client client(server.port(), false);
    ASSERT_TRUE(client.control);
    TransferContext& t = client.t();
    std::string data, error;
    EXPECT_EQ(retrieveListing(t, "LIST", data, error), TransferDone) << error;
    EXPECT_EQ(data, kUnixListing);
}

TEST_F(FtpScripted, AnActiveConnectionThatNeverComesEndsInTime) {
    server.on("LIST", [](ScriptedFtpServer::Session& s, const std::string&) { s.reply("150 here it comes"); });
    Client client(server.port(), false);
    ASSERT_TRUE(client.control);
    TransferContext& t = client.t();
    std::string data, error;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(retrieveListing(t, "LIST", data, error), TransferFailed);
    // The fixture's accept time-out of 2 s ends the wait. With the 30 s that TearDown puts back,
    // this bound could not hold.
    EXPECT_LT(kwtest::secondsSince(start), 10.0);
    EXPECT_NE(error.find("did not connect"), std::string::npos) << error;
}

// ---- Transfers -----------------------------------------------------------------------------

TEST_F(FtpScripted, ListingsCountOnlyWhenWholeAndAnswered2xx) {
    struct Case {
        const char* what;
        // Plays the server's whole answer to LIST: the first reply, the data connection and the
        // final reply, or as much of it as the case allows.
        std::function<void(ScriptedFtpServer::Session&)> list;
        TransferResult result;
    } cases[] = {
        {"226", [](auto& s) { s.reply("150 ok"); s.openData(); s.sendData(kUnixListing); s.closeData(); s.reply("226 done"); },
         TransferDone},
        {"250 counts as well", [](auto& s) { s.reply("150 ok"); s.openData(); s.sendData(kUnixListing); s.closeData(); s.reply("250 done"); },
         TransferDone},
        {"cut short with 426", [](auto& s) { s.reply("150 ok"); s.openData(); s.sendData(kUnixListing.substr(0, 20)); s.closeData(); s.reply("426 aborted"); },
         TransferFailed},
        {"the connection closed before the final reply", [](auto& s) { s.reply("150 ok"); s.openData(); s.sendData(kUnixListing); s.closeData(); s.send("22"); s.close(); },
         TransferFailed},
        {"denied", [](auto& s) { s.reply("550 Permission denied"); }, TransferDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the handler of the case before. The client is new for each case as well,
        // because one of the cases closes the control connection.
        server.on("LIST", [&c](ScriptedFtpServer::Session& s, const std::string&) { c.list(s); });
        Client client(server.port());
        ASSERT_TRUE(client.control);
        TransferContext& t = client.t();
        std::string data, error;
        // Two things must come together: the data connection has ended and a complete 2xx reply
        // has arrived. The case that closes early sends the full listing and still fails, since
        // "22" is no reply.
        EXPECT_EQ(retrieveListing(t, "LIST", data, error), c.result) << error;
    }
}

// A listing past its ceiling is not held: the rest is aborted, nothing of it is kept, and
// the connection stays in step.
TEST_F(FtpScripted, AListingPastItsCeilingIsAbortedAndTheConnectionGoesOn) {
    // 65536 bytes, the number the error text must name. The listing is grown past four times that,
    // so the ceiling is reached long before the server has finished.
    constexpr size_t kCeiling = 64 * 1024;
    std::string listing;
    while (listing.size() <= 4 * kCeiling) listing += kUnixListing;
    server.setListing(listing);
    Client client(server.port());
    ASSERT_TRUE(client.control);
    TransferContext& t = client.t();
    std::string data, error;
    EXPECT_EQ(retrieveListing(t, "LIST", data, error, kCeiling), TransferTooLarge);
    EXPECT_TRUE(data.empty());
    EXPECT_NE(error.find("the listing is longer than 65536 bytes"), std::string::npos) << error;
    EXPECT_FALSE(client.control->unusable());
    // Shows that no reply of the aborted listing is left over: one would be read here in place of
    // the NOOP's 200.
    EXPECT_EQ(client.control->command("NOOP", nullptr).code, 200);
    // At the ceiling it is taken whole.
    server.setListing(listing.substr(0, kCeiling));
    EXPECT_EQ(retrieveListing(t, "LIST", data, error, kCeiling), TransferDone) << error;
    // The ceiling is inclusive: exactly 65536 bytes are accepted, although the cut may fall inside
    // a line.
    EXPECT_EQ(data.size(), kCeiling);
}

TEST_F(FtpScripted, A426InTheMiddleOfADownloadFailsIt) {
    const std::string contents(200000, 'x');
    server.on("RETR", [&contents](ScriptedFtpServer::Session& s, const std::string&) {
        s.reply("150 ok");
        s.openData();
        // 70000 of 200000 bytes. No expected size is set on the transfer, so it is the 426 that
        // has to fail it and not a comparison of lengths.
        s.sendData(contents.substr(0, 70000));
        s.closeData();
        s.reply("426 Connection closed; transfer aborted.");
    });
    Client client(server.port());
    ASSERT_TRUE(client.control);
    TransferContext& t = client.t();
    kwtest::TempDir dir;
    FileTransfer file;
    file.name = "big";
    int fd = -1;
    std::string error;
    // retrieveFile calls this when it needs the local file and gives the descriptor back through
    // fd. The test closes it, if it was opened, even after a failure.
    auto open = [&](std::string&) { return ::open(dir.file("big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600); };
    EXPECT_EQ(retrieveFile(t, file, open, fd, error), TransferFailed);
    if (fd >= 0) ::close(fd);
    EXPECT_NE(error.find("426"), std::string::npos) << error;
}

TEST_F(FtpScripted, ADownloadShorterThanItsSizeFailsIt) {
    server.on("RETR", [](ScriptedFtpServer::Session& s, const std::string&) {
        s.reply("150 ok");
        s.openData();
        s.sendData("short");
        s.closeData();
        s.reply("226 done");
    });
    Client client(server.port());
    ASSERT_TRUE(client.control);
    TransferContext& t = client.t();
    kwtest::TempDir dir;
    FileTransfer file;
    file.name = "f";
    // Five bytes arrive against 100 expected. The server's 226 calls the transfer complete, so the
    // comparison of sizes is what must catch this.
    file.expectedSize = 100;
    int fd = -1;
    std::string error;
    auto open = [&](std::string&) { return ::open(dir.file("f").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600); };
    EXPECT_EQ(retrieveFile(t, file, open, fd, error), TransferFailed);
    if (fd >= 0) ::close(fd);
}

TEST_F(FtpScripted, AFailedRetrLeavesTheLocalFileAlone) {
    server.on("RETR", [](ScriptedFtpServer::Session& s, const std::string&) { s.reply("550 No such file"); });
    Client client(server.port());
    ASSERT_TRUE(client.control);
    TransferContext& t = client.t();
    bool opened = false;
    FileTransfer file;
    file.name = "f";
    int fd = -1;
    std::string error;
    // The opener may run only once the server has accepted RETR. An earlier call would truncate or
    // create a local file for a download that never starts; here it just records that it was
    // called.
    EXPECT_EQ(retrieveFile(t, file, [&](std::string&) { opened = true; return -1; }, fd, error), TransferFailed);
    EXPECT_FALSE(opened);
}

TEST_F(FtpScripted, AnAbortThatIsNeverAnsweredGivesTheConnectionUp) {
    // An empty handler leaves ABOR unanswered. The fixture's drain time-out of 1 s ends the wait,
    // and since a late reply could still come, the connection must not be used again.
    server.on("ABOR", [](ScriptedFtpServer::Session&, const std::string&) {});
    auto control = kwtest::connectToScripted(server.port());
    ASSERT_TRUE(control);
    auto start = std::chrono::steady_clock::now();
    abortTransfer(*control);
    EXPECT_TRUE(control->unusable());
    EXPECT_LT(kwtest::secondsSince(start), 5.0);
}

TEST_F(FtpScripted, AnAnsweredAbortKeepsTheConnection) {
    server.on("ABOR", [](ScriptedFtpServer::Session& s, const std::string&) {
        s.reply("426 Transfer aborted");
        s.reply("226 Abort successful");
    });
    auto control = kwtest::connectToScripted(server.port());
    ASSERT_TRUE(control);
    abortTransfer(*control);
    EXPECT_FALSE(control->unusable());
    // An abort draws two replies, 426 for the transfer and 226 for the abort itself. Had just the
    // first been read, the NOOP would get the 226 and not 200.
    EXPECT_EQ(control->command("NOOP", nullptr).code, 200);
}

// ---- Operations ----------------------------------------------------------------------------

TEST_F(FtpScripted, AListingThatKeepsFailingIsRetriedThenFailsWithItsText) {
    server.on("LIST", [](ScriptedFtpServer::Session& s, const std::string&) {
        s.reply("150 ok");
        s.openData();
        s.closeData();
        s.reply("451 Local error in processing");
    });
    auto doc = document();
    // Set by hand because no probe has run on this document to find the command.
    doc->setDirCommand("LIST");
    auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", doc.get());
    op->setSrcDir("/home/user1");
    KWData result;
    // Result 2 is the failure, and the result data then holds the error text where a listing would
    // otherwise be.
    EXPECT_EQ(op->executeThreadCommand("", KWOpLoadDirectory, result), 2);
    ASSERT_TRUE(result);
    EXPECT_NE(result->find("451 Local error"), std::string::npos) << *result;
    // The listing is tried three times, each on a connection of its own, before the failure is
    // reported.
    EXPECT_EQ(server.connections(), 3);
}

TEST_F(FtpScripted, AConnectionLeftOutOfStepIsNotPooled) {
    // The listing's final reply never comes: the connection must not be lent again.
    server.on("LIST", [](ScriptedFtpServer::Session& s, const std::string&) {
        s.reply("150 ok");
        s.openData();
        s.sendData(kUnixListing.substr(0, 30));
        s.closeData();
        // The hyphen opens a multi-line reply that the close then cuts off, so the listing has no
        // final reply.
        s.send("226-still going\r\n");
        s.close();
    });
    auto doc = document();
    doc->setDirCommand("LIST");
    auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", doc.get());
    op->setSrcDir("/home/user1");
    KWData result;
    op->executeThreadCommand("", KWOpLoadDirectory, result);
    EXPECT_EQ(doc->pooledHandleCount(), 0u);
}

// ---- The probe -----------------------------------------------------------------------------

namespace {
// One server as the probe sees it, and what must be found out about it. The listings are keyed by
// the complete command; a command without a key gets an empty listing. An empty greeting stands
// for "220 hello". When an error is given, style, command and width are not compared.
struct ProbeCase {
    const char* what;
    std::string syst;
    std::map<std::string, std::string> listings;  // by command
    std::string greeting;
    int style;
    std::string command;
    int ownerWidth;
    std::string error;
};
}  // namespace

TEST_F(FtpScripted, TheProbeFindsStyleCommandAndOwnerWidth) {
    // A line with a symbolic link, used to weigh the commands against each other. In the case with
    // links in all three, the counts are 3, 1 and 1: the second command wins the tie by coming
    // first, and its own total line makes the style 2.
    const std::string links = "lrwxrwxrwx   1 u  g  4 Mar 14 10:30 l -> x\r\n";
    // The owner column is "user1" and two blanks, 7 characters, which is the width expected when
    // every entry line is this one. The chosen listing that mixes it with the shorter owner of the
    // link line expects 0.
    const std::string plain = "-rw-r--r--   1 user1  staff   1234 Mar 14 10:30 notes.txt\r\n";
    const ProbeCase cases[] = {
        {"UNIX with a total line and no links", "215 UNIX Type: L8", {{"LIST -FClaLg", "total 4\r\n" + plain + plain}}, "", 2,
         "LIST -FClaLg", 7, ""},
        {"UNIX without a total line", "215 UNIX Type: L8", {{"LIST -FClaLg", plain + plain}}, "", 3, "LIST -FClaLg", 7, ""},
        {"links in all three: the first with the fewest, its own total flag", "215 UNIX Type: L8",
         {{"LIST -FClaLg", plain + plain + links + links + links}, {"LIST -FClaL", "total 1\r\n" + plain + links},
          {"LIST", plain + plain + links}},
         "", 2, "LIST -FClaL", 0, ""},
        {"DOS", "215 Windows_NT", {{"LIST -FClaLg", "01-12-98  10:30PM       <DIR>          pub\r\n"}}, "", 1, "LIST -FClaLg", 0, ""},
        {"VMS", "215 VMS", {{"LIST -FClaLg", "\r\nDISK$USER:[USER1]\r\n\r\nA.DIR;1  1/3  12-JAN-1998 10:30  [USER1] (RWE,RWE,RE,)\r\n"}},
         "", 5, "LIST -FClaLg", 0, ""},
        {"Mac OS, WebTen", "215 MACOS WebTen", {}, "220 WebTen server ready", 9, "LIST", 0, ""},
        {"Mac OS, NetPresenz", "215 MACOS NetPresenz", {}, "", 8, "LIST", 0, ""},
        {"Mac OS", "215 MACOS Peter's Server", {}, "", 7, "LIST", 0, ""},
        {"SYST refused", "500 SYST not understood", {}, "", 0, "", 0, "Failed to determine system type"},
        {"no listing at all", "215 UNIX Type: L8", {{"LIST -FClaLg", ""}, {"LIST -FClaL", "\n"}, {"LIST", ""}}, "", 0, "", 0,
         "Could not read directory listing from 127.0.0.1, connection failed"},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A server for each case, apart from the fixture's, because greeting, SYST and LIST
        // answers differ and nothing may carry over from the case before.
        ScriptedFtpServer probe;
        std::string greeting = c.greeting.empty() ? "220 hello" : c.greeting;
        probe.setGreeting([greeting](ScriptedFtpServer::Session& s) { s.reply(greeting); });
        probe.on("SYST", [&c](ScriptedFtpServer::Session& s, const std::string&) { s.reply(c.syst); });
        probe.on("LIST", [&c](ScriptedFtpServer::Session& s, const std::string& argument) {
            // Puts the command back together as the table spells it; a bare LIST must not end in a
            // blank or its key would not be found.
            std::string command = argument.empty() ? "LIST" : "LIST " + argument;
            auto it = c.listings.find(command);
            s.reply("150 ok");
            s.openData();
            // A command missing from the table still gets a proper transfer, with no data and a
            // 226. The probe has to see that as an empty listing and not as a refused command.
            s.sendData(it == c.listings.end() ? std::string() : it->second);
            s.closeData();
            s.reply("226 done");
        });
        auto doc = std::make_shared<KWFTPFileSystemRep>();
        kw::PLDict d;
        d.set("RemoteHostName", "127.0.0.1");
        d.set("KWCustomPort", std::to_string(probe.port()));
        d.set("Username", "user1");
        d.set("remotePassword", "secret");
        ASSERT_EQ(doc->setUserDict(d), "");
        // Taken before the probe, to show afterwards that it lowered the number of persistent
        // connections but not this limit.
        const int maxBefore = doc->maxConnections();
        std::string errors;
        int r = doc->loadHomeDirectory(errors);
        if (!c.error.empty()) {
            EXPECT_EQ(r, 5);
            // Only the beginning is compared, so the text may go on with further detail.
            EXPECT_EQ(errors.substr(0, c.error.size()), c.error);
            continue;
        }
        EXPECT_EQ(r, 1) << errors;
        EXPECT_EQ(doc->ftpStyle(), c.style);
        EXPECT_EQ(doc->dirCommand(), c.command);
        EXPECT_EQ(doc->ownerNameLength(), c.ownerWidth);
        // A connection without limits of its own keeps one connection of such servers open,
        // and may still open a second one for a copy on the server.
        if (c.style <= 8) {
            EXPECT_EQ(doc->maxPersistentConnections(), 1);
            EXPECT_EQ(doc->maxConnections(), maxBefore);
        }
        // The trial parse touched nothing of the tree.
        EXPECT_EQ(doc->homeDirectoryRep()->childCount(), 0u);
        // The Mac OS styles, 7 to 9, must also set the character encoding and restrict browsing to
        // the home directory, whatever the listing holds: their cases give none.
        if (c.style >= 7) {
            EXPECT_EQ(doc->characterEncoding(), 30u);
            EXPECT_EQ(doc->homeOnly(), 1);
        }
        if (c.style == 5) {
            EXPECT_EQ(doc->homePath(), "/home/user1");
        }
    }
}

// ---- Directories loaded over FTP -----------------------------------------------------------

namespace {
// Sorted, so that comparisons do not depend on the order in which the directory keeps its
// children.
std::vector<std::string> childNames(const KWFileRepPtr& dir) {
    std::vector<std::string> names;
    for (const auto& child : dir->fileArray()) names.push_back(child->filename());
    std::sort(names.begin(), names.end());
    return names;
}
}  // namespace

TEST_F(FtpScripted, HostileNamesInAListingNeverBecomeEntries) {
    // The first piece is made a std::string so that + joins the rest. The NUL is added as a string
    // of length one, because inside a literal it would end the text there and drop what follows.
    server.setListing(std::string("-rw-r--r--   1 u  g  3 Mar 14 10:30 ok.txt\r\n") +
                      "-rw-r--r--   1 u  g  3 Mar 14 10:30 ../escape.txt\r\n"
                      "-rw-r--r--   1 u  g  3 Mar 14 10:30 /etc/passwd\r\n"
                      "drwxr-xr-x   2 u  g  4096 Mar 14 10:30 .\r\n"
                      "drwxr-xr-x   2 u  g  4096 Mar 14 10:30 ..\r\n" +
                      "-rw-r--r--   1 u  g  3 Mar 14 10:30 nul" + std::string(1, '\0') + "name\r\n" +
                      "drwxr-xr-x   2 u  g  4096 Mar 14 10:30 sub\r\n");
    auto doc = document();
    doc->setDirCommand("LIST");
    // Style 3 is the UNIX layout without a total line, as in the probe's table. Style and command
    // are set by hand because no probe runs here.
    doc->setFtpStyle(3);
    doc->setRootRep(doc->newDirectoryRep(KWTypeDirectory, "127.0.0.1"));
    KWFileRepPtr dir = doc->directoryForPath("/home/user1/dir");
    ASSERT_TRUE(dir);
    auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", doc.get());
    EXPECT_EQ(op->synchronousValidate(dir, 0, 0), 1) << op->errorString();
    // Names with a slash, the two dot entries and the name with a NUL are dropped one by one; the
    // harmless lines before and after them still count, so the listing as a whole succeeds.
    EXPECT_EQ(childNames(dir), (std::vector<std::string>{"ok.txt", "sub"}));
}

TEST_F(FtpScripted, AListingCutShortLeavesTheDirectoryAsItWas) {
    server.setListing(kUnixListing);
    auto doc = document();
    doc->setDirCommand("LIST");
    // Style 2, since kUnixListing begins with a total line.
    doc->setFtpStyle(2);
    doc->setRootRep(doc->newDirectoryRep(KWTypeDirectory, "127.0.0.1"));
    KWFileRepPtr dir = doc->directoryForPath("/home/user1/dir");
    ASSERT_TRUE(dir);
    {
        auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", doc.get());
        ASSERT_EQ(op->synchronousValidate(dir, 0, 0), 1) << op->errorString();
    }
    ASSERT_EQ(childNames(dir), (std::vector<std::string>{"notes.txt", "sub"}));
    server.on("LIST", [](ScriptedFtpServer::Session& s, const std::string&) {
        s.reply("150 ok");
        s.openData();
        // Complete lines in the right layout, naming a file the first listing did not have.
        // Nothing but the 426 shows that the listing is not whole, so the old children must stay
        // until the final reply is known.
        s.sendData("total 8\r\n-rw-r--r--   1 user1  staff   1234 Mar 14 10:30 other.txt\r\n");
        s.closeData();
        s.reply("426 Connection closed; transfer aborted.");
    });
    auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", doc.get());
    EXPECT_EQ(op->synchronousValidate(dir, 0, 0), 2);
    EXPECT_EQ(childNames(dir), (std::vector<std::string>{"notes.txt", "sub"}));
}

// ---- Failures on our side ------------------------------------------------------------------

TEST_F(FtpScripted, AWriteThatFailsEndsTheDownloadWithAnAbort) {
    const std::string contents(100000, 'z');
    server.setFile("f", contents);
    Client client(server.port());
    ASSERT_TRUE(client.control);
    TransferContext& t = client.t();
    FileTransfer file;
    file.name = "f";
    int fd = -1;
    std::string error;
    // A disk that is full: every write fails.
    auto open = [](std::string&) { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); };
    EXPECT_EQ(retrieveFile(t, file, open, fd, error), TransferFailed);
    if (fd >= 0) ::close(fd);
    // The failure reported is the local one, not the reply that the abort draws from the server.
    EXPECT_NE(error.find("Write to f Failed"), std::string::npos) << error;
    // Both replies were read: the connection is in step with the server.
    EXPECT_FALSE(client.control->unusable());
    EXPECT_EQ(client.control->command("NOOP", nullptr).code, 200);
    auto commands = server.commands();
    // The server has more to send when the write fails, and ABOR is what tells it to stop.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "ABOR"), commands.end());
}

TEST_F(FtpScripted, AnAbortedDownloadLeavesNoFileAndNoPooledConnection) {
    // The server sends a block and then waits: the user aborts in the middle.
    server.on("RETR", [](ScriptedFtpServer::Session& s, const std::string&) {
        s.reply("150 ok");
        s.openData();
        s.sendData(std::string(40000, 'a'));
        // The pause is longer than the 2 s allowed below, so a worker that waited for the server
        // to go on would fail the test.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        s.closeData();
        s.reply("226 done");
    });
    auto doc = document();
    doc->setRootRep(doc->newDirectoryRep(KWTypeDirectory, "127.0.0.1"));
    kwtest::TempDir local;
    auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", doc.get());
    ASSERT_EQ(op->allocateHandle(), 1);
    op->setTargetDir(local.path());
    KWFileRepPtr rep = doc->newFileRep(KWTypeFile, "slow.bin");
    // Twice what the server sends, so the transfer cannot be taken for complete when it is
    // interrupted.
    rep->setFSize(80000);
    int result = 0;
    std::thread worker([&]() { result = op->transferRemoteToLocal(rep); });
    // The local file appears once the download is under way; aborting earlier would test the
    // opening of the transfer instead.
    ASSERT_TRUE(kwtest::runUntil([&] { return kw::pathExists(local.file("slow.bin")); }, 5));
    auto start = std::chrono::steady_clock::now();
    // Called from this thread while the worker is blocked in the transfer, which is how a user's
    // abort arrives.
    op->deallocateHandle();
    worker.join();
    EXPECT_LT(kwtest::secondsSince(start), 2.0);
    // An abort has a result of its own, 4, apart from the 2 of a failed transfer.
    EXPECT_EQ(result, 4);
    EXPECT_FALSE(kw::pathExists(local.file("slow.bin")));
    op->releaseHandle();
    EXPECT_EQ(doc->pooledHandleCount(), 0u);
}

// A download that fails takes away the partial file it made, and only that: a file another
// program moved under the name meanwhile stays.
TEST_F(FtpScripted, AFailedDownloadLeavesAFileThatTookItsNameMeanwhile) {
    server.on("RETR", [](ScriptedFtpServer::Session& s, const std::string&) {
        s.reply("150 ok");
        s.openData();
        s.sendData(std::string(40000, 'a'));
        // Holds the transfer open long enough for the rename below to happen before the 426
        // arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        s.closeData();
        s.reply("426 Connection closed; transfer aborted.");
    });
    auto doc = document();
    doc->setRootRep(doc->newDirectoryRep(KWTypeDirectory, "127.0.0.1"));
    kwtest::TempDir local;
    auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", doc.get());
    ASSERT_EQ(op->allocateHandle(), 1);
    op->setTargetDir(local.path());
    KWFileRepPtr rep = doc->newFileRep(KWTypeFile, "slow.bin");
    rep->setFSize(80000);
    int result = 0;
    std::thread worker([&]() { result = op->transferRemoteToLocal(rep); });
    // Kept in a variable and asserted after the join: an ASSERT that returned here would destroy a
    // running thread, which ends the program.
    const bool started = kwtest::runUntil([&] { return kw::pathExists(local.file("slow.bin")); }, 5);
    kwtest::writeFile(local.file("theirs"), "another program's");
    // Renaming over slow.bin puts a different file under that name, while the worker goes on
    // writing to the one it opened. A cleanup that went by the name alone would delete the wrong
    // file.
    EXPECT_EQ(::rename(local.file("theirs").c_str(), local.file("slow.bin").c_str()), 0);
    worker.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(kwtest::readFile(local.file("slow.bin")), "another program's");
    op->releaseHandle();
}

TEST_F(FtpScripted, AnUploadCutOffByTheServerIsRemovedThere) {
    server.on("STOR", [](ScriptedFtpServer::Session& s, const std::string&) {
        s.reply("150 send it");
        s.openData();
        s.closeData();  // gone before the file is in
        s.reply("426 Connection closed; transfer aborted.");
    });
    kwtest::TempDir local;
    // 5 MiB, meant to be more than the sockets hold, so that the server's close meets the upload
    // before it has finished sending.
    kwtest::writeFile(local.file("up.bin"), std::string(5 << 20, 'u'));
    auto disk = std::make_shared<KWLocalFileSystemRep>();
    std::string errors;
    disk->loadHomeDirectory(errors);
    KWFileRepPtr dir = disk->directoryForPath(local.path());
    ASSERT_TRUE(dir);
    // The directory has to be read before fileWithName can find the file just written.
    dir->validateNow(false);
    KWFileRepPtr file = dir->fileWithName("up.bin");
    ASSERT_TRUE(file);
    auto doc = document();
    auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", doc.get());
    ASSERT_EQ(op->allocateHandle(), 1);
    EXPECT_EQ(op->transferLocalToRemote(file, -1.0, 0), 2);
    auto commands = server.commands();
    // The server may have kept a partial file under the name, so the failed upload must be
    // followed by its DELE.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "DELE up.bin"), commands.end());
    op->releaseHandle();
}

TEST_F(FtpScripted, AnOpeningAbortedWhileTheServerIsSilentEndsAtOnce) {
    server.setGreeting([](ScriptedFtpServer::Session&) {});  // never greets
    auto doc = document();
    std::string errors;
    std::thread aborter([&]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Called on the document and not on an operation, since newHandle has not yet returned a
        // handle that could be closed.
        doc->deallocateHandle();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(doc->newHandle(errors));
    aborter.join();
    EXPECT_LT(kwtest::secondsSince(start), 3.0);
}

TEST_F(FtpScripted, AFileWithoutADateDoesNotTurnMdtmOffForTheOthers) {
    server.setFile("first", "1");
    server.setFile("second", "22");
    server.on("MDTM", [](ScriptedFtpServer::Session& s, const std::string& name) {
        // A 550 speaks for one file, unlike a reply that says the command is unknown, so the
        // client must go on asking for the next file.
        s.reply(name == "first" ? "550 Could not get file modification time." : "213 20200115102030");
    });
    auto doc = document();
    doc->setRootRep(doc->newDirectoryRep(KWTypeDirectory, "127.0.0.1"));
    kwtest::TempDir local;
    auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", doc.get());
    ASSERT_EQ(op->allocateHandle(), 1);
    op->setTargetDir(local.path());
    // The order matters: the file without a date comes first, so the second shows whether MDTM is
    // still asked for. Both downloads succeed, since a missing date is no failure.
    for (const char* name : {"first", "second"}) {
        KWFileRepPtr rep = doc->newFileRep(KWTypeFile, name);
        EXPECT_EQ(op->transferRemoteToLocal(rep), 1) << op->errorString();
    }
    struct stat st{};
    ASSERT_EQ(::stat(local.file("second").c_str(), &st), 0);
    // The digits of the MDTM reply are taken as UTC; read as local time they would give another
    // number in most time zones.
    EXPECT_EQ(st.st_mtime, 1579083630);  // 2020-01-15 10:20:30 UTC
    EXPECT_EQ(doc->hasMDTMCommand(), 1);
    EXPECT_EQ(kwtest::readFile(local.file("second")), "22");
    op->releaseHandle();
}

// A server's replies name files in the host's bytes; the failure a person reads has them in
// the connection's encoding (here CP1252, where E9 is "\u00e9"), never as raw bytes.
TEST_F(FtpScripted, FailuresShowTheServersNamesInTheConnectionsEncoding) {
    // The same name twice: here with the single byte E9, as the server sends it, and below as the
    // text a person should see.
    const std::string name = "caf\xE9";
    const std::string shown = "caf\u00e9";
    // Makes a handler that gives one fixed reply. The line is captured by value because the
    // handler is called long after the argument is gone.
    auto answer = [](const std::string& line) {
        return [line](ScriptedFtpServer::Session& s, const std::string&) { s.reply(line); };
    };
    server.on("RETR", answer("550 " + name + ": Permission denied"));
    server.on("STOR", answer("553 " + name + ": Permission denied"));
    server.on("CWD", answer("550 " + name + ": No such file or directory"));
    const unsigned cp1252 = kwEncodingNumber("cp1252").value();
    kwtest::TempDir local;
    kwtest::writeFile(local.file(name), "up");
    auto disk = std::make_shared<KWLocalFileSystemRep>();
    std::string diskErrors;
    disk->loadHomeDirectory(diskErrors);
    KWFileRepPtr localDir = disk->directoryForPath(local.path());
    ASSERT_TRUE(localDir);
    localDir->validateNow(false);
    // The upload case needs the local file under its raw name; without this check a null file
    // would be passed on.
    ASSERT_TRUE(localDir->fileWithName(name));

    // Each case provokes one failure and returns its text, and the loop at the end makes the same
    // two checks on all of them. The lambdas use EXPECT, because they return a value.
    struct Case {
        const char* what;
        std::function<std::string(KWFTPFileSystemRep&)> run;  // the failure's text
    } cases[] = {
        {"download",
         [&](KWFTPFileSystemRep& doc) {
             doc.setRootRep(doc.newDirectoryRep(KWTypeDirectory, "127.0.0.1"));
             auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", &doc);
             EXPECT_EQ(op->allocateHandle(), 1);
             kwtest::TempDir into;
             op->setTargetDir(into.path());
             EXPECT_EQ(op->transferRemoteToLocal(doc.newFileRep(KWTypeFile, name)), 2);
             op->releaseHandle();
             // The error text is still read from the operation after its handle has been released.
             return op->errorString();
         }},
        {"upload",
         [&](KWFTPFileSystemRep& doc) {
             auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", &doc);
             EXPECT_EQ(op->allocateHandle(), 1);
             EXPECT_EQ(op->transferLocalToRemote(localDir->fileWithName(name), -1.0, 0), 2);
             op->releaseHandle();
             return op->errorString();
         }},
        {"listing",
         [&](KWFTPFileSystemRep& doc) {
             doc.setDirCommand("LIST");
             auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", &doc);
             op->setSrcDir("/" + name);
             KWData result;
             // The refused CWD stops the listing before LIST, with result 5 where a LIST that
             // keeps failing gives 2. The text again comes back in the result data.
             EXPECT_EQ(op->executeThreadCommand("", KWOpLoadDirectory, result), 5);
             return result.value_or("");
         }},
        {"login",
         [&](KWFTPFileSystemRep&) {
             // A second server, because refusing PASS on the fixture's would make a login there
             // fail as well. Its document is new too, so the encoding has to be set again.
             ScriptedFtpServer refusing;
             refusing.on("PASS", answer("530 " + name + " may not log in"));
             auto doc = document(true, "127.0.0.1", &refusing);
             doc->setCharacterEncoding(cp1252);
             std::string errors;
             EXPECT_FALSE(doc->newHandle(errors));
             return errors;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = document();
        doc->setCharacterEncoding(cp1252);
        const std::string text = c.run(*doc);
        EXPECT_NE(text.find(shown), std::string::npos) << text;
        // In UTF-8 the last letter is C3 A9, so the raw name, with E9 right after "caf", can be
        // found only if the server's bytes were passed on without conversion.
        EXPECT_EQ(text.find(name), std::string::npos) << text;
    }
}
