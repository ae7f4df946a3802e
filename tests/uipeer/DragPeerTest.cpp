// Dragging files with the mouse between the Local File Viewer and viewers of real hosts, over
// SSH and FTP, offscreen: the file goes to the host with progress in the process panel and
// comes back home the same way; the inspector changes the uploaded file's mode on the host,
// a rename in place on the path slider renames it there, and Compute Size counts its directory.
// Needs root and the peers; skips otherwise. With KW_POINTER_DRAG=1 (under a virtual X display)
// the drags are made with the window system's pointer.
#include "LoginPanelFixture.h"
#include "PeerSupport.h"
#include "PointerDrag.h"
#include "UiFixture.h"
#include "ViewerLookup.h"

#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "ftp/FtpProtocols.h"
#include "model/KWOpCode.h"
#include "platform/FileManager.h"
#include "ui/KWIconCell.h"
#include "ui/KWInspectorController.h"
#include "ui/KWPermissionMatrix.h"
#include "ui/KWProcessPanel.h"
#include "ui/KWScriptedDrag.h"
#include "ui/KWSliderMatrix.h"
#include "ui/PXAdjFontTextField.h"
#include "ui/PXAppController.h"
#include "util/HumanUnits.h"
#include "util/ShellQuoting.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace kwuitest {
namespace {

// Big enough that the panel shows the copy on its way.
constexpr size_t kPayloadBytes = 16 * 1024 * 1024;
constexpr int kWindowGap = 20;
constexpr size_t kInsideBytes = 1024 * 1024;

class DragPeerTest : public UiTest {
protected:
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    std::shared_ptr<KWFileSystemRep> host;
    std::string remoteDir;
    std::string payload;
    std::shared_ptr<KWDisplayManager> hostView;

