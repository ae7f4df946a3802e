// What a new FTP connection does before and after login, against a scripted server for what
// no real server does: TLS offered and then refused, bytes slipped in after "234", a TLS
// handshake that fails; and the features switched on by FEAT (EPSV with its fallback, MLSD,
// UTF-8), REST and APPE offsets, the dates of uploads (MFMT, SITE UTIME or MDTM), and the
// replies to ABOR in the orders servers send them.
#include "ScriptedFtpServer.h"
#include "TestSupport.h"

#include "ftp/FtpTransfer.h"
#include "ftp/KWFTPFileHandle.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "ftp/KWFTPOperation.h"
#include "model/KWOpCode.h"
#include "platform/Alert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kw::ftp;
using kwtest::ScriptedFtpServer;
using Session = ScriptedFtpServer::Session;

namespace {

// This list names neither AUTH TLS nor MFMT nor MDTM, so a test that sends it logs in without TLS
// once AUTH is refused. It goes out through send with its own line ends, where reply is given a
// single line without one.
const std::string kFeatures = "211-Features:\r\n EPSV\r\n MLST type*;size*;modify*;\r\n REST STREAM\r\n UTF8\r\n211 End\r\n";

// rfind with position 0 can match at the start of a command and nowhere else, so "USER" finds
// "USER user1" but not a file name that holds the word.
bool sent(const std::vector<std::string>& commands, const std::string& prefix) {
    return std::any_of(commands.begin(), commands.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// A "229" reply for the data listener a "227" reply would name.
std::string epsvReply(Session& s) {
    // pasv() supplies the listener and its "227" text. Of the six numbers after the "(" the four
    // of the host are dropped, since a "229" reply carries a port alone: "195,80" at the end gives
    // 195 * 256 + 80 = 50000.
    std::string pasv = s.pasv();
    int h1, h2, h3, h4, p1, p2;
    std::sscanf(pasv.c_str() + pasv.find('(') + 1, "%d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2);
    return "229 Entering Extended Passive Mode (|||" + std::to_string(p1 * 256 + p2) + "|)";
}

// gtest builds a new fixture object for each test, so handlers, stored files and recorded commands
// of one test do not reach the next. The home made in SetUp is the exception and is shared.
class FtpSession : public ::testing::Test {
protected:
    void SetUp() override {
        // A function static: made when the first test starts and kept until the program ends, so
        // the tests after it run in the same home.
        static kwtest::PrivateHome home;
        setAbortDrainTimeout(1);
    }
    // The timeout belongs to no session or document but to the whole program, so the 1 from SetUp
    // would otherwise stay in force for tests outside this fixture.
    void TearDown() override { setAbortDrainTimeout(5); }

    // The extra settings go in last, after the defaults, so that a test can add to them or set one
    // of them differently. No connection is made yet: that happens at newHandle or
    // loadHomeDirectory, so handlers may still be set on the server after this call.
    std::shared_ptr<KWFTPFileSystemRep> document(const kw::PLDict& extra = {}) {
        auto doc = std::make_shared<KWFTPFileSystemRep>();
        kw::PLDict d;
        d.set("RemoteHostName", "127.0.0.1");
        d.set("KWCustomPort", std::to_string(server.port()));
        d.set("Username", "user1");
        d.set("remotePassword", "secret");
        d.set("FTPPassiveConnection", "YES");
        for (const auto& [key, value] : extra) d.set(key, value);
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function that returns one. An empty string means that the settings were taken.
        EXPECT_EQ(doc->setUserDict(d), "");
        return doc;
    }

    ScriptedFtpServer server;
};

// Lets a table row or a call write its settings in place as a braced list of pairs.
kw::PLDict settings(std::initializer_list<std::pair<std::string, std::string>> pairs) {
    kw::PLDict d;
    for (const auto& [k, v] : pairs) d.set(k, v);
    return d;
}

}  // namespace

// ---- TLS before login ----------------------------------------------------------------------

TEST_F(FtpSession, NoPasswordGoesInPlainTextWhereTlsIsRequiredOrWasOffered) {
    // No certificate is presented in this test, so this value is compared with nothing. That one
    // is stored at all is what makes TLS a requirement for the case that uses it.
    const std::string trusted = "83:22:03:61:3D:7D:B4:3E:48:C5:B5:BD:F1:5C:89:37:42:24:63:D5:32:3B:22:79:7C:81:1A:E1:B1:88:D2:46";
    // The last field is a part of the error text to look for. It is not looked at in the cases
    // that log in, which leave it empty.
    struct Case {
        const char* what;
        kw::PLDict settings;
        bool featOffersTls;
        const char* authReply;  // nullptr: the server does not know AUTH
        bool loggedIn;
        const char* error;
    };
    // The first two cases have the same settings and differ in the server: a refused AUTH ends the
    // connection if FEAT lists AUTH TLS, and is passed over if it does not. In the last case the
    // server both lists AUTH and would accept it, which shows that the setting "Never" alone keeps
    // the client from asking.
    const Case cases[] = {
        {"offered by FEAT, refused by AUTH: a downgrade", {}, true, "534 Not now", false, "offers TLS"},
        {"a server without TLS, TLS if available", {}, false, nullptr, true, ""},
        {"a server without TLS, TLS always", settings({{"FTPUseTLS", "Always"}}), false, nullptr, false, "the connection requires"},
        {"a certificate was trusted before", settings({{"FTPTrustedCertificate", trusted}}), false, nullptr, false,
         "the connection requires"},
        {"TLS never", settings({{"FTPUseTLS", "Never"}}), true, "234 go ahead", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A server for each case, so that the recorded commands and the count of connections below
        // belong to this case alone. It is gone before the table its handlers refer to.
        ScriptedFtpServer s;
        s.on("FEAT", [&c](Session& session, const std::string&) {
            session.send(c.featOffersTls ? "211-Features:\r\n AUTH TLS\r\n PBSZ\r\n PROT\r\n211 End\r\n" : "211 No features\r\n");
        });
        if (c.authReply) s.on("AUTH", [&c](Session& session, const std::string&) { session.reply(c.authReply); });
        // The port goes into a copy of the case's settings, and that copy is then laid over the
        // base. Nothing is transferred here, so unlike document() the base says nothing about
        // passive mode.
        kw::PLDict d = c.settings;
        d.set("KWCustomPort", std::to_string(s.port()));
        auto doc = std::make_shared<KWFTPFileSystemRep>();
        kw::PLDict base = settings({{"RemoteHostName", "127.0.0.1"}, {"Username", "user1"}, {"remotePassword", "secret"}});
        for (const auto& [k, v] : d) base.set(k, v);
        ASSERT_EQ(doc->setUserDict(base), "");
        std::string errors;
        auto handle = doc->newHandle(errors);
        EXPECT_EQ(handle != nullptr, c.loggedIn) << errors;
        auto commands = s.commands();
        EXPECT_EQ(sent(commands, "USER"), c.loggedIn);
        // This checks the cases that must fail. In the others a password in plain text is what was
        // asked for, so the condition is false whatever was sent.
        EXPECT_FALSE(!c.loggedIn && sent(commands, "PASS"));
        // AUTH is tried even on a server that does not list it, because the client asks for TLS
        // first and looks at FEAT when it is refused. The setting "Never" is the one that leaves
        // it out.
        EXPECT_EQ(sent(commands, "AUTH"), doc->tlsUse() != TlsUse::Never);
        if (!c.loggedIn) {
            EXPECT_NE(errors.find(c.error), std::string::npos) << "[" << errors << "]";
            EXPECT_EQ(s.connections(), 1);  // no second, plain connection either
        }
    }
}

TEST_F(FtpSession, ALoginWithoutTheOfferedTlsIsTheUsersChoiceAskedOnce) {
    server.on("FEAT", [](Session& s, const std::string&) { s.send("211-Features:\r\n AUTH TLS\r\n211 End\r\n"); });
    server.on("AUTH", [](Session& s, const std::string&) { s.reply("500 This security scheme is not implemented"); });
    auto presenter = std::make_shared<kw::ScriptedAlertPresenter>();
    // One answer for one question: AlertOther is the choice to go on without TLS. A second alert
    // would show in the count of alerts checked below.
    presenter->script({kw::AlertOther});
    // The presenter is shared by the whole program, so the one in place is kept here to be put
    // back once both connections have been made.
    auto before = kw::alertPresenter();
    kw::setAlertPresenter(presenter);
    auto doc = document();
    std::string errors;
    auto first = doc->newHandle(errors);
    ASSERT_TRUE(first) << errors;
    first->shutdownConnection();
    // The same document connects again and meets the same refused AUTH. The answer given for the
    // first connection is kept with the document, so the login goes on without asking.
    auto second = doc->newHandle(errors);
    // Put back before the checks that follow, since a failing ASSERT leaves the test at once.
    kw::setAlertPresenter(before);
    ASSERT_TRUE(second) << errors;
    auto shown = presenter->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Insecure Connection");
    // The alert quotes the server's own reply, so the user can see why there is no TLS. The button
    // chosen by default is the one that does not connect.
    EXPECT_NE(shown[0].message.find("500 This security scheme is not implemented"), std::string::npos);
    EXPECT_EQ(shown[0].defaultButton, "Cancel");
    EXPECT_TRUE(sent(server.commands(), "USER"));
}

// Both lines go in one send, so the "230" can already be waiting when the handshake would begin.
// Taken as a reply it would look like a finished login. The client must give up with an error of
// its own and not drop the line and carry on.
TEST_F(FtpSession, BytesAfterTheAuthReplyAreRefused) {
    // Whatever follows "234" before the handshake came in plain text, where anyone could put it.
    server.on("AUTH", [](Session& s, const std::string&) { s.send("234 go ahead\r\n230 already logged in\r\n"); });
    auto doc = document();
    std::string errors;
    EXPECT_FALSE(doc->newHandle(errors));
    EXPECT_NE(errors.find("sent more after accepting AUTH TLS"), std::string::npos) << errors;
    EXPECT_FALSE(sent(server.commands(), "USER"));
}

TEST_F(FtpSession, AFailedHandshakeEndsTheConnection) {
    // The server accepts AUTH TLS and then speaks no TLS: no login follows, in clear or otherwise.
    server.on("AUTH", [](Session& s, const std::string&) {
        s.reply("234 go ahead");
        // Once the client hello is on its way, an answer that is no TLS.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Plain text arrives where a TLS record has to start, so the handshake fails on its first
        // bytes.
        s.send("this is no TLS record\r\n");
        // Closing makes sure that a client still waiting for more gets the end of the data at once
        // and does not sit out its timeout.
        s.close();
    });
    auto doc = document();
    std::string errors;
    EXPECT_FALSE(doc->newHandle(errors));
    EXPECT_NE(errors.find("TLS handshake with 127.0.0.1 failed"), std::string::npos) << "[" << errors << "]";
    EXPECT_FALSE(sent(server.commands(), "USER"));
    // One connection in all: the failure must not lead to another try without TLS.
    EXPECT_EQ(server.connections(), 1);
}

// ---- Features after login ------------------------------------------------------------------

TEST_F(FtpSession, FeatIsAskedOnceAfterLoginAndUtf8SwitchedOnForEveryConnection) {
    server.on("FEAT", [](Session& s, const std::string&) { s.send(kFeatures); });
    server.on("OPTS", [](Session& s, const std::string&) { s.reply("200 UTF8 set to on"); });
    // The user's encoding is 5. Once the server has taken OPTS UTF8 ON the document holds 4, as
    // checked at the end; the next test, where UTF8 is not listed, keeps the 5.
    auto doc = document(settings({{"KWCharacterEncoding", "5"}}));
    std::string errors;
    auto first = doc->newHandle(errors);
    ASSERT_TRUE(first) << errors;
    // newHandle returns the general handle type, while control() belongs to the FTP one. The flag
    // is already set although no EPSV has been sent: the feature list alone switches it on.
    EXPECT_TRUE(static_cast<KWFTPFileHandle&>(*first).control().extendedPassive());
    first->shutdownConnection();  // the server serves one connection at a time
    auto second = doc->newHandle(errors);
    ASSERT_TRUE(second) << errors;
    auto commands = server.commands();
    // Once before login, for whether the refused AUTH TLS was offered, and once after it.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "FEAT"), 2);
    // Over two connections AUTH TLS and OPTS go out twice, once on each, because they act on the
    // session at the server. FEAT stays at two in total, not four, since its answer is kept for
    // the next connection.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "AUTH TLS"), 2);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "OPTS UTF8 ON"), 2);
    EXPECT_EQ(doc->characterEncoding(), 4u);
    // This comes from the "REST STREAM" line of the feature list; no REST command has been sent.
    EXPECT_TRUE(doc->canResume());
}

TEST_F(FtpSession, UnlistedFeaturesAreNotUsed) {
    // No handler is set for FEAT, so the server gives its stock answer and no feature becomes
    // known. The same encoding 5 as in the test before makes the difference visible.
    auto doc = document(settings({{"KWCharacterEncoding", "5"}}));
    std::string errors;
    auto handle = doc->newHandle(errors);
    ASSERT_TRUE(handle) << errors;
    EXPECT_FALSE(sent(server.commands(), "OPTS"));
    EXPECT_EQ(doc->characterEncoding(), 5u);
    EXPECT_FALSE(doc->canResume());
    EXPECT_FALSE(static_cast<KWFTPFileHandle&>(*handle).control().extendedPassive());
}

TEST_F(FtpSession, ARefusedEpsvFallsBackToPasvOnThatConnection) {
    server.on("FEAT", [](Session& s, const std::string&) { s.send(kFeatures); });
    // The feature list promises EPSV but the command itself is refused, so the client has to
    // believe the reply and not the list.
    server.on("EPSV", [](Session& s, const std::string&) { s.reply("500 EPSV not understood"); });
    server.setListing("-rw-r--r--   1 u  g  5 Mar 14 10:30 a\r\n");
    auto doc = document();
    std::string errors;
    auto handle = doc->newHandle(errors);
    ASSERT_TRUE(handle) << errors;
    Control& control = static_cast<KWFTPFileHandle&>(*handle).control();
    auto route = doc->dataRouteFor(static_cast<KWFTPFileHandle&>(*handle), nullptr);
    TransferContext t{control, *route, true, nullptr};
    std::string data, error;
    // Drops the commands of the login, so that the exact comparison below covers the two listings
    // and nothing else.
    server.clearCommands();
    ASSERT_EQ(retrieveListing(t, "LIST", data, error), TransferDone) << error;
    ASSERT_EQ(retrieveListing(t, "LIST", data, error), TransferDone) << error;
    // The first listing tries EPSV, is refused and goes on with PASV in the same transfer without
    // reporting an error. The second starts with PASV, because the refusal is remembered for this
    // connection.
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"EPSV", "PASV", "LIST", "PASV", "LIST"}));
}

TEST_F(FtpSession, EpsvNamesOnlyThePortOfTheControlPeer) {
    server.on("FEAT", [](Session& s, const std::string&) { s.send(kFeatures); });
    // The "229" reply has a port but no address, so the client must connect to the host its
    // control connection leads to, here 127.0.0.1.
    server.on("EPSV", [](Session& s, const std::string&) { s.reply(epsvReply(s)); });
    server.setListing("-rw-r--r--   1 u  g  5 Mar 14 10:30 a\r\n");
    auto doc = document();
    std::string errors;
    auto handle = doc->newHandle(errors);
    ASSERT_TRUE(handle) << errors;
    auto& ftp = static_cast<KWFTPFileHandle&>(*handle);
    auto route = doc->dataRouteFor(ftp, nullptr);
    TransferContext t{ftp.control(), *route, true, nullptr};
    std::string data, error;
    server.clearCommands();
    ASSERT_EQ(retrieveListing(t, "LIST", data, error), TransferDone) << error;
    EXPECT_EQ(data, "-rw-r--r--   1 u  g  5 Mar 14 10:30 a\r\n");
    // One EPSV and no PASV: the port from the "229" was enough to fetch the listing.
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"EPSV", "LIST"}));
}

