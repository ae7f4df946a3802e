// The File and Edit menus of FTP viewers against the real FTP servers of the harness (each on a
// loopback address of its own), every change checked on the disk the servers serve: new
// folders and files, renames, duplicates, destroying, compress refused, copies and moves on
// one server, and paste between the viewers of two servers as a copy from server to server,
// with the pair that refuses failing cleanly. Real windows offscreen, real dialogs, the real
// process panel. Needs root and the FTP peers; skips otherwise.
#include "LoginPanelFixture.h"
#include "PeerSupport.h"
#include "UiFixture.h"
#include "ViewerLookup.h"

#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "ftp/FtpProtocols.h"
#include "ui/KWProcessPanel.h"
#include "ui/PXAppController.h"

#include <QAction>
#include <QInputDialog>

#include <dirent.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace kwuitest {
namespace {

using peers::FtpServer;

// inetutils ftpd sends data to no address but the client's own, so copies on it or from it
// to another server go through the client, which a user asks for with this default.
bool sendsToOthers(const FtpServer& s) { return s.name != "inetutils"; }
constexpr const char* kRelayDefault = "KWFTPRelayServerCopies";
// pure-ftpd of the plain peers names AUTH TLS in its FEAT and then refuses it, which the
// program reports and asks about; the user, who knows the server runs without TLS, logs in.
bool offersTlsItRefuses(const FtpServer& s) { return s.name == "pureftpd"; }

constexpr double kOperationSeconds = 60;

// Names a shell or a command line would take for something else, one of UTF-8 and one whose
// bytes are no UTF-8 (it can only come from the server's listing, never be typed).
const std::string kLeading = "-lead it's $(id)";
const std::string kTyped = "say \"hi\" gr\xc3\xbc\xc3\x9f" "e";
const std::string kInvalid = "caf\xe9";

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}
bool isDirectory(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
Names sorted(Names names) {
    std::sort(names.begin(), names.end());
    return names;
}
Names entries(const std::string& dir) {
    Names names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    return sorted(std::move(names));
}
// A word for the shell that stays the bytes it is.
std::string shellWord(const std::string& bytes) {
    std::string out = "'";
    for (char c : bytes) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
bool sameTree(const std::string& a, const std::string& b, std::string* diff) {
    return peers::shell("diff -r " + shellWord(a) + " " + shellWord(b), diff) == 0;
}

// Answers the next question of the process panel with the button titled `button`, keeping
// its text. The question runs a loop of its own, so the answer comes from a timer.
class PanelAnswerer {
public:
    explicit PanelAnswerer(std::string button) : button_(std::move(button)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this]() { poll(); });
        timer_.start();
    }
    bool answered() const { return answered_; }
    const std::string& text() const { return text_; }

private:
    void poll() {
        KWProcessPanel* panel = PXAppController::shared().processPanel();
        if (!panel->questionPending()) return;
        text_ = panel->infoText()->text().toStdString();
        for (int i = 0; i < 4; ++i) {
            QPushButton* b = panel->answerButton(i);
            if (!b->isVisible() || b->text().toStdString() != button_) continue;
            timer_.stop();
            answered_ = true;
            b->click();
            return;
        }
    }
    std::string button_;
    QTimer timer_;
    bool answered_ = false;
    std::string text_;
};

// Types `text` into the next input dialog and accepts it.
class DialogTyper {
public:
    explicit DialogTyper(std::string text) : text_(std::move(text)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this]() {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QInputDialog*>(w);
                if (!dialog || !dialog->isVisible()) continue;
                timer_.stop();
                answered = true;
                dialog->setTextValue(QString::fromStdString(text_));
                dialog->accept();
                return;
            }
        });
        timer_.start();
    }
    bool answered = false;

private:
    std::string text_;
    QTimer timer_;
};

// A question or dialog that nothing in the test answers would wait for ever: after a while
// it fails the test and is dismissed.
class UnexpectedQuestions {
public:
    UnexpectedQuestions() {
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, [this]() { poll(); });
        timer_.start();
    }

