// The menus' file commands on a viewer of a real rexec connection, offscreen, checked on the
// host's disk: duplicate, new folder, copy and paste, compress and destroy act on the remote
// files as they do on the Local File Viewer. Needs root and the peers; skips otherwise.
#include "PeerSupport.h"
#include "UiFixture.h"

#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "ui/PXAppController.h"
#include "util/ShellQuoting.h"

#include <QAction>

#include <cstdlib>
#include <sys/stat.h>

namespace kwuitest {
namespace {

// Menu commands go through the shared controller, so each test starts it up in SetUp and drives it
// by action names. What a test makes on the host stays under one directory, which TearDown
// removes.
class RemoteViewerPeerTest : public UiTest {
protected:
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    // Set once the directory exists. While it is empty, TearDown has nothing to remove.
    std::string base;

    void SetUp() override {
        UiTest::SetUp();
        // Installed before the controller starts, so that an alert raised from then on is recorded
        // and answered from the script.
        kw::setAlertPresenter(alerts);
        PXAppController::shared().setUp();
    }
    void TearDown() override {
        // Running operations must end before the directory goes, or they could still write into it
        // while rm walks it.
        EXPECT_TRUE(waitForOperations());
        if (!base.empty()) peers::shell("rm -rf " + kw::bourneString(base));
        UiTest::TearDown();
    }
    // Idle means no process rows, no aborted cells and no running thread, all at once. An aborted
    // cell that stays keeps the result false until the time is out, so a broken-off operation does
    // not pass for a finished one.
    static bool waitForOperations(double seconds = 60) {
        KWProcessPanelManager& pm = KWProcessPanelManager::shared();
        return kwtest::runUntil(
            [&]() { return pm.rows().empty() && pm.abortedCells().empty() && !KWThreadArgument::anyRunning(); }, seconds);
    }
    static QAction* action(const std::string& name) {
        QAction* a = PXAppController::shared().action(name);
        EXPECT_TRUE(a) << name;
        return a;
    }
    // The viewer of the connection, once a column of it lists `dir`, and that column.
    static KWDisplayManager* viewerListing(const std::string& dir, int* column) {
        for (KWDisplayManager* v : KWDisplayManager::allViewers()) {
            if (!v->fileSystemRep() || v->fileSystemRep()->isLocal() || !v->browserView()) continue;
            for (int c = 0; c < v->browserView()->numColumns(); ++c) {
                KWBrowserMatrix* col = v->browserView()->column(c);
                // A column may already have its directory while its entries are still to come, so
                // one without titles does not count. An empty directory is therefore not found by
                // this.
                if (col && col->directoryRep() && col->directoryRep()->fullPath() == dir && !titles(col).empty()) {
                    *column = c;
                    return v;
                }
            }
        }
        return nullptr;
    }
    static bool exists(const std::string& path) {
        // lstat looks at the name itself, so a symbolic link counts even when its target is gone.
        struct stat st{};
        return ::lstat(path.c_str(), &st) == 0;
    }
};

TEST_F(RemoteViewerPeerTest, MenuCommandsActOnTheHost) {
    REQUIRE_PEERS();
    const std::string user = P.users[0].name, home = peers::homeOf(user);
    std::string tmpl = home + "/kwui.XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, hence the writable string.
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    base = tmpl;
    // The test runs as root but the connection logs in as the user, who must own the files to
    // change them. The space in the name checks that the commands quote it.
    ASSERT_EQ(peers::shell("cd " + kw::bourneString(base) + " && printf data >'a file' && mkdir into && chown -R " + user +
                           " " + kw::bourneString(base)),
              0);
    auto doc = KWAppController::shared().initiateConnectionWithDict(peers::connection(P, user, false), false);
    ASSERT_TRUE(doc);
    int homeColumn = -1;
    KWDisplayManager* viewer = nullptr;
    ASSERT_TRUE(kwtest::runUntil([&] { return (viewer = viewerListing(home, &homeColumn)) != nullptr; }, 60));
    viewer->window()->activateWindow();
    // The window system may not report the activation offscreen. After a second the handler is
    // called directly, since the menu actions are given no viewer and need a current one.
    if (!kwtest::runUntil([&]() { return KWDisplayManager::current() == viewer; }, 1)) viewer->windowDidBecomeKey();
    ASSERT_EQ(KWDisplayManager::current(), viewer);
    KWBrowserMatrix* homeCol = viewer->browserView()->column(homeColumn);
    const std::string baseName = base.substr(base.rfind('/') + 1);
    click(homeCol, baseName);
    int baseColumn = -1;
    ASSERT_TRUE(kwtest::runUntil([&] { return viewerListing(base, &baseColumn) == viewer; }, 30));
    // Fetches the column at each use. It holds baseColumn by reference, so a later lookup that
    // changes the number is followed.
    auto baseCol = [&]() { return viewer->browserView()->column(baseColumn); };

    // Duplicate the file, then copy it and paste it into the directory beside it.
    click(baseCol(), "a file");
    action("duplicate")->trigger();
    ASSERT_TRUE(waitForOperations());
    EXPECT_EQ(kwtest::readFile(base + "/CopyOfa file"), "data");
    click(baseCol(), "a file");
    action("copy")->trigger();
    click(baseCol(), "into");
    // No menu is opened here, so the enabled state is brought up to date by hand before it is
    // read.
    PXAppController::shared().validateMenus();
    ASSERT_TRUE(action("paste")->isEnabled());
    action("paste")->trigger();
    ASSERT_TRUE(waitForOperations());
    EXPECT_EQ(kwtest::readFile(base + "/into/a file"), "data");

    // A new folder where the viewer stands, and an archive of the file.
    click(homeCol, baseName);
    // Selecting the directory itself takes the selection off "into", so the new folder is expected
    // in base and not one level deeper.
    ASSERT_TRUE(kwtest::runUntil([&] { return viewerListing(base, &baseColumn) == viewer; }, 30));
    action("newFolder")->trigger();
    ASSERT_TRUE(waitForOperations());
    EXPECT_TRUE(exists(base + "/NewFolder"));
    click(baseCol(), "a file");
    PXAppController::shared().validateMenus();
    ASSERT_TRUE(action("compress")->isEnabled()) << "compress is a remote viewer's";
    action("compress")->trigger();
    ASSERT_TRUE(waitForOperations());
    EXPECT_TRUE(exists(base + "/a file.tar.gz"));

    // Destroy, once the question is answered so.
    ASSERT_TRUE(kwtest::runUntil([&] { return viewerListing(base, &baseColumn) == viewer; }, 30));
    click(baseCol(), "CopyOfa file");
    alerts->script({kw::AlertDefault});  // "Destroy"
    action("destroy")->trigger();
    ASSERT_TRUE(waitForOperations());
    EXPECT_FALSE(exists(base + "/CopyOfa file"));
    // The file can be gone from the disk before the column is redrawn, so the titles are polled
    // for up to ten seconds.
    EXPECT_TRUE(kwtest::runUntil([&] {
        Names shown = titles(baseCol());
        return std::find(shown.begin(), shown.end(), "CopyOfa file") == shown.end();
    }, 10)) << "the viewer shows it gone";
    // Finding the text at position 0 means the message starts with it. An error alert from any
    // earlier command would fail here too.
    for (const auto& a : alerts->shown()) EXPECT_EQ(a.message.rfind("Do you really want to destroy", 0), 0u) << a.message;

    doc->closeConnection();
    EXPECT_TRUE(kwtest::runUntil([] { return KWProcessPanelManager::shared().rows().empty(); }, 30));
}

}  // namespace
}  // namespace kwuitest