TEST_F(FtpSession, MachineListingsWhereTheServerListsMlst) {
    server.on("FEAT", [](Session& s, const std::string&) { s.send(kFeatures); });
    server.on("EPSV", [](Session& s, const std::string&) { s.reply(epsvReply(s)); });
    // The listing for LIST names the same "a" and "sub" as the one for MLSD, so the checks on
    // names, size and type hold for both passes. It differs in date and mode, which tells the two
    // sources apart.
    server.setListing("drwxr-xr-x   2 u  g  4096 Mar 14 10:30 sub\r\n-rw-r--r--   1 u  g  5 Mar 14 10:30 a\r\n");
    // The data connection closes before "226" is sent: its end marks the end of the listing, and
    // the reply then says whether it was complete. The first entry, type=cdir, describes the
    // listed directory itself and not a child.
    server.on("MLSD", [](Session& s, const std::string&) {
        s.reply("150 here");
        s.openData();
        s.sendData("type=cdir;modify=20200115102030; .\r\ntype=file;size=5;modify=20200115102030;UNIX.mode=0640; a\r\n"
                   "type=dir;modify=20191231235959; sub\r\n");
        s.closeData();
        s.reply("226 done");
    });
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "MLSD" : "FTPMachineListings NO");
        server.clearCommands();
        // A new document for each pass, so the second starts with its own setting and without what
        // the first learned about the server.
        auto doc = document(allowed ? kw::PLDict() : settings({{"FTPMachineListings", "NO"}}));
        std::string errors;
        // This connects and logs in, and must come before homeDirectoryRep(), which hands out the
        // directory found here.
        ASSERT_EQ(doc->loadHomeDirectory(errors), 1) << errors;
        EXPECT_EQ(doc->usesMachineListings(), allowed);
        auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", doc.get());
        KWFileRepPtr home = doc->homeDirectoryRep();
        ASSERT_TRUE(home);
        // Reads the directory from the server, by MLSD or LIST as the document decides. The
        // children looked up below are known only after it.
        EXPECT_EQ(op->synchronousValidate(home, 0, 1), 1) << op->errorString();
        EXPECT_EQ(sent(server.commands(), "MLSD"), allowed);
        KWFileRepPtr a = home->fileWithName("a");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->fSize(), 5);
        // LIST gives "Mar 14 10:30", without year or seconds, and a mode of 0644, so these checks
        // apply to MLSD alone. 20200115102030 is read as UTC: 1579046400 for the start of the day
        // plus 37230 for 10:20:30 makes 1579083630.
        if (allowed) {
            // Exact, to the second, and the mode as stated.
            EXPECT_EQ(std::chrono::system_clock::to_time_t(*a->modifyDate()), 1579083630);
            EXPECT_EQ(a->permissions(), 0640);
        }
        ASSERT_TRUE(home->fileWithName("sub"));
        EXPECT_TRUE(home->fileWithName("sub")->isDirectory());
    }
}

