// Copies between hosts of two protocols go down into a private local directory and up from
// there; that directory goes at the end, however the copy ended. A selection on the local
// disks dropped on a host is an upload like a single file.
#include "EngineTest.h"

#include "local/KWLocalFileSystemRep.h"
#include "model/KWMultipleRep.h"
#include "model/KWOpCode.h"
#include "platform/Process.h"

#include <dirent.h>

namespace kwtest {
namespace {

// The application's Local File Viewer document: the real local disks.
class LocalDisksController : public TestDocumentController {
public:
    using TestDocumentController::TestDocumentController;
    // The document is made on the first call and kept, so later calls in a test reach the same
    // tree and the reps taken from it. The error text of the home load is not looked at.
    std::shared_ptr<KWFileSystemRep> localViewerDocument() override {
        if (!local) {
            local = std::make_shared<KWLocalFileSystemRep>();
            std::string errors;
            local->loadHomeDirectory(errors);
        }
        return local;
    }
    std::shared_ptr<KWLocalFileSystemRep> local;
};

// Gives bare names, not paths. A directory that cannot be opened counts as holding no relay
// directory.
std::vector<std::string> relayDirectories() {
    std::vector<std::string> out;
    const std::string dir = kw::privateTempDirectory();
    // The deleter runs only for a non-null pointer, so a failed opendir is never passed to
    // closedir.
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return out;
    while (const dirent* e = ::readdir(d.get()))
        if (std::string(e->d_name).rfind("relay-", 0) == 0) out.push_back(e->d_name);
    return out;
}

class RelayTest : public EngineTest {
protected:
    LocalDisksController disks{documents.path()};
    // A UNIX-like host and an FTP-like one: two transfer styles.
    std::shared_ptr<TestRemoteDocument> unixHost = std::make_shared<TestRemoteDocument>("unixhost");
    std::shared_ptr<TestRemoteDocument> ftpHost = std::make_shared<TestRemoteDocument>("ftphost");
    KWFileRepPtr into;

    // The shared controller is set after the base setup, so nothing done there can put another one
    // in its place.
    void SetUp() override {
        EngineTest::SetUp();
        KWDocumentController::setShared(&disks);
        unixHost->transferStyleValue = 3;
        unixHost->host.file("/home/me/src/a", "alpha");
        // Far more than the 100 given to failTransferAfter below, so a transfer of b can break
        // partway.
        unixHost->host.file("/home/me/src/b", std::string(20000, 'b'));
        unixHost->setUpTree();
        ASSERT_TRUE(unixHost->load("/home/me/src"));
        ftpHost->transferStyleValue = 2;
        ftpHost->takesUploads = true;
        ftpHost->host.mkdir("/home/me/in");
        ftpHost->setUpTree();
        ASSERT_TRUE(ftpHost->load("/home/me"));  // the attributes of "in": writable
        ASSERT_TRUE(ftpHost->load("/home/me/in"));
        into = ftpHost->rep("/home/me/in");
        ASSERT_TRUE(into);
    }

    KWFileRepPtr source(const std::string& name) { return unixHost->rep("/home/me/src")->fileWithName(name); }
    // Both conditions must hold in the same check: no row left in the process panel and no worker
    // record still running. The limit of 20 leaves time for two transfers, one after the other.
    bool settle() { return runUntil([&]() { return manager().rows().empty() && !KWThreadArgument::anyRunning(); }, 20); }
};

TEST_F(RelayTest, ACopyBetweenTwoProtocolsGoesThroughTheLocalDisks) {
    auto both = unixHost->newMultipleRep({source("a"), source("b")});
    into->remoteFileDropped(both, KWOpCopy);
    ASSERT_TRUE(settle());
    EXPECT_EQ(ftpHost->host.contents("/home/me/in/a"), "alpha");
    // Compared inside EXPECT_TRUE so that a mismatch does not print 20000 characters.
    EXPECT_TRUE(ftpHost->host.contents("/home/me/in/b") == std::string(20000, 'b'));
    // The message after << is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(alertMessages().empty()) << alertMessages().front();
    EXPECT_TRUE(relayDirectories().empty()) << "the local directory of the copy is left behind";
    // Still on the source host: a copy.
    EXPECT_TRUE(unixHost->host.exists("/home/me/src/a"));
}

TEST_F(RelayTest, AFirstHalfThatFailsStartsNoSecondAndLeavesNothing) {
    unixHost->failTransferAfter("/home/me/src/b", 100);
    into->remoteFileDropped(source("b"), KWOpCopy);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(ftpHost->host.exists("/home/me/in/b"));
    // rfind with position 0 looks at the start of the line only: it gives 0 for a line beginning
    // with "put " and npos for others. One such line would mean that the upload had begun.
    for (const std::string& line : ftpHost->journal()) EXPECT_EQ(line.rfind("put ", 0), std::string::npos) << line;
    // A transfer that breaks is reported in the process panel, unlike the refusal of a move or
    // link, which is an alert.
    EXPECT_FALSE(panel->questionTexts().empty()) << "the failure was not shown";
    EXPECT_TRUE(relayDirectories().empty());
}

TEST_F(RelayTest, AMoveOrLinkBetweenTwoProtocolsIsRefusedAndSaysSo) {
    for (int mode : {KWOpMove, KWOpLink}) {
        SCOPED_TRACE(mode);
        // Cleared in each round, so the count of one below belongs to this mode alone.
        alerts->clear();
        into->remoteFileDropped(source("a"), mode);
        ASSERT_TRUE(settle());
        ASSERT_EQ(alertMessages().size(), 1u);
        EXPECT_NE(alertMessages()[0].find("is not supported by this connection"), std::string::npos) << alertMessages()[0];
        EXPECT_TRUE(unixHost->host.exists("/home/me/src/a"));
        EXPECT_FALSE(ftpHost->host.exists("/home/me/in/a"));
    }
    EXPECT_TRUE(relayDirectories().empty());
}

TEST_F(RelayTest, ASelectionOnTheLocalDisksIsUploadedLikeOneFile) {
    TempDir here;
    writeFile(here.file("x"), "ex");
    writeFile(here.file("y"), "why");
    KWFileRepPtr dir = disks.localViewerDocument()->directoryForPath(here.path());
    ASSERT_TRUE(dir);
    // The children are looked up by name on the next line, so the listing has to be complete by
    // then.
    dir->validateNow(false);
    auto selection = disks.localViewerDocument()->newMultipleRep({dir->fileWithName("x"), dir->fileWithName("y")});
    ASSERT_TRUE(selection);
    EXPECT_TRUE(selection->isLocal());
    into->remoteFileDropped(selection, KWOpCopy);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(alertMessages().empty()) << alertMessages().front();
    EXPECT_EQ(ftpHost->host.contents("/home/me/in/x"), "ex");
    EXPECT_EQ(ftpHost->host.contents("/home/me/in/y"), "why");
}

}  // namespace
}  // namespace kwtest
