// A protocol that lists directories and carries out nothing else: every other command a user
// gives ends at once as a failure that says why, changes nothing and tells no viewer it was
// done; a transfer in either direction ends too instead of waiting for a phase that never
// comes.
#include "EngineTest.h"

#include "model/KWOpCode.h"
#include "platform/FileManager.h"

#include <functional>
#include <set>

namespace kwtest {
namespace {

// None of the hooks of the file commands are its own. Its listings are done at once: a
// directory keeps the entries the host holds (those the test made) and loses any other.
class ListingOnlyDocument : public KWFileSystemRep {
public:
    std::string protocolName() const override { return "LISTING-ONLY"; }
    int validateDirectory(KWFileRep* rep, const std::string&, int) override {
        for (const auto& child : rep->fileArray())
            if (!onHost.count(child.get())) rep->removeRep(*child);
        return 0;
    }
    std::set<const KWFileRep*> onHost;
};

class UnsupportedOperationsTest : public EngineTest {
protected:
    std::shared_ptr<ListingOnlyDocument> doc = std::make_shared<ListingOnlyDocument>();
    std::shared_ptr<ListingOnlyDocument> otherHost = std::make_shared<ListingOnlyDocument>();
    std::shared_ptr<TestLocalDocument> local = std::make_shared<TestLocalDocument>();
    std::shared_ptr<TestViewer> viewer = std::make_shared<TestViewer>();
    TempDir localDir;
    KWFileRepPtr home, a, sub, otherHome;

    // A directory as a finished listing leaves it: its children made, itself valid and
    // writable, so that nothing but the protocol stands in the way.
    static KWFileRepPtr directoryWith(ListingOnlyDocument& d, const std::string& path, const std::vector<std::string>& files,
                                      const std::vector<std::string>& dirs) {
        if (!d.rootRep()) d.setRootRep(d.newDirectoryRep(KWTypeDirectory, "/"));
        KWFileRepPtr dir = d.directoryForPath(path);
        auto add = [&](const KWFileRepPtr& entry, int mode) {
            entry->setPermissions(mode);
            dir->addFileRep(entry);
            entry->setParent(dir.get());
            d.onHost.insert(entry.get());
        };
        for (const auto& name : files) add(d.newFileRep(KWTypeFile, name), 0644);
        for (const auto& name : dirs) add(d.newDirectoryRep(KWTypeDirectory, name), 0777);
        dir->setPermissions(0777);
        dir->setRepStatus(KWStatusValid, false);
        return dir;
    }

    void SetUp() override {
        EngineTest::SetUp();
        home = directoryWith(*doc, "/home/me", {"a"}, {"sub"});
        doc->setHomeDirectoryRep(home);
        doc->addViewer(viewer);
        a = home->fileWithName("a");
        sub = home->fileWithName("sub");
        otherHome = directoryWith(*otherHost, "/srv", {}, {});
        writeFile(localDir.file("up.txt"), "up");
    }

    std::vector<std::string> names(const KWFileRepPtr& dir) const {
        std::vector<std::string> out;
        for (const auto& r : dir->fileArray()) out.push_back(r->filename());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(UnsupportedOperationsTest, EveryCommandFailsAtOnceAndSaysSo) {
    struct Case {
        const char* what;
        std::function<void()> command;
        int code;  // of the operation that fails
    } cases[] = {
        {"delete", [&]() {
             alerts->script({kw::AlertDefault});  // Destroy
             a->fileOp(KWOpDelete, a);
         }, KWOpDelete},
        {"rename", [&]() { a->changeNameTo("renamed"); }, KWOpRename},
        {"new folder", [&]() { home->fileOp(KWOpNewFolder, home, viewer); }, KWOpNewFolder},
        {"new file", [&]() { home->fileOp(KWOpNewFile, home, viewer); }, KWOpNewFile},
        {"duplicate", [&]() { a->fileOp(KWOpDuplicate, a, viewer); }, KWOpDuplicate},
        {"move", [&]() { sub->fileOp(KWOpMove, a); }, KWOpMove},
        {"copy", [&]() { sub->fileOp(KWOpCopy, a); }, KWOpCopy},
        {"link", [&]() { sub->fileOp(KWOpLink, a); }, KWOpLink},
        {"compress", [&]() { a->fileOp(KWOpCompress, a); }, KWOpCompress},
        {"permissions", [&]() { a->setPerms(0600, 0, 0, 1, 1); }, KWOpSetPermissions},
        {"group", [&]() { a->setGroup("staff"); }, KWOpSetGroup},
        {"size", [&]() { sub->getSizeInfo(); }, KWOpSize},
        {"download", [&]() { local->directory(localDir.path())->remoteFileDropped(a, 0); }, KWOpDownloadPlan},
        {"upload", [&]() {
             KWFileRepPtr up = local->directory(localDir.path())->fileWithName("up.txt");
             ASSERT_TRUE(up);
             home->remoteFileDropped(up, 0);
         }, KWOpUploadPlan},
        {"host to host", [&]() { otherHome->remoteFileDropped(a, 0); }, KWOpHostToHostPlan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        panel->clear();
        alerts->clear();
        c.command();
        EXPECT_TRUE(runUntil([&]() { return manager().rows().empty(); }, 5.0)) << "the operation never ended";
        EXPECT_EQ(panel->questionTexts(), std::vector<std::string>{KWGenericRep::opName(c.code) +
                                                                   " is not supported by this connection"});
        EXPECT_EQ(doc->numOps(), 0);
        EXPECT_EQ(local->numOps(), 0);
        EXPECT_EQ(names(home), (std::vector<std::string>{"a", "sub"}));
        EXPECT_TRUE(names(sub).empty());
        EXPECT_TRUE(names(otherHome).empty());
        EXPECT_FALSE(a->isDeleted());
        EXPECT_EQ(a->filename(), "a");
        EXPECT_EQ(readFile(localDir.file("up.txt")), "up");
        EXPECT_FALSE(kw::pathExists(localDir.file("a")));
    }
    EXPECT_TRUE(viewer->finished.empty()) << "a viewer was told a failed command was done";
    EXPECT_FALSE(KWThreadArgument::anyRunning());
}

}  // namespace
}  // namespace kwtest
