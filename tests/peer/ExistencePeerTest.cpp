// Whether an entry is still on the host is asked in the background over rexec: the caller
// never waits, a pool whose sessions are all lent makes the question wait for one (it is no
// answer), and the answer corrects the tree. Needs root and the peers; skips otherwise.
#include "PeerSupport.h"

#include "TestSupport.h"
#include "engine/KWConnection.h"
#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "platform/Alert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

// The directory is made with local calls and read back through the connection, so both must see
// the same file system. Each test lists it, asks entries whether they still exist and waits in
// idle() for the background answer; the scripted presenter lets it check that no alert was shown.
class ExistencePeerTest : public ::testing::Test {
protected:
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    peers::Defaults defaults;
    std::string base;

    void SetUp() override {
        kw::setAlertPresenter(alerts);
        defaults.set("UsesThreads", "YES");
        // Comes after the default is set, so that the reload reads YES.
        KWThreadArgument::reloadUsesThreads();
        KWConnection::setAllocationRetryInterval(0.1);
    }
    void TearDown() override {
        // Background work has to end before the directory and the presenter go, since it may still
        // use them. A timeout fails only an EXPECT, so the cleanup below runs all the same.
        EXPECT_TRUE(idle());
        if (!base.empty()) peers::shell("rm -rf '" + base + "'");
        kw::setAlertPresenter(nullptr);
    }
    static bool idle(double seconds = 30) {
        return kwtest::runUntil(
            [] { return KWProcessPanelManager::shared().rows().empty() && !KWThreadArgument::anyRunning(); }, seconds);
    }
    // A directory of the user's own, made for this run, holding the given entries.
    bool makeBase(const std::string& user) {
        // mkdtemp writes the chosen name over the X's, hence the mutable string. base is set only
        // once the directory exists, so TearDown also cleans up when the shell step fails.
        std::string tmpl = peers::homeOf(user) + "/kwexist.XXXXXX";
        if (!::mkdtemp(tmpl.data())) return false;
        base = tmpl;
        // mkdtemp leaves the directory with mode 0700 and the calling account as owner; without
        // the chown another user could not list it.
        return peers::shell("cd '" + base + "' && mkdir kept gone nowfile && touch plain && chown -R '" + user + "' '" +
                            base + "'") == 0;
    }
};

TEST_F(ExistencePeerTest, TheAnswerComesLaterAndCorrectsTheTree) {
    REQUIRE_PEERS();
    const std::string user = P.users[0].name;
    ASSERT_TRUE(makeBase(user));
    auto o = peers::open(peers::connection(P, user, false), false);
    ASSERT_EQ(o.result, 1) << o.errors;
    KWFileRepPtr dir = o.doc->directoryForPath(base);
    ASSERT_TRUE(peers::list(*o.doc, dir));
    // Changed behind the listing's back.
    ASSERT_EQ(peers::shell("cd '" + base + "' && rmdir gone nowfile && touch nowfile"), 0);

    // nowfile is listed as a directory but is a plain file when the question is asked, so its row
    // expects KWTypeFile. For gone the later lookup is null, which the check below turns into type
    // 0.
    struct Case {
        const char* name;
        bool stays;
        int type;
    } cases[] = {
        {"kept", true, KWTypeDirectory},
        {"plain", true, KWTypeFile},
        {"gone", false, 0},
        {"nowfile", true, KWTypeFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KWFileRepPtr rep = dir->fileWithName(c.name);
        ASSERT_TRUE(rep);
        // rep is held across the wait, so isDeleted() can still be asked once the tree has dropped
        // the entry.
        EXPECT_EQ(rep->validateExistence(), KWExistenceChecking);
        ASSERT_TRUE(idle());
        KWFileRepPtr now = dir->fileWithName(c.name);
        EXPECT_EQ(now != nullptr, c.stays);
        EXPECT_EQ(now ? now->fileType() : 0, c.type);
        EXPECT_EQ(rep->isDeleted(), !c.stays);
    }
    EXPECT_TRUE(alerts->shown().empty());
    o.doc->closeConnection();
}

TEST_F(ExistencePeerTest, EveryLentSessionMakesTheQuestionWaitNotFail) {
    REQUIRE_PEERS();
    const std::string user = P.users[0].name;
    ASSERT_TRUE(makeBase(user));
    kw::PLDict dict = peers::connection(P, user, false);
    dict.set("KWMaxConnections", "1");
    auto o = peers::open(dict, false);
    ASSERT_EQ(o.result, 1) << o.errors;
    KWFileRepPtr dir = o.doc->directoryForPath(base);
    ASSERT_TRUE(peers::list(*o.doc, dir));
    KWFileRepPtr kept = dir->fileWithName("kept");
    ASSERT_TRUE(kept);

    // The only session is lent to someone else.
    std::string errors;
    auto lent = o.doc->getFileHandle(errors);
    ASSERT_TRUE(lent) << errors;
    std::string more;
    // An empty handle proves that one lent session fills the pool; otherwise the wait below would
    // show nothing.
    ASSERT_FALSE(o.doc->getFileHandle(more)) << "the pool should be full";

    EXPECT_EQ(kept->validateExistence(), KWExistenceChecking);
    kwtest::spinFor(0.5);
    EXPECT_TRUE(alerts->shown().empty()) << "a busy pool is no reason to tell the user anything";
    EXPECT_EQ(dir->fileWithName("kept"), kept) << "nor to take the entry for gone";
    EXPECT_FALSE(KWProcessPanelManager::shared().rows().empty()) << "the question waits for a session";

    // Giving the session back is what lets the waiting question go on and idle() come true.
    o.doc->handleReleased(lent);
    ASSERT_TRUE(idle());
    EXPECT_EQ(dir->fileWithName("kept"), kept);
    EXPECT_FALSE(kept->isDeleted());
    EXPECT_TRUE(alerts->shown().empty());
    o.doc->closeConnection();
}

}  // namespace
