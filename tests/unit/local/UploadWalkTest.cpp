// The walk that plans an upload over the local disk reads each directory on its worker,
// never on the main thread, and plans what it read.
#include "LocalFixture.h"

#include "engine/KWConnection.h"
#include "model/KWOpCode.h"

#include <algorithm>

using namespace kwlocaltest;

namespace {

// The planning worker, with a throwaway user's rights on its own thread: a directory read
// there is read with them, one read on the main thread with root's.
class PlanningWalk : public KWConnection {
public:
    int executeThreadCommand(const std::string&, int op, KWData&) override {
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, kThrowawayGid, kThrowawayGid, kThrowawayGid) != 0 ||
            ::syscall(SYS_setresuid, kThrowawayUid, kThrowawayUid, kThrowawayUid) != 0)
            return 2;
        return recursiveOp(op, nullptr);
    }
};

// Whoever started the walk: it takes the row away when the walk ends.
class Starter : public KWOpTarget {
public:
    int result = 0;
    void operationFinished(const std::string& key, const KWData&, int retCode) override {
        result = retCode;
        KWProcessPanelManager::shared().removeProcessCellWithKey(key);
    }
    std::string fullPath() const override { return "/"; }
    std::string description() const override { return "starter"; }
    KWFileSystemRep* owningDocument() const override { return nullptr; }
};

// "name" for a file, "name/ (children...)" for a directory, in name order.
std::string planOf(const KWFileTransfer& record) {
    std::string out = record.fileRep()->filename();
    if (!record.fileRep()->isDirectory()) return out;
    std::vector<std::string> children;
    for (const auto& c : record.transferObjects()) children.push_back(planOf(*c));
    std::sort(children.begin(), children.end());
    out += "/ (";
    for (size_t i = 0; i < children.size(); ++i) out += (i ? " " : "") + children[i];
    return out + ")";
}

class UploadWalkTest : public LocalTest {};

TEST_F(UploadWalkTest, TheDirectoriesAreReadOnTheWorker) {
    if (!isRoot()) GTEST_SKIP() << "needs root to give the worker a throwaway user's rights";
    if (peersSkipped()) GTEST_SKIP() << "KW_SKIP_PEERS=1";
    OpenDir t;
    const std::string tree = t.file("tree");
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    kwtest::writeFile(tree + "/a.txt", "a");
    ASSERT_EQ(::mkdir((tree + "/open").c_str(), 0755), 0);
    kwtest::writeFile(tree + "/open/b.txt", "b");
    ASSERT_EQ(::mkdir((tree + "/closed").c_str(), 0700), 0);  // root's alone
    kwtest::writeFile(tree + "/closed/c.txt", "c");

    auto starter = std::make_shared<Starter>();
    auto key = KWProcessPanelManager::shared().addOp(KWOpUploadPlan, nullptr, starter, KWOpInfo{}, true, true);
    ASSERT_TRUE(key);
    auto walk = KWConnection::newConnectionForKey<PlanningWalk>(*key, doc.get());
    walk->setSrcRep(doc->directoryForPath(tree));
    KWThreadArgument::newThreadForOp(KWOpUploadPlan, walk, *key);
    ASSERT_TRUE(waitForOperations());
    EXPECT_EQ(starter->result, 1);
    ASSERT_EQ(walk->transferObjects().size(), 1u);
    // What the worker could not read itself is not planned, though the main thread could.
    EXPECT_EQ(planOf(*walk->transferObjects()[0]), "tree/ (a.txt closed/ () open/ (b.txt))");
    EXPECT_EQ(doc->directoryForPath(tree + "/closed")->repStatus(), KWStatusUnreadable);
}

}  // namespace