TEST_F(FtpSession, AFileToFetchIsLookedAtByMlstWhereTheServerListsIt) {
    server.on("FEAT", [](Session& s, const std::string&) { s.send(kFeatures); });
    server.on("EPSV", [](Session& s, const std::string&) { s.reply(epsvReply(s)); });
    server.setListing("drwxr-xr-x   2 u  g  4096 Mar 14 10:30 sub\r\n-rw-r--r--   1 u  g  5 Mar 14 10:30 a\r\n");
    // "f" is not in the listing above, so its size and date have to be asked for when it is
    // fetched.
    server.setFile("f", "0123456789");
    struct Case {
        const char* what;
        kw::PLDict settings;
        std::string mlstReply;  // empty: the standard "500"
        std::vector<std::string> asked;
        long long mtime;  // of the copy; 0: none set
    };
    // A command is sent only for what is still missing. With size but no date from MLST, MDTM
    // follows and SIZE does not; with MLST refused, both follow; with machine listings switched
    // off, MLST is not tried although FEAT lists it.
    const Case cases[] = {
        // One command, its second exact: MDTM would have said :30.
        {"MLST", {}, "250-Listing f\r\n type=file;size=10;modify=20200115102031; /home/user1/f\r\n250 End\r\n", {"MLST f"}, 1579083631},
        {"MLST without a date", {}, "250-Listing f\r\n type=file;size=10; /home/user1/f\r\n250 End\r\n", {"MLST f", "MDTM f"},
         1579083630},
        {"MLST not known after all", {}, "", {"MLST f", "MDTM f", "SIZE f"}, 1579083630},
        {"listings by LIST", settings({{"FTPMachineListings", "NO"}}), "", {"MDTM f", "SIZE f"}, 1579083630},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Setting the handler again replaces the one of the case before, as all cases share one
        // server. The reply is copied into the lambda, so it does not depend on the loop's
        // variable.
        server.on("MLST", [reply = c.mlstReply](Session& s, const std::string&) {
            s.send(reply.empty() ? "500 MLST not understood\r\n" : reply);
        });
        auto doc = document(c.settings);
        std::string errors;
        ASSERT_EQ(doc->loadHomeDirectory(errors), 1) << errors;
        kwtest::TempDir local;
        auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", doc.get());
        // The operation needs a connection of its own before it can transfer; releaseHandle at the
        // end of the pass gives it back. The login this causes is done before the commands are
        // cleared, so what is recorded afterwards belongs to the transfer.
        ASSERT_EQ(op->allocateHandle(), 1);
        op->setTargetDir(local.path());
        server.clearCommands();
        EXPECT_EQ(op->transferRemoteToLocal(doc->newFileRep(KWTypeFile, "f")), 1) << op->errorString();
        // Keeps the questions about the file, in the order they were sent, and leaves out the
        // commands of the transfer itself.
        std::vector<std::string> asked;
        for (const std::string& command : server.commands())
            if (command.rfind("MLST ", 0) == 0 || command.rfind("MDTM ", 0) == 0 || command.rfind("SIZE ", 0) == 0)
                asked.push_back(command);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(kwtest::readFile(local.file("f")), "0123456789");
        struct stat st{};
        ASSERT_EQ(::stat(local.file("f").c_str(), &st), 0);
        // Read from the disk, so this shows that the server's date was set on the finished copy
        // and not merely received.
        EXPECT_EQ(static_cast<long long>(st.st_mtime), c.mtime);
        op->releaseHandle();
    }
}