    void SetUp() override {
        UiTest::SetUp();
        kw::registerFtpProtocol();
        kw::setAlertPresenter(alerts);
        PXAppController::shared().setUp();
        payload.resize(kPayloadBytes);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 7919) >> 3);
    }
    void TearDown() override {
        EXPECT_TRUE(waitForOperations());
        KWInspectorController::discard();
        hostView.reset();
        if (host) host->closeConnection();
        kwtest::runUntil([&]() { return !KWThreadArgument::anyRunning(); }, 10);
        host.reset();
        if (!remoteDir.empty()) peers::shell("rm -rf " + kw::bourneString(remoteDir));
        UiTest::TearDown();
    }
    static bool waitForOperations(double seconds = 60) {
        KWProcessPanelManager& pm = KWProcessPanelManager::shared();
        return kwtest::runUntil(
            [&]() { return pm.rows().empty() && pm.abortedCells().empty() && !KWThreadArgument::anyRunning(); }, seconds);
    }
    // A directory of this run on the host, the test user's own.
    void makeRemoteDir(const std::string& user) {
        remoteDir = peers::homeOf(user) + "/upload/views-drag-" + std::to_string(::getpid());
        ASSERT_EQ(peers::shell("rm -rf " + kw::bourneString(remoteDir) + " && install -d -m 755 -o " + user + " -g " + user +
                               " " + kw::bourneString(remoteDir)),
                  0);
    }
    std::string alertText() const {
        std::string asked;
        for (const auto& a : alerts->shown()) asked += a.title + ": " + a.message + "\n";
        return asked;
    }
    static int lastTag(KWDisplayManager* v) { return static_cast<int>(v->sliderMatrix()->reps().size()) - 1; }
    static bool fileIs(const std::string& path, const std::string& contents) {
        return ::access(path.c_str(), F_OK) == 0 && kwtest::readFile(path) == contents;
    }
    // The two viewers' windows apart on the screen, so that the pointer finds each.
    static void placeSideBySide(KWDisplayManager* from, KWDisplayManager* to) {
        QWidget* left = from->window();
        QWidget* right = to->window();
        left->move(0, 0);
        right->move(left->frameGeometry().width() + kWindowGap, 0);
        for (QWidget* w : {left, right}) {
            w->show();
            w->raise();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        }
        ASSERT_TRUE(kwtest::runUntil([&]() { return right->pos().x() > left->pos().x() + left->width(); }, 10));
    }
    // Drags the last slider cell of `from` onto the last one of `to` and waits for `arrives`
    // to hold `payload`, noting whether the process panel showed the copy's progress.
    void dragAndWait(KWDisplayManager* from, KWDisplayManager* to, const std::string& arrives, const std::string& name) {
        KWProcessPanel* panel = PXAppController::shared().processPanel();
        if (pointerDragWanted()) {
            ASSERT_NO_FATAL_FAILURE(placeSideBySide(from, to));
            KWIconMatrix* source = from->sliderMatrix();
            KWIconMatrix* target = to->sliderMatrix();
            std::string why;
            ASSERT_TRUE(pointerDrag(source, source->cell(lastTag(from))->iconRect().center(), target,
                                    target->cell(lastTag(to))->iconRect().center(), &why))
                << why;
        } else {
            ASSERT_NE(kwui::scriptedDragToCell(from->sliderMatrix(), lastTag(from), to->sliderMatrix(), lastTag(to)),
                      Qt::IgnoreAction);
        }
        bool progressShown = false;
        std::set<std::string> shown;
        const QString copying = QString::fromStdString("Copying " + name + " (");
        EXPECT_TRUE(kwtest::runUntil(
            [&]() {
                QString line = panel->progressText()->text();
                shown.insert(line.toStdString());
                // A fast copy may end between two looks at its line; its row shows a bar all along.
                if (line.startsWith(copying)) progressShown = true;
                for (const auto& row : KWProcessPanelManager::shared().rows())
                    if ((row->op() == KWOpUpload || row->op() == KWOpDownload) && row->needProgressBar()) progressShown = true;
                return fileIs(arrives, payload);
            },
            120))
            << alertText();
        std::string seen;
        for (const auto& l : shown) seen += "[" + l + "] ";
        EXPECT_TRUE(progressShown) << "the process panel showed the copy of " << name << ": " << seen;
        EXPECT_TRUE(waitForOperations());
    }
    // The host's viewer of the run's directory, once it lists it.
    KWDisplayManager* hostViewer() {
        hostView = KWDisplayManager::getNewViewerRootedAt(nullptr, host.get(), nullptr, 1, host->directoryForPath(remoteDir));
        KWDisplayManager* v = hostView.get();
        if (!v) return nullptr;
        EXPECT_TRUE(kwtest::runUntil(
            [&]() {
                KWFileRepPtr dir = host->directoryForPath(remoteDir);
                return dir && dir->repStatus() == KWStatusValid && v->currentFileRep() == dir;
            },
            60))
            << alertText();
        return v;
    }
    // Shows the run directory's `name` on the host's viewer once the host lists it.
    void showRemoteFile(KWDisplayManager* v, const std::string& name) {
        KWFileRepPtr dir = host->directoryForPath(remoteDir);
        dir->invalidateStatus();
        dir->validate();
        ASSERT_TRUE(kwtest::runUntil([&]() { return dir->repStatus() == KWStatusValid && dir->fileWithName(name); }, 60));
        v->loadRep(dir->fileWithName(name));
        ASSERT_EQ(nameOrNone(v->sliderMatrix()->repAt(lastTag(v))), name);
    }

    // Out to the host and back home with the mouse.
    void roundTrip(KWDisplayManager* remote) {
        mkdirs("out");
        mkdirs("home");
        kwtest::writeFile(path("out/payload.bin"), payload);
        auto local = openViewer("out");
        click(column(local, columnOf("out")), "payload.bin");
        ASSERT_EQ(nameOrNone(local->sliderMatrix()->repAt(lastTag(local.get()))), "payload.bin");

        dragAndWait(local.get(), remote, remoteDir + "/payload.bin", "payload.bin");

        showRemoteFile(remote, "payload.bin");
        auto back = openViewer("home");
        dragAndWait(remote, back.get(), path("home/payload.bin"), "payload.bin");
        EXPECT_EQ(alertText(), "");
    }
    // The inspector on the uploaded file: owner execute on, Set; the host's mode follows.
    void inspectorSetsOwnersExecute(KWDisplayManager* remote) {
        struct stat st{};
        ASSERT_EQ(::stat((remoteDir + "/payload.bin").c_str(), &st), 0);
        const mode_t before = st.st_mode & 07777;
        ASSERT_FALSE(before & S_IXUSR);
        remote->windowDidBecomeKey();
        showRemoteFile(remote, "payload.bin");
        KWInspectorController& inspector = KWInspectorController::shared();
        inspector.getInspectorPanel();
        ASSERT_EQ(nameOrNone(inspector.currentRep()), "payload.bin");
        inspector.permissionMatrix()->cellForBit(S_IXUSR)->click();
        ASSERT_TRUE(inspector.setButton()->isEnabled());
        inspector.setButton()->click();
        EXPECT_TRUE(kwtest::runUntil(
            [&]() { return ::stat((remoteDir + "/payload.bin").c_str(), &st) == 0 && (st.st_mode & S_IXUSR); }, 60))
            << alertText();
        EXPECT_EQ(st.st_mode & 07777, before | S_IXUSR) << "only the owner's execute bit changed";
    }
    // The uploaded file renamed in place on the slider: the host's file takes the new name.
    void slidersRenameReachesTheHost(KWDisplayManager* remote) {
        const std::string renamed = "payload renamed.bin";
        showRemoteFile(remote, "payload.bin");
        KWSliderMatrix* s = remote->sliderMatrix();
        const int tag = lastTag(remote);
        QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, s->cell(tag)->textRect().center());
        ASSERT_TRUE(s->isEditing());
        s->editor()->selectAll();
        QTest::keyClicks(s->editor(), QString::fromStdString(renamed));
        QTest::keyClick(s->editor(), Qt::Key_Return);
        EXPECT_TRUE(kwtest::runUntil([&]() { return fileIs(remoteDir + "/" + renamed, payload); }, 60)) << alertText();
        EXPECT_FALSE(kw::pathExists(remoteDir + "/payload.bin"));
        EXPECT_TRUE(kwtest::runUntil([&]() { return s->cell(tag)->displayName() == renamed; }, 10));
    }
    // Compute Size on the run's directory, with a directory inside that no viewer has
    // listed: the inspector shows what the host counts, the bytes of both files, and over a
    // shell the directories' own bytes too, as du -sb counts them.
    void inspectorComputesTheDirectorysSize(KWDisplayManager* remote, const std::string& user, bool countsDirectories) {
        // A listing still on its way from the rename would come back without the new directory.
        ASSERT_TRUE(waitForOperations());
        const std::string inside = remoteDir + "/inside";
        ASSERT_EQ(peers::shell("install -d -o " + user + " " + kw::bourneString(inside) + " && head -c " +
                               std::to_string(kInsideBytes) + " /dev/zero > " + kw::bourneString(inside + "/more.bin") +
                               " && chown " + user + " " + kw::bourneString(inside + "/more.bin")),
                  0);
        double expected = kPayloadBytes + kInsideBytes;
        if (countsDirectories) {
            for (const std::string& d : {remoteDir, inside}) {
                struct stat st{};
                ASSERT_EQ(::stat(d.c_str(), &st), 0);
                expected += static_cast<double>(st.st_size);
            }
        }
        KWFileRepPtr dir = host->directoryForPath(remoteDir);
        dir->invalidateStatus();
        dir->validate();
        ASSERT_TRUE(kwtest::runUntil([&]() { return dir->repStatus() == KWStatusValid && dir->fileWithName("inside"); }, 60));
        remote->loadRep(dir);
        KWInspectorController& inspector = KWInspectorController::shared();
        inspector.getInspectorPanel();
        ASSERT_EQ(inspector.currentRep(), dir);
        EXPECT_EQ(inspector.size().toStdString(), "") << "not known before it is computed";
        ASSERT_TRUE(inspector.computeSizeButton()->isEnabled());
        inspector.computeSizeButton()->click();
        const QString counted = QString::fromStdString(kw::humanSizeWithBytes(expected));
        EXPECT_TRUE(kwtest::runUntil([&]() { return inspector.size() == counted; }, 60))
            << inspector.size().toStdString() << " is not " << counted.toStdString() << "\n"
            << alertText();
    }
};

