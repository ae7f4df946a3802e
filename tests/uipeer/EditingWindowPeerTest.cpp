// Editing remote files from the windows, offscreen, over a real rexec connection and real FTP
// servers: a double click in the column opens the copy in the desktop's application for text
// (the scripted editor), each save reaches the host once and whole, and quitting the editor
// removes the copy; Open on a selection of two opens both, each saved back on its own. Under
// X (ui_peer_editor), the desktop's real text editor is driven with keys over ssh and FTP.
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
#include <QProcess>
#include <QStandardPaths>

#include <cstdlib>
#include <cstring>
#include <optional>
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
    // The shell host over rexec or ssh (with the test's ssh client).
    Place shellPlace(const peers::Env& P, bool ssh) {
        const std::string user = P.users[0].name;
        if (ssh) setDefault("SSHClientPath", peers::sshWrapper());
        Place p{ssh ? "ssh" : "rexec", peers::connection(P, user, ssh), P.host, makeDirectory(peers::homeOf(user), user)};
        p.connection.set("KWInitialDirectory", p.dir);
        return p;
    }
    Place ftpPlace(const peers::FtpEnv& F, const peers::FtpServer& server) {
        kw::PLDict d;
        d.set("RemoteHostName", server.hostPort());
        d.set("Username", F.user);
        d.set("remotePassword", F.password);
        d.set("FSRepProtocolName", "FTP");
        d.set("FTPUseTLS", "Never");  // these servers run without TLS; pure-ftpd offers what it refuses
        Place p{server.name, d, server.host, makeDirectory(peers::homeOf(F.user) + "/upload", F.user)};
        p.connection.set("KWInitialDirectory", p.dir);
        return p;
    }
    // The places of this run: the rexec host, then each FTP server.
    std::vector<Place> places(const peers::Env& P) {
        std::vector<Place> out{shellPlace(P, false)};
        std::string why;
        if (const peers::FtpEnv* F = peers::ftpEnv(&why))
            for (const peers::FtpServer& server : F->servers) out.push_back(ftpPlace(*F, server));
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

// ---- A real text editor, driven with keys under X

constexpr const char* kRealEditorEntry = "org.xfce.mousepad.desktop";
constexpr double kEditorStartSeconds = 60;

bool realEditorWanted() {
    const char* v = std::getenv("KW_REAL_EDITOR");
    return v && std::strcmp(v, "1") == 0;
}

// The desktop as a user's: the system's application entries, with the real editor chosen
// for text in the private configuration directory, and the editor's own settings kept in
// memory.
class RealDesktop {
public:
    RealDesktop() {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        list_ = std::string(config ? config : "") + "/mimeapps.list";
        kwtest::writeFile(list_, std::string("[Default Applications]\ntext/plain=") + kRealEditorEntry + "\n");
        for (const auto& [name, value] : {std::pair<const char*, std::string>{"XDG_DATA_HOME", data_.path()},
                                          {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"},
                                          {"XDG_CURRENT_DESKTOP", ""},
                                          {"GSETTINGS_BACKEND", "memory"}}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value.empty())
                ::unsetenv(name);
            else
                ::setenv(name, value.c_str(), 1);
        }
    }
    ~RealDesktop() {
        for (const auto& [name, old] : saved_) {
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        ::unlink(list_.c_str());
    }

private:
    kwtest::TempDir data_;
    std::string list_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs xdotool with the loop turning; what it printed, or nothing when it failed or hung.
std::optional<std::string> xdotool(const QStringList& args, double seconds = 30) {
    QProcess run;
    run.start(QStandardPaths::findExecutable("xdotool"), args);
    if (!kwtest::runUntil([&]() { return run.state() == QProcess::NotRunning; }, seconds)) {
        run.kill();
        run.waitForFinished();
        return std::nullopt;
    }
    if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) return std::nullopt;
    return run.readAllStandardOutput().toStdString();
}

// The editor's window that shows the file `name`, once it is there.
std::string editorWindow(const std::string& name) {
    std::string id;
    kwtest::runUntil([&]() {
        auto out = xdotool({"search", "--name", QString::fromStdString("/" + name + " - Mousepad$")}, 10);
        if (out && !out->empty()) id = out->substr(0, out->find('\n'));
        return !id.empty();
    }, kEditorStartSeconds);
    return id;
}

// Opened from the viewer in the desktop's text editor, typed into and saved with Ctrl+S
// twice, each save on the host as the editor wrote it with the file's mode; quitting the
// editor ends the watch and removes the copy.
TEST_F(EditingWindowPeerTest, ARealEditorSavesToTheHost) {
    if (!realEditorWanted()) GTEST_SKIP() << "needs the X display and session bus of ui_peer_editor";
    REQUIRE_PEERS();
    ASSERT_FALSE(QStandardPaths::findExecutable("mousepad").isEmpty()) << "mousepad is not installed";
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "xdotool is not installed";
    RealDesktop desktop;
    std::vector<Place> places;
    std::string why;
    if (const peers::FtpEnv* F = peers::ftpEnv(&why))
        for (const peers::FtpServer& server : F->servers)
            if (server.name == "vsftpd") places.push_back(ftpPlace(*F, server));
    places.push_back(shellPlace(P, true));
    ASSERT_EQ(places.size(), 2u) << why;
    for (const Place& place : places) {
        SCOPED_TRACE(place.what);
        const std::string remoteFile = place.dir + "/notes.txt";
        KWBrowserMatrix* col = openColumn(place);
        ASSERT_TRUE(col);
        doubleClick(col, "notes.txt");
        KWDocumentMonitor::Ptr m;
        ASSERT_TRUE(kwtest::runUntil([&]() {
            m = monitorOf(remoteFile);
            return m && m->monitorStatus() == KWDocumentMonitor::Monitored;
        }, 60)) << (panel->failures().empty() ? "" : panel->failures().back());
        EXPECT_EQ(m->appName(), "org.xfce.mousepad");
        const std::string window = editorWindow("notes.txt");
        ASSERT_FALSE(window.empty()) << "no editor window for " << m->docPath();
        const QString w = QString::fromStdString(window);
        // The editor takes keys once it has shown the file.
        kwtest::spinFor(1);

        std::string expected = "first\n";
        for (const char* line : {"saved once\n", "saved twice\n"}) {
            std::string typed(line, std::strlen(line) - 1);
            // Apart: "type" takes every word after it as text.
            ASSERT_TRUE(xdotool({"windowfocus", "--sync", w, "key", "--clearmodifiers", "ctrl+End"}));
            ASSERT_TRUE(xdotool({"type", "--delay", "20", QString::fromStdString(typed)}));
            ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "Return", "ctrl+s"}));
            expected += line;
            EXPECT_TRUE(kwtest::runUntil([&]() { return kwtest::readFile(remoteFile) == expected; }, 60))
                << kwtest::readFile(remoteFile) << (panel->failures().empty() ? "" : panel->failures().back());
            ASSERT_TRUE(idle());
            EXPECT_EQ(kwtest::modeOf(remoteFile), 0640);
        }
        const std::string copy = m->docPath();
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", w, "key", "--clearmodifiers", "ctrl+q"}));
        EXPECT_TRUE(kwtest::runUntil([&]() { return !kwtest::isWatched(m); }, 30)) << "quitting ends the watch";
        EXPECT_FALSE(kwtest::existsAt(copy));
        EXPECT_EQ(kwtest::readFile(remoteFile), expected);
        EXPECT_TRUE(alerts->shown().empty()) << alerts->shown().front().message;
    }
}

}  // namespace
}  // namespace kwuitest