// ---- Offsets -------------------------------------------------------------------------------

TEST_F(FtpSession, DownloadsRestartAndUploadsGoOnWithRestOrAppe) {
    server.setFile("f", "0123456789");
    server.on("REST", [](Session& s, const std::string& offset) { s.reply("350 Restarting at " + offset); });
    // A bare control connection without a document or a login, as the transfer functions need no
    // more than this and the scripted server does not insist on a login. The lambda is called on
    // the spot and its result kept.
    auto control = [this]() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int e = 0;
        int fd = kw::net::connectWithTimeout(reinterpret_cast<sockaddr*>(&a), sizeof a, 5000, {}, &e);
        auto c = std::make_unique<Control>(std::make_unique<SocketStream>(fd, 5));
        // The greeting has to be read here, or it would be taken for the reply to the first
        // command.
        c->readReply(false, nullptr);
        return c;
    }();
    DirectRoute route(control->localAddress(), control->localLength(), control->peerAddress(), control->peerLength(), 5,
                      nullptr);
    TransferContext t{*control, route, true, nullptr};
    kwtest::TempDir dir;
    // The server here sends the whole file whatever REST said; what counts is the exchange.
    FileTransfer down;
    down.name = "f";
    // Four bytes count as already there. The server then sends the full ten, so the expected size
    // is 4 + 10 = 14 and not the ten of the file itself.
    down.offset = 4;
    down.expectedSize = 14;
    int fd = -1;
    std::string error;
    // retrieveFile calls this to get the local file and hands the descriptor back through fd,
    // which the test closes. It stays -1 if the transfer ends before a file was opened.
    auto open = [&](std::string&) { return ::open(dir.file("f").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600); };
    server.clearCommands();
    EXPECT_EQ(retrieveFile(t, down, open, fd, error), TransferDone) << error;
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(down.bytes, 14u);  // the part kept and what came
    // PASV comes before REST because an offset applies to the command directly after it; anything
    // between REST and RETR could lose it.
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"PASV", "REST 4", "RETR f"}));

    kwtest::writeFile(dir.file("up"), "abcdef");
    int source = ::open(dir.file("up").c_str(), O_RDONLY);
    ASSERT_GE(source, 0);
    ::lseek(source, 2, SEEK_SET);
    // The caller puts the descriptor at the same place as the offset told to the server. With 2 in
    // both, "ab" is skipped and "cdef" is what the server stores.
    FileTransfer up;
    up.name = "up";
    up.offset = 2;
    server.clearCommands();
    EXPECT_EQ(storeFile(t, up, source, error), TransferDone) << error;
    EXPECT_EQ(server.stored("up"), "cdef");
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"PASV", "REST 2", "STOR up"}));

    // A server that takes no REST before STOR: said so, and APPE goes on from the offset.
    server.on("REST", [](Session& s, const std::string&) { s.reply("502 REST not implemented for uploads"); });
    server.on("APPE", [](Session& s, const std::string&) {
        s.reply("150 append");
        s.openData();
        s.receiveData();
        s.closeData();
        s.reply("226 appended");
    });
    ::lseek(source, 2, SEEK_SET);
    // storeFile does not change over to APPE by itself. It fails and sets restartRefused, so that
    // the caller can tell this refusal from other failures and decide on another try.
    EXPECT_EQ(storeFile(t, up, source, error), TransferFailed);
    EXPECT_TRUE(up.restartRefused);
    up.append = true;
    ::lseek(source, 2, SEEK_SET);
    // Cleared after the failed try, so its REST is not counted. With append set, the offset is not
    // sent at all: APPE goes on at the end of what the server has.
    server.clearCommands();
    EXPECT_EQ(storeFile(t, up, source, error), TransferDone) << error;
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"PASV", "APPE up"}));
    ::close(source);
}

