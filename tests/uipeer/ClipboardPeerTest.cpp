// Copy, cut and paste between the Local File Viewer and a viewer of a real host, through
// the menus of real windows, offscreen. Needs root and the peers; skips otherwise.
#include "PeerSupport.h"
#include "UiFixture.h"

#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "ui/PXAppController.h"

#include <QAction>

#include <unistd.h>

namespace kwuitest {
namespace {

class ClipboardPeerTest : public UiTest {
protected:
    void TearDown() override {
        EXPECT_TRUE(waitForOperations());
        if (remote) remote->closeConnection();
        kwtest::runUntil([&]() { return !KWThreadArgument::anyRunning(); }, 10);
        remote.reset();
        if (!remoteDir.empty()) peers::shell("rm -rf '" + remoteDir + "'");
        UiTest::TearDown();
    }
    static bool waitForOperations(double seconds = 60) {
        KWProcessPanelManager& pm = KWProcessPanelManager::shared();
        return kwtest::runUntil(
            [&]() { return pm.rows().empty() && pm.abortedCells().empty() && !KWThreadArgument::anyRunning(); }, seconds);
    }
    static void makeCurrent(const std::shared_ptr<KWDisplayManager>& v) {
        v->window()->activateWindow();
        if (!kwtest::runUntil([&]() { return KWDisplayManager::current() == v.get(); }, 1)) v->windowDidBecomeKey();
        ASSERT_EQ(KWDisplayManager::current(), v.get());
    }
    static void trigger(const std::string& name) {
        QAction* a = PXAppController::shared().action(name);
        ASSERT_TRUE(a) << name;
        PXAppController::shared().validateMenus();
        ASSERT_TRUE(a->isEnabled()) << name;
        a->trigger();
    }
    // Clicks `name` in column `c` of `v` once that column lists it.
    static void clickWhenListed(const std::shared_ptr<KWDisplayManager>& v, int c, const std::string& name) {
        ASSERT_TRUE(kwtest::runUntil(
            [&]() {
                Names n = titles(column(v, c));
                return std::find(n.begin(), n.end(), name) != n.end();
            },
            30))
            << name << " in column " << c;
        click(column(v, c), name);
    }
    static bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

    std::shared_ptr<KWRexecFileSystemRep> remote;
    std::string remoteDir;
};

TEST_F(ClipboardPeerTest, CopyAndCutBetweenTheLocalViewerAndAHost) {
    REQUIRE_PEERS();
    peers::Defaults defaults;
    defaults.set("SSHClientPath", peers::sshWrapper());
    PXAppController::shared().setUp();
    const peers::User& u = P.users[0];
    const std::string parent = peers::homeOf(u.name) + "/" + P.values.at("KW_PEER_UPLOADDIR");
    const std::string name = "clip-" + std::to_string(::getpid());
    remoteDir = parent + "/" + name;
    peers::shell("rm -rf '" + remoteDir + "' && mkdir '" + remoteDir + "' && chown " + u.name + " '" + remoteDir + "'");
    mkdirs("src");
    mkdirs("dst");
    kwtest::writeFile(path("src/f.txt"), "copied");
    kwtest::writeFile(path("src/g.txt"), "moved");

    auto o = peers::open(peers::connection(P, u.name, true), true);
    ASSERT_EQ(o.result, 1) << o.errors;
    remote = o.doc;
    auto local = openViewer("");
    auto host = KWDisplayManager::getNewViewerRootedAt(nullptr, remote.get(), nullptr, 1, remote->directoryForPath(remoteDir));
    ASSERT_TRUE(local && host);
    const int c = columnOf("");
    int r = 0;  // the column that lists the remote directory's parent
    for (const auto& part : kw::tokenizeStringWithDelimiters(parent, "/")) r += part.empty() ? 0 : 1;

    // A copy from the local disk to the host leaves the original.
    makeCurrent(local);
    click(column(local, c), "src");
    clickWhenListed(local, c + 1, "f.txt");
    trigger("copy");
    makeCurrent(host);
    clickWhenListed(host, r, name);
    trigger("paste");
    ASSERT_TRUE(waitForOperations());
    EXPECT_EQ(kwtest::readFile(remoteDir + "/f.txt"), "copied");
    EXPECT_TRUE(exists(path("src/f.txt")));

    // A cut on the local disk moves to the host.
    makeCurrent(local);
    click(column(local, c), "src");
    clickWhenListed(local, c + 1, "g.txt");
    trigger("cut");
    makeCurrent(host);
    clickWhenListed(host, r, name);
    trigger("paste");
    ASSERT_TRUE(waitForOperations());
    EXPECT_EQ(kwtest::readFile(remoteDir + "/g.txt"), "moved");
    EXPECT_FALSE(exists(path("src/g.txt")));

    // And a cut on the host moves to the local disk.
    makeCurrent(host);
    clickWhenListed(host, r, name);
    clickWhenListed(host, r + 1, "f.txt");
    trigger("cut");
    makeCurrent(local);
    click(column(local, c), "dst");
    trigger("paste");
    ASSERT_TRUE(waitForOperations());
    EXPECT_EQ(kwtest::readFile(path("dst/f.txt")), "copied");
    EXPECT_FALSE(exists(remoteDir + "/f.txt"));
}

}  // namespace
}  // namespace kwuitest