private:
    static constexpr int kTickMs = 250;
    static constexpr int kPatienceTicks = 30 * 1000 / kTickMs;
    void poll() {
        KWProcessPanel* panel = PXAppController::shared().processPanel();
        QDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) dialog = d;
        if (!panel->questionPending() && !dialog) {
            ticks_ = 0;
            return;
        }
        if (++ticks_ < kPatienceTicks) return;
        ticks_ = 0;
        if (dialog) {
            ADD_FAILURE() << "a dialog nobody answered: " << dialog->windowTitle().toStdString();
            dialog->reject();
            return;
        }
        ADD_FAILURE() << "a question nobody answered: " << panel->infoText()->text().toStdString();
        // The last button is the one that stops.
        for (int i = 3; i >= 0; --i) {
            if (!panel->answerButton(i)->isVisible()) continue;
            panel->answerButton(i)->click();
            return;
        }
    }
    QTimer timer_;
    int ticks_ = 0;
};

class FtpMenuPeerTest : public UiTest {
protected:
    std::string user_, password_, name_, dir_;
    std::unique_ptr<UnexpectedQuestions> unexpected_;

    void SetUp() override {
        UiTest::SetUp();
        unexpected_ = std::make_unique<UnexpectedQuestions>();
        kw::registerFtpProtocol();
        PXAppController::shared().setUp();
        std::string why;
        const peers::FtpEnv* p = peers::ftpEnv(&why);
        if (!p || ::geteuid() != 0) return;
        user_ = p->user;
        password_ = p->password;
        std::random_device rd;
        name_ = "ftpops-ui-" + std::to_string(::getpid()) + "-" + std::to_string(rd() % 1000000);
        dir_ = peers::homeOf(user_) + "/upload/" + name_;
        ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0) << dir_;
        own(dir_);
    }
    void TearDown() override {
        waitForOperations();
        closeViewers();
        unexpected_.reset();
        if (!dir_.empty()) peers::shell("chmod -R u+rwx " + shellWord(dir_) + " && rm -rf " + shellWord(dir_));
        UiTest::TearDown();
    }

    // Closes the FTP connections and their windows.
    static void closeViewers() {
        for (const auto& d : std::vector(KWAppController::shared().docArray()))
            if (d->protocolName() == "FTP") d->closeConnection();
        kwtest::runUntil([] { return KWProcessPanelManager::shared().rows().empty(); }, 30);
        // Closed windows go before their documents do: the reps they hold speak to them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void own(const std::string& path) const { peers::shell("chown -R " + user_ + " " + shellWord(path)); }
    std::string onDisk(const std::string& rel) const { return dir_ + "/" + rel; }

    // A directory of the test's own with the hostile names, a file of random bytes among them,
    // and a directory holding a file.
    void makeTree(const std::string& rel) const {
        std::mt19937 random(7);
        std::string bytes(70000, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        ASSERT_EQ(::mkdir(onDisk(rel).c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(onDisk(rel + "/sub dir").c_str(), 0755), 0);
        kwtest::writeFile(onDisk(rel + "/" + kLeading), "leading\n");
        kwtest::writeFile(onDisk(rel + "/" + kInvalid), bytes);
        kwtest::writeFile(onDisk(rel + "/sub dir/inner.txt"), "inner\n");
        own(onDisk(rel));
    }

    static bool waitForOperations(double seconds = kOperationSeconds) {
        KWProcessPanelManager& pm = KWProcessPanelManager::shared();
        return kwtest::runUntil(
            [&]() { return pm.rows().empty() && pm.abortedCells().empty() && !KWThreadArgument::anyRunning(); }, seconds);
    }

    // Copies on one server, or from it to another, go through the client (or not) from now.
    void relayCopies(bool relay) {
        if (relay)
            setDefault(kRelayDefault, "YES");
        else
            kw::UserDefaults::standard().removeObject(kRelayDefault);
    }

    // The test's tree on one server, in a directory of the server's name with the empty
    // directories `more` besides, and a viewer of it there; copies on a server that sends to
    // no other go through the client.
    std::shared_ptr<KWDisplayManager> openOn(const FtpServer& s, const Names& more = {}) {
        relayCopies(!sendsToOthers(s));
        makeTree(s.name);
        if (::testing::Test::HasFatalFailure()) return nullptr;
        for (const std::string& d : more) {
            if (::mkdir(onDisk(s.name + "/" + d).c_str(), 0755) != 0) {
                ADD_FAILURE() << "cannot make " << d;
                return nullptr;
            }
            own(onDisk(s.name + "/" + d));
        }
        return logIn(s, onDisk(s.name));
    }

    // Logs in through the login panel and goes to `dir`; the viewer once its column lists it.
    std::shared_ptr<KWDisplayManager> logIn(const FtpServer& server, const std::string& dir) {
        AlertAnswerer failed("OK");
        std::optional<AlertAnswerer> plainText;
        if (offersTlsItRefuses(server)) plainText.emplace("Log In Without TLS");
        KWLoginPanel panel;
        KWAppController::shared().setLoginPanelHost(&panel);
        showForNewConnection(panel);
        fill(panel, "FTP", server.hostPort(), user_, password_);
        clickLogIn(panel);
        // The new viewer once it shows the home directory, as it opens.
        const std::string home = peers::homeOf(user_);
        KWDisplayManager* found = nullptr;
        Names listed;
        kwtest::runUntil([&] { return (found = viewerListing(server.host, home, &listed)) || failed.answered(); }, 60);
        KWAppController::shared().setLoginPanelHost(nullptr);
        EXPECT_FALSE(failed.answered()) << failed.text();
        if (plainText) {
            EXPECT_TRUE(plainText->answered()) << "the refused TLS was not reported";
        }
        if (!found) return nullptr;
        found->selectPathWithString(dir);
        EXPECT_TRUE(columnListing(*found, dir)) << dir;
        return found->shared_from_this();
    }

    // The column of `v` that lists `dir`, once its listing is in.
    static KWBrowserMatrix* columnListing(KWDisplayManager& v, const std::string& dir) {
        KWBrowserMatrix* found = nullptr;
        kwtest::runUntil([&] { return (found = listedColumn(v, dir)) != nullptr; }, 30);
        return found;
    }

    // Clicks `names` in the column of `dir` (the further ones with Shift, which adds them), once
    // the column lists them all.
    static void select(KWDisplayManager& v, const std::string& dir, const Names& names) {
        KWBrowserMatrix* col = columnListing(v, dir);
        ASSERT_TRUE(col) << dir;
        auto listsAll = [&] {
            Names shown = titles(col);
            return std::all_of(names.begin(), names.end(),
                               [&](const std::string& n) { return std::find(shown.begin(), shown.end(), n) != shown.end(); });
        };
        // The listing may still be the one from before the last change.
        if (!kwtest::runUntil(listsAll, 2)) {
            v.updateCurrentDirectory();
            col = columnListing(v, dir);
            ASSERT_TRUE(col && kwtest::runUntil(listsAll, 30)) << dir;
        }
        for (size_t i = 0; i < names.size(); ++i) click(col, names[i], i ? Qt::ShiftModifier : Qt::NoModifier);
        if (names.size() == 1) {
            ASSERT_EQ(current(v.shared_from_this()), names.front());
        } else {
            ASSERT_TRUE(v.currentFileRep() && v.currentFileRep()->isMultiple());
        }
    }

    // Chooses a command of the viewer window's own menus, as its menu bar would.
    static void choose(KWDisplayManager& v, const std::string& command) {
        PXAppController::shared().validateMenus();
        QAction* a = PXAppController::shared().action(command, v.window());
        ASSERT_TRUE(a) << command;
        ASSERT_TRUE(a->isEnabled()) << command;
        a->trigger();
    }
    static bool enabled(KWDisplayManager& v, const std::string& command) {
        PXAppController::shared().validateMenus();
        QAction* a = PXAppController::shared().action(command, v.window());
        return a && a->isEnabled();
    }
};

TEST_F(FtpMenuPeerTest, TheFileMenuMakesRenamesDuplicatesAndDestroysOnEveryServer) {
    REQUIRE_FTP_PEERS();
    for (const FtpServer& s : F.servers) {
        SCOPED_TRACE(s.name);
        const std::string dir = onDisk(s.name);
        std::shared_ptr<KWDisplayManager> v = openOn(s);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->fileSystemRep()->protocolName(), "FTP");

        ASSERT_NO_FATAL_FAILURE(select(*v, dir, {kLeading}));
        ASSERT_NO_FATAL_FAILURE(choose(*v, "duplicate"));
        ASSERT_TRUE(waitForOperations());
        EXPECT_EQ(kwtest::readFile(dir + "/CopyOf" + kLeading), "leading\n");
        // The viewer stays where it was, on the new copy.
        EXPECT_EQ(current(v), "CopyOf" + kLeading);
        ASSERT_NO_FATAL_FAILURE(select(*v, dir, {kInvalid}));
        ASSERT_NO_FATAL_FAILURE(choose(*v, "duplicate"));
        ASSERT_TRUE(waitForOperations());
        EXPECT_EQ(kwtest::readFile(dir + "/CopyOf" + kInvalid), kwtest::readFile(dir + "/" + kInvalid));

        ASSERT_NO_FATAL_FAILURE(choose(*v, "newEmpty"));
        ASSERT_TRUE(waitForOperations());
        ASSERT_TRUE(exists(dir + "/NewFile"));
        EXPECT_EQ(kwtest::readFile(dir + "/NewFile"), "");

        ASSERT_NO_FATAL_FAILURE(select(*v, dir, {"NewFile"}));
        {
            DialogTyper typed(kTyped);
            ASSERT_NO_FATAL_FAILURE(choose(*v, "rename"));
            EXPECT_TRUE(typed.answered);
        }
        ASSERT_TRUE(waitForOperations());
        EXPECT_TRUE(exists(dir + "/" + kTyped));
        EXPECT_FALSE(exists(dir + "/NewFile"));

        ASSERT_NO_FATAL_FAILURE(choose(*v, "newFolder"));
        ASSERT_TRUE(waitForOperations());
        EXPECT_TRUE(isDirectory(dir + "/NewFolder"));

        // What FTP cannot do is refused with a reason, and nothing on the server changes.
        const Names before = entries(dir);
        ASSERT_NO_FATAL_FAILURE(select(*v, dir, {kLeading}));
        {
            PanelAnswerer told("OK");
            ASSERT_NO_FATAL_FAILURE(choose(*v, "compress"));
            EXPECT_TRUE(kwtest::runUntil([&] { return told.answered(); }, 30));
            EXPECT_EQ(told.text(), "Compressing is not supported over FTP");
        }
        ASSERT_TRUE(waitForOperations());
        EXPECT_EQ(entries(dir), before);

        // Destroying asks first; a whole tree goes.
        ASSERT_NO_FATAL_FAILURE(select(*v, dir, {"sub dir"}));
        struct Case {
            const char* answer;
            bool left;
        } answers[] = {{"Cancel", true}, {"Destroy", false}};
        for (const Case& c : answers) {
            SCOPED_TRACE(c.answer);
            AlertAnswerer asked(c.answer);
            ASSERT_NO_FATAL_FAILURE(choose(*v, "destroy"));
            EXPECT_TRUE(asked.answered());
            EXPECT_EQ(asked.text(), "Do you really want to destroy " + dir + "/sub dir ?");
            ASSERT_TRUE(waitForOperations());
            EXPECT_EQ(exists(dir + "/sub dir/inner.txt"), c.left);
        }
        EXPECT_EQ(entries(dir), sorted({kLeading, "CopyOf" + kLeading, kInvalid, "CopyOf" + kInvalid, kTyped, "NewFolder"}));
        closeViewers();
    }
}

TEST_F(FtpMenuPeerTest, CopyCutAndPasteOnOneServer) {
    REQUIRE_FTP_PEERS();
    for (const FtpServer& s : F.servers) {
        SCOPED_TRACE(s.name);
        const std::string dir = onDisk(s.name);
        std::shared_ptr<KWDisplayManager> v = openOn(s, {"into"});
        ASSERT_TRUE(v);
        EXPECT_FALSE(enabled(*v, "paste")) << "nothing copied yet";

        ASSERT_NO_FATAL_FAILURE(select(*v, dir, {kLeading, kInvalid, "sub dir"}));
        ASSERT_NO_FATAL_FAILURE(choose(*v, "copy"));
        ASSERT_NO_FATAL_FAILURE(select(*v, dir, {"into"}));
        ASSERT_NO_FATAL_FAILURE(choose(*v, "paste"));
        ASSERT_TRUE(waitForOperations());
        std::string diff;
        for (const std::string& n : {kLeading, kInvalid, std::string("sub dir")})
            EXPECT_TRUE(sameTree(dir + "/" + n, dir + "/into/" + n, &diff)) << n << "\n" << diff;

        // A directory pasted into itself is refused before anything is copied.
        ASSERT_NO_FATAL_FAILURE(choose(*v, "copy"));
        {
            PanelAnswerer told("OK");
            ASSERT_NO_FATAL_FAILURE(choose(*v, "paste"));
            EXPECT_TRUE(kwtest::runUntil([&] { return told.answered(); }, 30));
            EXPECT_NE(told.text().find(dir + "/into cannot be copied onto itself"), std::string::npos) << told.text();
        }
        ASSERT_TRUE(waitForOperations());
        EXPECT_EQ(entries(dir + "/into"), sorted({kLeading, kInvalid, "sub dir"}));

        // A cut moves once: the source goes after its copy arrived.
        const std::string bytes = kwtest::readFile(dir + "/" + kInvalid);
        ASSERT_NO_FATAL_FAILURE(select(*v, dir, {kInvalid}));
        ASSERT_NO_FATAL_FAILURE(choose(*v, "cut"));
        ASSERT_NO_FATAL_FAILURE(select(*v, dir, {"sub dir"}));
        ASSERT_NO_FATAL_FAILURE(choose(*v, "paste"));
        ASSERT_TRUE(waitForOperations());
        EXPECT_EQ(kwtest::readFile(dir + "/sub dir/" + kInvalid), bytes);
        EXPECT_FALSE(exists(dir + "/" + kInvalid));
        EXPECT_FALSE(enabled(*v, "paste"));
        closeViewers();
    }
}

TEST_F(FtpMenuPeerTest, PasteBetweenTheViewersOfTwoServersGoesServerToServer) {
    REQUIRE_FTP_PEERS();
    ASSERT_NO_FATAL_FAILURE(makeTree("tree"));
    const std::string tree = onDisk("tree");
    // Each server gives once and takes once.
    for (size_t i = 0; i < F.servers.size(); ++i) {
        const FtpServer& from = F.servers[i];
        const FtpServer& to = F.servers[(i + 1) % F.servers.size()];
        SCOPED_TRACE(from.name + " to " + to.name);
        const std::string into = onDisk(from.name + "-to-" + to.name);
        ASSERT_EQ(::mkdir(into.c_str(), 0755), 0);
        own(into);
        std::shared_ptr<KWDisplayManager> source = logIn(from, tree);
        std::shared_ptr<KWDisplayManager> target = logIn(to, dir_);
        ASSERT_TRUE(source && target);

        ASSERT_NO_FATAL_FAILURE(select(*source, tree, {kLeading, kInvalid, "sub dir"}));
        ASSERT_NO_FATAL_FAILURE(choose(*source, "copy"));
        ASSERT_NO_FATAL_FAILURE(select(*target, dir_, {from.name + "-to-" + to.name}));
        if (!sendsToOthers(from)) {
            // Refused by the source: a failure that says so, and nothing of the copy left.
            PanelAnswerer told("OK");
            ASSERT_NO_FATAL_FAILURE(choose(*target, "paste"));
            EXPECT_TRUE(kwtest::runUntil([&] { return told.answered(); }, kOperationSeconds));
            EXPECT_NE(told.text().find("Server to Server Transfer Failed"), std::string::npos) << told.text();
            ASSERT_TRUE(waitForOperations());
            EXPECT_EQ(entries(into), Names{});
            // Through the client, when the user asks for it.
            relayCopies(true);
            ASSERT_NO_FATAL_FAILURE(choose(*target, "paste"));
        } else {
            ASSERT_NO_FATAL_FAILURE(choose(*target, "paste"));
        }
        ASSERT_TRUE(waitForOperations());
        std::string diff;
        for (const std::string& n : {kLeading, kInvalid, std::string("sub dir")})
            EXPECT_TRUE(sameTree(tree + "/" + n, into + "/" + n, &diff)) << n << "\n" << diff;
        closeViewers();
        relayCopies(false);
    }
}

TEST_F(FtpMenuPeerTest, AMoveBetweenServersTakesTheSourceAwayOnlyAfterItsCopy) {
    REQUIRE_FTP_PEERS();
    const FtpServer* sending = nullptr;
    const FtpServer* refusing = nullptr;
    for (const FtpServer& s : F.servers) (sendsToOthers(s) ? sending : refusing) = &s;
    if (!sending || !refusing) GTEST_SKIP() << "needs a server that sends to others and one that does not";
    const FtpServer& to = F.servers.front().name == sending->name ? F.servers.at(1) : F.servers.front();
    struct Case {
        const FtpServer* from;
        bool arrives;
    } cases[] = {{refusing, false}, {sending, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from->name + " to " + to.name);
        const std::string rel = "moving-" + c.from->name, into = onDisk("into-" + c.from->name);
        ASSERT_NO_FATAL_FAILURE(makeTree(rel));
        ASSERT_NO_FATAL_FAILURE(makeTree(rel + "-original"));
        ASSERT_EQ(::mkdir(into.c_str(), 0755), 0);
        own(into);
        std::shared_ptr<KWDisplayManager> source = logIn(*c.from, dir_);
        std::shared_ptr<KWDisplayManager> target = logIn(to, dir_);
        ASSERT_TRUE(source && target);
        ASSERT_NO_FATAL_FAILURE(select(*source, dir_, {rel}));
        ASSERT_NO_FATAL_FAILURE(choose(*source, "cut"));
        ASSERT_NO_FATAL_FAILURE(select(*target, dir_, {"into-" + c.from->name}));
        {
            PanelAnswerer told("OK");
            ASSERT_NO_FATAL_FAILURE(choose(*target, "paste"));
            ASSERT_TRUE(waitForOperations());
            EXPECT_EQ(told.answered(), !c.arrives) << told.text();
        }
        std::string diff;
        EXPECT_EQ(sameTree(onDisk(rel + "-original"), into + "/" + rel, &diff), c.arrives) << diff;
        // The source is kept whenever its copy did not arrive.
        EXPECT_EQ(exists(onDisk(rel + "/sub dir/inner.txt")), !c.arrives);
        closeViewers();
    }
}

TEST_F(FtpMenuPeerTest, NewViewerCloseWindowAndTheCommandsThatDoNotApply) {
    REQUIRE_FTP_PEERS();
    const FtpServer& s = F.servers.front();
    ASSERT_NO_FATAL_FAILURE(makeTree("tree"));
    const std::string tree = onDisk("tree");
    std::shared_ptr<KWDisplayManager> v = logIn(s, tree);
    ASSERT_TRUE(v);
    ASSERT_NO_FATAL_FAILURE(select(*v, tree, {"sub dir"}));
    // No removable media, no file packages over FTP.
    EXPECT_FALSE(enabled(*v, "ejectMedia"));
    EXPECT_FALSE(enabled(*v, "openAsDirectory"));

    const size_t before = KWDisplayManager::allViewers().size();
    ASSERT_NO_FATAL_FAILURE(choose(*v, "newViewer"));
    KWDisplayManager* second = nullptr;
    ASSERT_TRUE(kwtest::runUntil([&] {
        for (KWDisplayManager* other : KWDisplayManager::allViewers())
            if (other != v.get() && other->fileSystemRep() == v->fileSystemRep()) second = other;
        return second != nullptr;
    }, 10));
    EXPECT_EQ(KWDisplayManager::allViewers().size(), before + 1);
    EXPECT_TRUE(columnListing(*second, tree)) << "the new viewer shows the same directory";

    // Selecting everything in the new viewer leaves the first one as it was.
    ASSERT_NO_FATAL_FAILURE(select(*second, tree, {kLeading}));
    ASSERT_NO_FATAL_FAILURE(choose(*second, "selectAll"));
    ASSERT_TRUE(second->currentFileRep());
    EXPECT_EQ(second->currentFileRep()->fileCount(), 3);
    EXPECT_EQ(current(v), "sub dir");

    ASSERT_NO_FATAL_FAILURE(choose(*second, "closeWindow"));
    EXPECT_TRUE(kwtest::runUntil([&] { return KWDisplayManager::allViewers().size() == before; }, 10));
    // The connection stays with its other viewer, which still works.
    ASSERT_TRUE(v->fileSystemRep());
    ASSERT_NO_FATAL_FAILURE(select(*v, tree, {kLeading}));
    ASSERT_NO_FATAL_FAILURE(choose(*v, "duplicate"));
    ASSERT_TRUE(waitForOperations());
    EXPECT_EQ(kwtest::readFile(tree + "/CopyOf" + kLeading), "leading\n");
}

}  // namespace
}  // namespace kwuitest