// ---- Dates of uploads ----------------------------------------------------------------------

TEST_F(FtpSession, UploadsGetTheirDatesTheWayTheServerTakes) {
    kwtest::TempDir dir;
    for (const char* name : {"one", "two"}) {
        kwtest::writeFile(dir.file(name), name);
        // Set after the file is written, since writing gives it the present time. 1579083630 is
        // the stamp below, 2020-01-15 10:20:30, in UTC.
        timespec times[2] = {{1579083630, 0}, {1579083630, 0}};
        ::utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0);
    }
    const std::string stamp = "20200115102030";
    // SITE UTIME takes the name first, then the stamp three times and the time zone, whereas MFMT
    // and MDTM have a single stamp before the name.
    const std::string utime = " " + stamp + " " + stamp + " " + stamp + " UTC";
    struct Case {
        const char* what;
        std::string features;                       // the FEAT reply; empty: FEAT refused
        std::map<std::string, std::string> replies;  // to MFMT, SITE and MDTM; else "500 not understood"
        std::vector<std::string> expected;          // the date commands sent, for both files
    };
    const std::string mfmt = "211-Features:\r\n MFMT\r\n MDTM\r\n211 End\r\n";
    const std::string plain = "211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n";
    const std::string taken = "213 date set";
    // Two files show what is remembered. In "MDTM with a date" the first file costs a refused SITE
    // UTIME, and the second goes straight to MDTM. A "500" rules a command out for the files after
    // it; the "550" in the last case does not, so MDTM is tried again for "two".
    const Case cases[] = {
        {"MFMT listed", mfmt, {{"MFMT", taken}}, {"MFMT " + stamp + " one", "MFMT " + stamp + " two"}},
        // Not listed: never sent; the next way is kept once it worked.
        {"SITE UTIME", plain, {{"SITE", taken}}, {"SITE UTIME one" + utime, "SITE UTIME two" + utime}},
        {"MDTM with a date", plain, {{"MDTM", taken}},
         {"SITE UTIME one" + utime, "MDTM " + stamp + " one", "MDTM " + stamp + " two"}},
        {"no FEAT: MFMT tried", "", {{"MFMT", taken}}, {"MFMT " + stamp + " one", "MFMT " + stamp + " two"}},
        // None of them: tried once, then the date is left.
        {"no way", plain, {}, {"SITE UTIME one" + utime, "MDTM " + stamp + " one"}},
        // MDTM with a date read as a name that is not there: a refusal for that file alone.
        {"SITE UTIME unknown, MDTM refused for the file", plain, {{"MDTM", "550 no such file"}},
         {"SITE UTIME one" + utime, "MDTM " + stamp + " one", "MDTM " + stamp + " two"}},
    };
    server.setListing("drwxr-xr-x   2 u  g  4096 Mar 14 10:30 sub\r\n-rw-r--r--   1 u  g  5 Mar 14 10:30 a\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.on("FEAT", [f = c.features](Session& s, const std::string&) { s.send(f.empty() ? "500 no\r\n" : f); });
        // The three verbs get a handler in every pass, also those a case does not name. Otherwise
        // the answer from the case before, or the server's own one to MDTM, would still be in
        // force.
        for (const char* verb : {"MFMT", "SITE", "MDTM"}) {
            auto given = c.replies.find(verb);
            const std::string reply = given == c.replies.end() ? "500 not understood" : given->second;
            server.on(verb, [reply](Session& s, const std::string&) { s.reply(reply); });
        }
        // A new document and operation for each case, so that the way found in one case is not
        // carried into the next.
        auto doc = document();
        std::string errors;
        ASSERT_EQ(doc->loadHomeDirectory(errors), 1) << errors << ::testing::PrintToString(server.commands());
        auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", doc.get());
        ASSERT_EQ(op->allocateHandle(), 1);
        server.clearCommands();
        // The local files as the walk names them: in a directory named by its path.
        KWFileRepPtr localDir = KWFileRep::newWithType(KWTypeDirectory, dir.path(), nullptr);
        // Both files go through the same operation, which is what lets the second profit from the
        // first. localDir is held outside the loop because setParent is given a plain pointer.
        for (const char* name : {"one", "two"}) {
            KWFileRepPtr local = KWFileRep::newWithType(KWTypeFile, name, nullptr);
            local->setParent(localDir.get());
            EXPECT_EQ(op->transferLocalToRemote(local, 0, 0), 1) << op->errorString();
        }
        // MDTM is also the question for a file's date, as in "MDTM one". A second blank, looked
        // for from position 5 just after the verb, marks the form that sets one: "MDTM
        // 20200115102030 one". This works as long as the names hold no blank.
        std::vector<std::string> dates;
        for (const std::string& command : server.commands())
            if (command.rfind("MFMT ", 0) == 0 || command.rfind("SITE ", 0) == 0 ||
                (command.rfind("MDTM ", 0) == 0 && command.find(' ', 5) != std::string::npos))
                dates.push_back(command);
        EXPECT_EQ(dates, c.expected);
        op->releaseHandle();
    }
}

