// Editing remote files from the windows, offscreen, over a real rexec connection and real FTP
// servers: a double click in the column opens the copy in the desktop's application for text
// (the scripted editor), each save reaches the host once and whole, and quitting the editor
// removes the copy; Open on a selection of two opens both, each saved back on its own.
// Needs root and the peers; skips otherwise.
#include "PeerSupport.h"
#include "ScriptedDesktop.h"
#include "ScriptedProcessPresenter.h"
#include "UiFixture.h"
#include "ViewerLookup.h"

#include "documents/KWDocumentMonitor.h"
#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "ftp/FtpProtocols.h"
#include "ui/PXAppController.h"
#include "util/ShellQuoting.h"

#include <QAction>

#include <unistd.h>

namespace kwuitest {
namespace {

// One place to edit on: the connection's dictionary, the host part the viewer names, and
// the directory of the run's own on the host's disk.
struct Place {
    std::string what;
    kw::PLDict connection;
    std::string host, dir;
};

class EditingWindowPeerTest : public UiTest {
protected:
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    std::shared_ptr<kwtest::ScriptedProcessPresenter> panel = std::make_shared<kwtest::ScriptedProcessPresenter>();
    std::vector<std::string> scratch;

    void SetUp() override {
        UiTest::SetUp();
        kw::registerFtpProtocol();
        kw::setAlertPresenter(alerts);
        KWProcessPanelManager::shared().setPresenter(panel);
        PXAppController::shared().setUp();
        KWDocumentMonitor::setPollInterval(0.2);
    }
    void TearDown() override {
        for (const auto& d : std::vector(KWAppController::shared().docArray()))
            if (!d->isLocal()) d->closeConnection();
        EXPECT_TRUE(idle());
        KWDocumentMonitor::resetForTesting();
        KWProcessPanelManager::shared().setPresenter(nullptr);
        for (const std::string& d : scratch) peers::shell("rm -rf " + kw::bourneString(d));
        UiTest::TearDown();
    }
    static bool idle(double seconds = 60) {
        KWProcessPanelManager& pm = KWProcessPanelManager::shared();
        return kwtest::runUntil(
            [&]() { return pm.rows().empty() && pm.abortedCells().empty() && !KWThreadArgument::anyRunning(); }, seconds);
    }
    // A directory of `user`'s own under `parent`, holding notes.txt (0640), a.txt and b.txt.
    std::string makeDirectory(const std::string& parent, const std::string& user) {
        static int counter = 0;
        const std::string dir = parent + "/kw-editwin-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        scratch.push_back(dir);
        const std::string q = kw::bourneString(dir);
        EXPECT_EQ(peers::shell("mkdir " + q + " && cd " + q +
                               " && printf 'first\\n' > notes.txt && printf 'alpha\\n' > a.txt && printf 'beta\\n' > b.txt"
                               " && chmod 0640 notes.txt && chown -R " + user + " " + q),
                  0);
        return dir;
    }
    // The places of this run: the rexec host, then each FTP server.
    std::vector<Place> places(const peers::Env& P) {
        std::vector<Place> out;
        const std::string user = P.users[0].name;
        Place shell{"rexec", peers::connection(P, user, false), P.host, makeDirectory(peers::homeOf(user), user)};
        shell.connection.set("KWInitialDirectory", shell.dir);
        out.push_back(shell);
        std::string why;
        if (const peers::FtpEnv* F = peers::ftpEnv(&why)) {
            for (const peers::FtpServer& server : F->servers) {
                kw::PLDict d;
                d.set("RemoteHostName", server.hostPort());
                d.set("Username", F->user);
                d.set("remotePassword", F->password);
                d.set("FSRepProtocolName", "FTP");
                d.set("FTPUseTLS", "Never");  // these servers run without TLS; pure-ftpd offers what it refuses
                Place p{server.name, d, server.host, makeDirectory(peers::homeOf(F->user) + "/upload", F->user)};
                p.connection.set("KWInitialDirectory", p.dir);
                out.push_back(p);
            }
        }
        return out;
    }
    // The viewer of the place once its column lists the directory, and that column.
    KWBrowserMatrix* openColumn(const Place& place) {
        auto doc = KWAppController::shared().initiateConnectionWithDict(place.connection, false);
        EXPECT_TRUE(doc);
        if (!doc) return nullptr;
        Names names;
        KWDisplayManager* viewer = nullptr;
        kwtest::runUntil([&] { return (viewer = viewerListing(place.host, place.dir, &names)) || !alerts->shown().empty(); }, 60);
        EXPECT_TRUE(viewer) << (alerts->shown().empty() ? "" : alerts->shown().front().message);
        if (!viewer) return nullptr;
        viewer->window()->activateWindow();
        if (!kwtest::runUntil([&]() { return KWDisplayManager::current() == viewer; }, 1)) viewer->windowDidBecomeKey();
        return listedColumn(*viewer, place.dir);
    }
    static KWDocumentMonitor::Ptr monitorOf(const std::string& remotePath) {
        for (const auto& m : KWDocumentMonitor::monitors())
            if (m->fileRep() && m->fileRep()->fullPath() == remotePath) return m;
        return nullptr;
    }
    // Waits until the monitor of `remotePath` watches its copy and its editor has started.
    KWDocumentMonitor::Ptr watched(const std::string& remotePath, const kwtest::ScriptedDesktop& desktop) {
        KWDocumentMonitor::Ptr m;
        kwtest::runUntil([&]() {
            m = monitorOf(remotePath);
            return m && (m->monitorStatus() == KWDocumentMonitor::Monitored || !panel->failures().empty());
        }, 60);
        EXPECT_TRUE(m && m->monitorStatus() == KWDocumentMonitor::Monitored)
            << remotePath << (panel->failures().empty() ? "" : ": " + panel->failures().back());
        EXPECT_TRUE(kwtest::runUntil([&]() { return desktop.started(); }, 20));
        return m && m->monitorStatus() == KWDocumentMonitor::Monitored ? m : nullptr;
    }
};

TEST_F(EditingWindowPeerTest, ADoubleClickEditsTheHostsFile) {
    REQUIRE_PEERS();
    for (const Place& place : places(P)) {
        SCOPED_TRACE(place.what);
        kwtest::ScriptedDesktop desktop;
        const std::string remoteFile = place.dir + "/notes.txt";
        desktop.plan({{"rename", "saved by rename\n"}, {"write", "saved in place\n"}, {"quit", ""}});
        KWBrowserMatrix* col = openColumn(place);
        ASSERT_TRUE(col);
        doubleClick(col, "notes.txt");
        auto m = watched(remoteFile, desktop);
        ASSERT_TRUE(m);
        const std::string copy = m->docPath();
        EXPECT_EQ(desktop.editedFile(), copy);
        EXPECT_EQ(kwtest::modeOf(copy), 0600);

        int step = 0;
        for (const char* saved : {"saved by rename\n", "saved in place\n"}) {
            desktop.go(++step);
            ASSERT_TRUE(kwtest::runUntil([&]() { return desktop.done(step); }, 20));
            EXPECT_TRUE(kwtest::runUntil([&]() { return kwtest::readFile(remoteFile) == saved; }, 60))
                << (panel->failures().empty() ? "" : panel->failures().back());
            ASSERT_TRUE(idle());
            EXPECT_EQ(kwtest::modeOf(remoteFile), 0640);
        }
        desktop.go(++step);
        EXPECT_TRUE(kwtest::runUntil([&]() { return !kwtest::isWatched(m); }, 20)) << "quitting ends the watch";
        EXPECT_FALSE(kwtest::existsAt(copy));
        EXPECT_TRUE(panel->failures().empty()) << panel->failures().front();
        EXPECT_TRUE(alerts->shown().empty()) << alerts->shown().front().message;
    }
}

TEST_F(EditingWindowPeerTest, OpenOnASelectionEditsEachMember) {
    REQUIRE_PEERS();
    for (const Place& place : places(P)) {
        SCOPED_TRACE(place.what);
        kwtest::ScriptedDesktop desktop;
        // Each editor follows the same plan, on its own file.
        desktop.plan({{"write", "changed\n"}, {"quit", ""}});
        KWBrowserMatrix* col = openColumn(place);
        ASSERT_TRUE(col);
        click(col, "a.txt");
        click(col, "b.txt", Qt::ShiftModifier);
        ASSERT_EQ(selectedNames(col), (Names{"a.txt", "b.txt"}));
        QAction* open = PXAppController::shared().action("open");
        ASSERT_TRUE(open);
        PXAppController::shared().validateMenus();
        ASSERT_TRUE(open->isEnabled());
        open->trigger();
        auto a = watched(place.dir + "/a.txt", desktop), b = watched(place.dir + "/b.txt", desktop);
        ASSERT_TRUE(a && b);
        EXPECT_NE(a->docPath(), b->docPath());

        desktop.go(1);
        for (const char* name : {"a.txt", "b.txt"})
            EXPECT_TRUE(kwtest::runUntil([&]() { return kwtest::readFile(place.dir + "/" + name) == "changed\n"; }, 60))
                << name << (panel->failures().empty() ? "" : ": " + panel->failures().back());
        ASSERT_TRUE(idle());
        desktop.go(2);
        EXPECT_TRUE(kwtest::runUntil([&]() { return !kwtest::isWatched(a) && !kwtest::isWatched(b); }, 20));
        EXPECT_FALSE(kwtest::existsAt(a->docPath()));
        EXPECT_FALSE(kwtest::existsAt(b->docPath()));
        EXPECT_EQ(kwtest::readFile(place.dir + "/notes.txt"), "first\n") << "what was not chosen stays";
        EXPECT_TRUE(alerts->shown().empty()) << alerts->shown().front().message;
    }
}

}  // namespace
}  // namespace kwuitest
