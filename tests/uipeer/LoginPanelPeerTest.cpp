// Logging in through the login panel over rexec to the real server, up to the viewer window
// that lists the user's home directory. Needs root and the peers; skips otherwise.
#include "LoginPanelFixture.h"
#include "PeerSupport.h"
#include "UiFixture.h"
#include "ViewerLookup.h"

#include "engine/KWProcessPanelManager.h"
#include "platform/FileManager.h"

#include <algorithm>

namespace kwuitest {
namespace {

class LoginPanelPeerTest : public UiTest {
protected:
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    std::string docs;

    void SetUp() override {
        UiTest::SetUp();
        kw::setAlertPresenter(alerts);
        docs = KWConnectionDocuments::documentDirectory().value_or("");
        ASSERT_FALSE(docs.empty());
    }
    void TearDown() override {
        KWAppController::shared().setLoginPanelHost(nullptr);
        kw::removeRecursively(docs);
        UiTest::TearDown();
    }
};

TEST_F(LoginPanelPeerTest, LogsInOverUnixAndListsTheHomeDirectory) {
    REQUIRE_PEERS();
    const std::string user = P.users[0].name, home = peers::homeOf(user);
    ASSERT_FALSE(home.empty());
    // The server listens on a port of its own, which the stored connection names.
    kw::PLDict stored;
    stored.set("RemoteHostName", P.host);
    stored.set("Username", user);
    stored.set("FSRepProtocolName", "UNIX");
    stored.set("KWCustomPort", std::to_string(P.rexecPort));
    ASSERT_TRUE(kw::writePropertyListFile(docs + "/" + P.host + "@" + user + "@UNIX.kwd", kw::PLValue(stored)));

    KWLoginPanel panel;
    KWAppController::shared().setLoginPanelHost(&panel);
    showForNewConnection(panel);
    fill(panel, "UNIX", P.host, user, P.password);
    clickLogIn(panel);

    Names listed;
    KWDisplayManager* viewer = nullptr;
    // A refused or broken connection says so in an alert: no need to wait on.
    kwtest::runUntil([&] { return (viewer = viewerListing(P.host, home, &listed)) || !alerts->shown().empty(); }, 60);
    bool shown = viewer != nullptr;
    std::string asked;
    for (const auto& a : alerts->shown()) asked += a.title + ": " + a.message + "\n";
    ASSERT_TRUE(shown) << asked;
    EXPECT_TRUE(viewer->window()->isVisible());
    for (const char* name : {"testdir", "upload"})
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
    EXPECT_EQ(asked, "");
    EXPECT_TRUE(panel.isMinimized());

    // The connection closes, its sessions with it.
    std::shared_ptr<KWFileSystemRep> connection = viewer->fileSystemRep()->shared_from_this();
    connection->closeConnection();
    deleteClosedWindows();
    auto& open = KWAppController::shared().docArray();
    EXPECT_TRUE(kwtest::runUntil([&] { return std::find(open.begin(), open.end(), connection) == open.end(); }, 30));
    EXPECT_TRUE(kwtest::runUntil([] { return KWProcessPanelManager::shared().rows().empty(); }, 30));
}

}  // namespace
}  // namespace kwuitest