// ---- Abort ---------------------------------------------------------------------------------

TEST_F(FtpSession, BothRepliesOfAnAbortAreReadInTheOrderTheyCome) {
    // proftpd answers ABOR before it ends the transfer; a transfer that ended just before the
    // ABOR has its 226 first. Either way the next command gets its own reply.
    const std::vector<std::pair<const char*, std::vector<std::string>>> orders = {
        {"transfer first", {"426 Transfer aborted. Data connection closed", "226 Abort successful"}},
        {"abort first", {"226 Abort successful", "426 Transfer aborted. Data connection closed"}},
        {"transfer had ended", {"226 Transfer complete", "226 Abort successful"}},
    };
    for (const auto& [what, replies] : orders) {
        SCOPED_TRACE(what);
        ScriptedFtpServer s;
        // The replies are copied under a name of their own because C++17 lambdas cannot capture a
        // structured binding directly. Both lines go out in answer to ABOR; no transfer is
        // running, so the order is exactly the one in the table.
        s.on("ABOR", [replies = replies](Session& session, const std::string&) {
            for (const std::string& r : replies) session.reply(r);
        });
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(s.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int e = 0;
        int fd = kw::net::connectWithTimeout(reinterpret_cast<sockaddr*>(&a), sizeof a, 5000, {}, &e);
        Control control(std::make_unique<SocketStream>(fd, 5));
        // The greeting is taken off first, so that abortTransfer finds nothing but the two replies
        // to ABOR.
        control.readReply(false, nullptr);
        abortTransfer(control);
        EXPECT_FALSE(control.unusable());
        // This is the real check: had one of the two replies been left unread, it would come back
        // here as the answer to NOOP, and each later command would be one reply behind.
        EXPECT_EQ(control.command("NOOP", nullptr).line, "200 ok");
    }
}