TEST_F(DragPeerTest, AFileDraggedToAnSshHostComesBackHomeTheInspectorChangesItsModeAndTheSliderItsName) {
    REQUIRE_PEERS();
    peers::Defaults defaults;
    defaults.set("SSHClientPath", peers::sshWrapper());
    const std::string user = P.users[0].name;
    makeRemoteDir(user);
    auto o = peers::open(peers::connection(P, user, true), true);
    ASSERT_EQ(o.result, 1) << o.errors;
    host = o.doc;
    KWDisplayManager* remote = hostViewer();
    ASSERT_TRUE(remote);
    roundTrip(remote);
    inspectorSetsOwnersExecute(remote);
    slidersRenameReachesTheHost(remote);
    inspectorComputesTheDirectorysSize(remote, user, true);
}

TEST_F(DragPeerTest, AFileDraggedToAnFtpServerComesBackHomeTheInspectorChangesItsModeAndTheSliderItsName) {
    REQUIRE_FTP_PEERS();
    // The server whose listings begin with a "total" line: only such a listing gives an FTP
    // connection the permissions the inspector changes.
    auto withTotal = std::find_if(F.servers.begin(), F.servers.end(), [](const auto& s) { return s.name == "inetutils"; });
    ASSERT_NE(withTotal, F.servers.end());
    const peers::FtpServer& server = *withTotal;
    makeRemoteDir(F.user);
    KWLoginPanel panel;
    KWAppController::shared().setLoginPanelHost(&panel);
    showForNewConnection(panel);
    fill(panel, "FTP", server.hostPort(), F.user, F.password);
    clickLogIn(panel);
    Names listed;
    KWDisplayManager* home = nullptr;
    ASSERT_TRUE(kwtest::runUntil(
        [&] { return (home = viewerListing(server.host, peers::homeOf(F.user), &listed)) || !alerts->shown().empty(); }, 60));
    KWAppController::shared().setLoginPanelHost(nullptr);
    ASSERT_TRUE(home) << alertText();
    host = home->fileSystemRep()->shared_from_this();
    ASSERT_TRUE(host->hasPermissions());
    KWDisplayManager* remote = hostViewer();
    ASSERT_TRUE(remote);
    roundTrip(remote);
    inspectorSetsOwnersExecute(remote);
    slidersRenameReachesTheHost(remote);
    inspectorComputesTheDirectorysSize(remote, F.user, false);
}

}  // namespace
}  // namespace kwuitest
