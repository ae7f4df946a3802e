// Copies between two FTP servers against two scripted servers, for what no real server
// does on demand: a PASV reply naming a host that is not the server's, a destination that
// fails half-way through. The permission arithmetic of SITE CHMOD, and the keep-alive test.
#include "ScriptedFtpServer.h"
#include "TestSupport.h"

#include "ftp/FtpServerCopy.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "ftp/KWFTPOperation.h"
#include "model/KWOpCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>
#include <thread>
#include <chrono>
#include <functional>
#include <arpa/inet.h>
#include <netinet/in.h>

using namespace kw::ftp;
using kwtest::ScriptedFtpServer;

namespace {

// Compares the whole command line, so "STOR data.txt" is not found in a log that holds only "STOR
// data.txt_". The tests that tell a temporary name from the final one depend on this.
bool has(const std::vector<std::string>& commands, const std::string& line) {
    return std::find(commands.begin(), commands.end(), line) != commands.end();
}

// Matches at the start of a command only, because rfind with position 0 cannot look further along.
// It is for commands whose argument is not known beforehand, and for proving that a verb was not
// sent at all.
bool startsAny(const std::vector<std::string>& commands, const std::string& prefix) {
    return std::any_of(commands.begin(), commands.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

}  // namespace

// The last two numbers make the port as high * 256 + low: 117,48 gives 117 * 256 + 48 = 30000, and
// 4,1 gives 1025. The address is expected with its first number in the highest byte, so 127,0,0,12
// is 0x7f00000c. Refused are numbers with neither parentheses nor PORT before them, a number
// outside 0 to 255, and a parenthesis holding only five numbers, even when a complete PORT form
// follows it.
TEST(FtpServerCopy, PasvRepliesInBothForms) {
    struct Case {
        const char* line;
        bool parsed;
        uint32_t address;
        uint16_t port;
    } cases[] = {
        {"227 Entering Passive Mode (127,0,0,12,117,48)", true, 0x7f00000c, 30000},
        {"227 Entering Passive Mode (10,1,2,3,0,21).", true, 0x0a010203, 21},
        {"227 PORT 192,168,1,5,4,1", true, 0xc0a80105, 1025},
        {"227 Entering Passive Mode 127,0,0,1,1,1", false, 0, 0},
        {"227 Entering Passive Mode (127,0,0,1,256,1)", false, 0, 0},
        {"227 PORT 127,0,0,1,1,-1", false, 0, 0},
        {"227 (127,0,0,1,1) PORT 127,0,0,1,1,1", false, 0, 0},
    };
    for (const Case& c : cases) {
        auto where = parseServerCopyPasv(c.line);
        EXPECT_EQ(where.has_value(), c.parsed) << c.line;
        // A wrong parse is already reported by the check above and does not stop the loop, so the
        // fields are read only when there is a value to read.
        if (where && c.parsed) {
            EXPECT_EQ(where->address, c.address) << c.line;
            EXPECT_EQ(where->port, c.port) << c.line;
        }
    }
}

// Bits set in keep come from the old mode and all the others from the wanted one. For 0755, 0600
// and keep 0111, the old file gives 0111 and the new mode gives 0600, together 0711.
TEST(FtpServerCopy, NoChangeMaskPerFile) {
    struct Case {
        int old, wanted, keep, mode;
    } cases[] = {
        {0644, 0600, 0, 0600},       // no mask: the new mode as it is
        {0755, 0600, 0111, 0711},    // execute bits kept from the file
        {04755, 0644, 07000, 04644}, // set-id bits kept
        {0640, 0777, 0777, 0640},    // everything kept
    };
    for (const Case& c : cases)
        EXPECT_EQ(KWFTPOperation::mergedMode(c.old, c.wanted, c.keep), c.mode) << std::oct << c.old << " " << c.wanted << " " << c.keep;
}

TEST(FtpServerCopy, TheFileGoesFromSourceToDestinationInTheirOwnConnection) {
    ScriptedFtpServer source, destination;
    const std::string bytes(100000, 'x');
    source.setFile("a b.bin", bytes);
    // A port is known only from its running server, so the connections are opened after both
    // servers exist. Each side has its own control connection.
    auto from = kwtest::connectToScripted(source.port()), to = kwtest::connectToScripted(destination.port());
    ASSERT_TRUE(from && to);
    ServerCopy copy;
    copy.sourceName = "a b.bin";
    copy.targetName = "c d.bin";
    std::string error;
    // The destination's connection is the first argument and the source's the second, the reverse
    // of the direction in which the bytes flow.
    EXPECT_EQ(copyBetweenServers(*to, *from, copy, nullptr, error), ServerCopyDone) << error;
    EXPECT_EQ(destination.stored("c d.bin"), bytes);
    // PASV to the destination, PORT to the source; STOR went out before RETR.
    EXPECT_TRUE(has(destination.commands(), "PASV"));
    // The destination picks its data port while running, so only the address and the first comma
    // after it can be foreseen.
    EXPECT_TRUE(startsAny(source.commands(), "PORT 127,0,0,1,"));
    // After a complete exchange neither side has a reply outstanding, and both connections stay
    // fit for further use.
    EXPECT_FALSE(to->unusable());
    EXPECT_FALSE(from->unusable());
}

TEST(FtpServerCopy, ThePasvAddressGoesToTheSourceAsItIsAndARefusedRetrGivesTheDestinationUp) {
    ScriptedFtpServer source, destination;
    // A destination behind a translating router names an address that is not its own.
    destination.on("PASV", [](ScriptedFtpServer::Session& s, const std::string&) { s.reply("227 PORT 10,9,8,7,117,48"); });
    // This handler answers nothing, which leaves the destination in the state of a server that has
    // accepted STOR and waits for a data connection that will not come.
    destination.on("STOR", [](ScriptedFtpServer::Session&, const std::string&) {});
    source.on("RETR", [](ScriptedFtpServer::Session& s, const std::string&) { s.reply("550 No such file"); });
    auto from = kwtest::connectToScripted(source.port()), to = kwtest::connectToScripted(destination.port());
    ASSERT_TRUE(from && to);
    ServerCopy copy;
    copy.sourceName = copy.targetName = "gone.txt";
    std::string error;
    EXPECT_EQ(copyBetweenServers(*to, *from, copy, nullptr, error), ServerCopyFailed);
    // The caller gets the source's own words, although it is the destination that is left hanging.
    EXPECT_NE(error.find("550 No such file"), std::string::npos) << error;
    EXPECT_TRUE(has(source.commands(), "PORT 10,9,8,7,117,48"));
    // The destination waits inside its STOR: it must never be lent again.
    EXPECT_TRUE(to->unusable());
    EXPECT_TRUE(has(source.commands(), "ABOR"));
}

// The three cases separate progress from completion. The first pauses 2.5 seconds within a 10
// second limit, leaving time to see the size at 50000. In the second the transfer is answered, yet
// one missing byte makes it a failure. In the third the size stays at 0 while the source pauses 4
// seconds against a limit of 1, so the copy is given up.
TEST(FtpServerCopy, TheDestinationsSizeTellsHowFarTheCopyIsAndWhetherItIsWhole) {
    const std::string bytes(100000, 'x');
    struct Case {
        const char* what;
        std::vector<uint64_t> sizes;  // the destination's size at each look, the last repeated
        int pauseMs;                  // the source's pause half-way, replies held back
        int idleTimeout;
        ServerCopyResult result;
        std::string told;
    } cases[] = {
        {"growing, then whole", {50000, 100000}, 2500, 10, ServerCopyDone, ""},
        {"answered, but short", {99999}, 0, 10, ServerCopyFailed, "c.bin: 99999 bytes arrived of 100000"},
        {"neither growing nor answering", {0}, 4000, 1, ServerCopyFailed, "no reply and no progress for 1 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedFtpServer source, destination;
        // The handler holds references to bytes and to the current case. Both outlive the server,
        // which is destroyed at the end of each round of the loop.
        source.on("RETR", [&](ScriptedFtpServer::Session& s, const std::string&) {
            s.reply("150 here it comes");
            if (!s.openData()) return s.reply("425 no data connection");
            // Half of the 100000 bytes go out before the pause and half after it. The closing 226
            // comes only after both, so during the pause there is no reply that could count as a
            // sign of life.
            s.sendData(bytes.substr(0, bytes.size() / 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
            s.sendData(bytes.substr(bytes.size() / 2));
            s.closeData();
            s.reply("226 done");
        });
        auto from = kwtest::connectToScripted(source.port()), to = kwtest::connectToScripted(destination.port());
        ASSERT_TRUE(from && to);
        ServerCopy copy;
        copy.sourceName = "c.bin";
        copy.targetName = "c.bin";
        // With this value set, the size found at the destination is held against it, which is how
        // 99999 bytes come to be reported as short.
        copy.expectedSize = bytes.size();
        copy.idleTimeout = c.idleTimeout;
        size_t looks = 0;
        // Sizes come from the script, not from what the destination really stored. The index stops
        // at the last entry: with {50000, 100000} the first look gives 50000, and the second and
        // all later ones give 100000, so the number of looks does not matter.
        copy.targetSize = [&]() -> std::optional<uint64_t> { return c.sizes[std::min(looks++, c.sizes.size() - 1)]; };
        std::vector<uint64_t> reported;
        copy.progress = [&](uint64_t done) { reported.push_back(done); };
        std::string error;
        EXPECT_EQ(copyBetweenServers(*to, *from, copy, nullptr, error), c.result) << error;
        EXPECT_NE(error.find(c.told), std::string::npos) << error;
        // Progress may repeat a value but must not go backwards. A list with no reports passes
        // too, since a failed copy need not have reported anything.
        EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
        if (c.result == ServerCopyDone) {
            // Seen half-way while the data flowed, and whole at the end.
            EXPECT_NE(std::find(reported.begin(), reported.end(), 50000), reported.end());
            EXPECT_EQ(reported.back(), bytes.size());
        } else {
            // The list can be empty after a failure, and back() on an empty vector is undefined,
            // so 0 stands in for it.
            EXPECT_NE(reported.empty() ? 0 : reported.back(), bytes.size()) << "a failed copy never reports itself whole";
        }
    }
}

TEST(FtpServerCopy, AnUnreadablePasvReplyFailsBeforeTheSourceIsTold) {
    ScriptedFtpServer source, destination;
    // The code 227 says success but no address follows. The copy has to stop here, since there is
    // nothing to put into a PORT command for the source.
    destination.on("PASV", [](ScriptedFtpServer::Session& s, const std::string&) { s.reply("227 Entering Passive Mode"); });
    auto from = kwtest::connectToScripted(source.port()), to = kwtest::connectToScripted(destination.port());
    ASSERT_TRUE(from && to);
    ServerCopy copy;
    copy.sourceName = copy.targetName = "f";
    std::string error;
    EXPECT_EQ(copyBetweenServers(*to, *from, copy, nullptr, error), ServerCopyFailed);
    EXPECT_NE(error.find("Cannot parse PASV response"), std::string::npos) << error;
    EXPECT_FALSE(startsAny(source.commands(), "PORT"));
}

// ---- Through the operation ---------------------------------------------------------------------

namespace {

// Runs whole operations through KWFTPOperation, with documents that log in to the scripted
// servers, where the tests above call the copy function on bare connections. GoogleTest builds a
// new fixture for each test, so source and target start with fresh command logs.
class FtpCopyOperation : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, so one private home is made at the first test and serves all the later ones
        // until the process ends.
        static kwtest::PrivateHome home;
        // Both timeouts are process-wide settings, not part of a document. They are shortened so
        // that a server that stays silent costs seconds, and TearDown must set them back or tests
        // that run later would inherit them.
        KWFTPFileSystemRep::setReplyTimeout(5);
        setAbortDrainTimeout(1);
    }
    void TearDown() override {
        KWFTPFileSystemRep::setReplyTimeout(60);
        setAbortDrainTimeout(5);
    }

    // One connection each: the scripted servers serve one at a time.
    static std::shared_ptr<KWFTPFileSystemRep> document(const ScriptedFtpServer& server) {
        auto doc = std::make_shared<KWFTPFileSystemRep>();
        kw::PLDict d;
        d.set("RemoteHostName", "127.0.0.1");
        d.set("KWCustomPort", std::to_string(server.port()));
        d.set("Username", "user1");
        d.set("remotePassword", "secret");
        d.set("KWMaxConnections", "1");
        d.set("KWMaxPersistentConnections", "1");
        // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile
        // in a function that returns a document.
        EXPECT_EQ(doc->setUserDict(d), "");
        doc->setDirCommand("LIST");
        doc->setRootRep(doc->newDirectoryRep(KWTypeDirectory, "127.0.0.1"));
        return doc;
    }

    // Enters a file in the document's tree only; nothing is created on the server, whose side is
    // scripted with setFile and setListing. The link is made in both directions, parent from the
    // file and file from the directory.
    static KWFileRepPtr addFile(KWFTPFileSystemRep& doc, const std::string& dir, const std::string& name) {
        KWFileRepPtr parent = doc.directoryForPath(dir);
        KWFileRepPtr file = doc.newFileRep(KWTypeFile, name);
        file->setParent(parent.get());
        parent->addFileRep(file);
        return file;
    }

    ScriptedFtpServer source, target;
};

}  // namespace

TEST_F(FtpCopyOperation, ATargetThatFailsHalfWayLeavesTheOldFileInPlace) {
    source.setFile("data.txt", std::string(50000, 'n'));
    // The listing is what tells the operation that data.txt already exists at the target, and so
    // makes it upload under another name first.
    target.setListing("-rw-r--r--   1 user1  staff   3 Mar 14 10:30 data.txt\r\n");
    target.on("STOR", [](ScriptedFtpServer::Session& s, const std::string&) {
        s.reply("150 send it");
        // The data connection is opened and closed again without reading, so the transfer has
        // begun by the time the 451 arrives. That is a failure half-way, not a refused STOR.
        s.openData();
        s.closeData();
        s.reply("451 Local error: disk full");
    });
    auto from = document(source), to = document(target);
    KWFileRepPtr file = addFile(*from, "/home/user1/src", "data.txt");
    KWFileRepPtr into = to->directoryForPath("/home/user1/dst");
    addFile(*to, "/home/user1/dst", "data.txt");

    auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", to.get());
    op->setSrcRep(file);
    op->setSrcDir("/home/user1/src");
    op->setSrcFileReps({file});
    op->setTargetRep(into);
    op->setTargetDir("/home/user1/dst");
    KWData result;
    // In these tests 1 is the result of an operation that succeeded and 2 of one that failed, with
    // the message in result.
    EXPECT_EQ(op->executeThreadCommand("", KWOpCopy, result), 2);
    ASSERT_TRUE(result);
    EXPECT_NE(result->find("451 Local error"), std::string::npos) << *result;
    const auto commands = target.commands();
    // The copy went to a free name; the old file was never removed, replaced or renamed.
    EXPECT_TRUE(has(commands, "STOR data.txt_"));
    EXPECT_FALSE(has(commands, "STOR data.txt"));
    EXPECT_FALSE(has(commands, "DELE data.txt"));
    EXPECT_FALSE(startsAny(commands, "RNFR"));
    // The partial upload is cleared away under its temporary name, so a failed copy leaves nothing
    // behind.
    EXPECT_TRUE(has(commands, "DELE data.txt_"));
}

TEST_F(FtpCopyOperation, ACopyOntoItselfIsRefused) {
    source.setListing("-rw-r--r--   1 user1  staff   3 Mar 14 10:30 data.txt\r\n");
    source.setFile("data.txt", "abc");
    auto doc = document(source);
    KWFileRepPtr file = addFile(*doc, "/home/user1/src", "data.txt");
    auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", doc.get());
    op->setSrcRep(file);
    op->setSrcDir("/home/user1/src");
    op->setSrcFileReps({file});
    // Source and target are the same directory of the same document, so the file would be stored
    // over the very one it is read from.
    op->setTargetRep(doc->directoryForPath("/home/user1/src"));
    op->setTargetDir("/home/user1/src");
    KWData result;
    EXPECT_EQ(op->executeThreadCommand("", KWOpCopy, result), 2);
    ASSERT_TRUE(result);
    EXPECT_NE(result->find("cannot be copied onto itself"), std::string::npos) << *result;
    // The refusal comes before any transfer, deletion or rename begins. Other commands, such as
    // those of the login, may still be in the log.
    for (const char* verb : {"PASV", "STOR", "DELE", "RNFR"}) EXPECT_FALSE(startsAny(source.commands(), verb)) << verb;
}

// Whether the name is free is decided by the server's listing, not by the document's tree: the
// placeholder has the same name in both cases, and only the second, where the server lists
// CopyOfdata.txt as well, is refused.
TEST_F(FtpCopyOperation, ADuplicateKeepsItsPlaceholderAndReplacesNothing) {
    const std::string original = "-rw-r--r--   1 user1  staff   3 Mar 14 10:30 data.txt\r\n";
    struct Case {
        const char* what;
        std::string listing;  // the target directory as the server has it
        int result;
        bool stored;
    } cases[] = {
        {"a free name", original, 1, true},
        {"a name the server took meanwhile", original + "-rw-r--r--   1 user1  staff   5 Mar 14 10:31 CopyOfdata.txt\r\n", 2,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedFtpServer from, into;
        from.setFile("data.txt", "abc");
        into.setListing(c.listing);
        // These two names hide the fixture's servers of the same name; here they are documents,
        // logged in to the servers of this round.
        auto source = document(from), target = document(into);
        KWFileRepPtr file = addFile(*source, "/home/user1/dir", "data.txt");
        // The placeholder the viewers show while the copy is made, as the File menu makes it.
        KWFileRepPtr placeholder = addFile(*target, "/home/user1/dir", "CopyOfdata.txt");
        KWFileRepPtr dir = target->directoryForPath("/home/user1/dir");

        auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", target.get());
        op->setSrcRep(file);
        op->setSrcDir("/home/user1/dir");
        op->setSrcFileReps({file});
        op->setTargetDir("/home/user1/dir");
        // A duplicate is given the placeholder file itself as its target, where a copy is given
        // the directory. The name to store under comes from it.
        op->setTargetRep(placeholder);
        KWData result;
        EXPECT_EQ(op->executeThreadCommand("", KWOpDuplicate, result), c.result) << (result ? *result : "");
        const auto commands = into.commands();
        EXPECT_EQ(has(commands, "STOR CopyOfdata.txt"), c.stored);
        // With a free name the file is stored directly under its final name, so there is no
        // temporary file to rename and no old one to delete.
        for (const char* verb : {"RNFR", "DELE"}) EXPECT_FALSE(startsAny(commands, verb)) << verb;
        if (!c.stored) {
            ASSERT_TRUE(result);
            EXPECT_NE(result->find("CopyOfdata.txt already exists"), std::string::npos) << *result;
            EXPECT_FALSE(startsAny(commands, "STOR"));
        }
        // The viewers keep showing the copy where it is made.
        EXPECT_EQ(placeholder->parent(), dir.get());
        // Compares pointers: the directory must still hold the same object, not a new entry with
        // an equal name.
        EXPECT_EQ(dir->fileWithName("CopyOfdata.txt"), placeholder);
    }
}

TEST_F(FtpCopyOperation, TheKeepAliveTestTellsADeadOrClosingConnection) {
    // The logging in sends NOOPs of its own; the test's is the last one.
    int noops = 0;
    {
        // This first round, against a healthy server, only counts how many NOOPs a login and one
        // keep-alive test send together. The rounds below use that number to find the last one.
        ScriptedFtpServer counting;
        counting.on("NOOP", [&](ScriptedFtpServer::Session& s, const std::string&) {
            ++noops;
            s.reply("200 ok");
        });
        auto doc = document(counting);
        KWData result;
        ASSERT_EQ(KWConnection::newConnectionForKey<KWFTPOperation>("", doc.get())->executeThreadCommand("", KWOpKeepAlive, result), 1);
    }
    // Without at least one NOOP counted, the scripted answers below could not be aimed at the
    // keep-alive test.
    ASSERT_GE(noops, 1);
    // Any reply that leaves the connection open counts as alive, even 502 from a server that does
    // not know NOOP. A 421 announces that the server is closing, and a dropped connection gives no
    // reply; both must fail.
    struct Case {
        const char* what;
        std::function<void(ScriptedFtpServer::Session&)> answer;
        int result;
    } cases[] = {
        {"alive", [](ScriptedFtpServer::Session& s) { s.reply("200 ok"); }, 1},
        {"alive, without NOOP", [](ScriptedFtpServer::Session& s) { s.reply("502 not implemented"); }, 1},
        {"closing", [](ScriptedFtpServer::Session& s) { s.reply("421 Timeout"); }, 2},
        {"gone", [](ScriptedFtpServer::Session& s) { s.close(); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedFtpServer server;
        int seen = 0;
        server.on("NOOP", [&](ScriptedFtpServer::Session& s, const std::string&) {
            // Earlier NOOPs get a good answer so that the login succeeds. If 3 were counted, the
            // first two are answered 200 and the third gets the answer of the case.
            if (++seen < noops) return s.reply("200 ok");
            c.answer(s);
        });
        auto doc = document(server);
        KWData result;
        EXPECT_EQ(KWConnection::newConnectionForKey<KWFTPOperation>("", doc.get())->executeThreadCommand("", KWOpKeepAlive, result),
                  c.result);
    }
}
