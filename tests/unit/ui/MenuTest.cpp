// The application's menus on the current viewer: what the compress item offers, and the
// file clipboard (copy, cut and paste between directories).
#include "UiFixture.h"

#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "model/KWMultipleRep.h"
#include "platform/Resources.h"
#include "ui/KWConnPrefManager.h"
#include "ui/KWConnPrefsPanel.h"
#include "ui/PXAppController.h"

#include <QAction>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <optional>

namespace kwuitest {
namespace {

// Makes a plain-file rep from a name alone. The compress test writes none of these files to disk,
// so its results rest on the names and on how the reps are grouped.
KWFileRepPtr named(const std::string& name) { return KWFileRep::newWithType(KWTypeFile, name, nullptr); }

// Decompress is the title only when every selected name is compressed and the viewer is not the
// local one. A mixed selection, the local viewer and a null current rep each turn the item off and
// leave the title at Compress.
TEST(CompressMenu, TitleAndStateFollowTheSelection) {
    // Comma, semicolon and space all separate entries here. "b.zip" matches only if the semicolon
    // before "zip" and the space after it both split the list, and "d.Z" needs the comma and the
    // semicolon.
    const std::string extensions = "gz,Z;zip tgz";
    auto gz = named("a.gz"), zip = named("b.zip"), text = named("c.txt"), bare = named("README"), z = named("d.Z");
    auto selection = [](std::vector<KWFileRepPtr> reps) { return KWMultipleRep::newWithReps(reps, nullptr); };
    struct Case {
        std::string what;
        // Holds a reference to the rep for the whole loop, since the function under test is handed
        // only the raw pointer.
        KWFileRepPtr current;
        bool onLocal;
        bool enabled;
        std::string title;
    } cases[] = {
        {"one compressed", gz, false, true, "Decompress"},
        {"all compressed", selection({gz, zip, z}), false, true, "Decompress"},
        {"none compressed", selection({text, bare}), false, true, "Compress"},
        {"a plain file", text, false, true, "Compress"},
        {"some compressed", selection({gz, text}), false, false, "Compress"},
        {"on the Local File Viewer", gz, true, false, "Compress"},
        {"nothing current", nullptr, false, false, "Compress"},
    };
    for (const Case& k : cases) {
        // The two checks below are shared by all the cases, so a failure needs the case's name to
        // be traced.
        SCOPED_TRACE(k.what);
        KWCompressMenuState s = kwCompressMenuState(k.current.get(), k.onLocal, extensions);
        EXPECT_EQ(s.enabled, k.enabled);
        EXPECT_EQ(s.title, k.title);
    }
}

// Sets up three directories and two small files for the clipboard tests. The files hold different
// texts, so reading a file at its destination shows which one arrived.
class MenuTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The tests look up actions by name in this shared controller, so it is set up before any
        // of them runs.
        PXAppController::shared().setUp();
        mkdirs("src");
        mkdirs("dst");
        mkdirs("third");
        kwtest::writeFile(path("src/f.txt"), "copied");
        kwtest::writeFile(path("src/g.txt"), "moved");
    }
    // Operations run in the background and could still be using the tree, so they must end before
    // the base class cleans up. A timeout is recorded without returning, so the base teardown
    // still runs.
    void TearDown() override {
        EXPECT_TRUE(waitForOperations());
        UiTest::TearDown();
    }
    // Runs the event loop until the list has no rows, no aborted cells remain and no worker thread
    // runs, or returns false at the timeout. All three are needed: an aborted operation can leave
    // the rows while its thread is still going.
    static bool waitForOperations(double seconds = 20) {
        KWProcessPanelManager& pm = KWProcessPanelManager::shared();
        return kwtest::runUntil(
            [&]() { return pm.rows().empty() && pm.abortedCells().empty() && !KWThreadArgument::anyRunning(); }, seconds);
    }
    // The viewer whose window is key is the one the menus act on.
    static void makeCurrent(const std::shared_ptr<KWDisplayManager>& v) {
        v->window()->activateWindow();
        // Activation is only a request to the window system and may not be granted. After a second
        // without it, the viewer is told directly that its window became key.
        if (!kwtest::runUntil([&]() { return KWDisplayManager::current() == v.get(); }, 1)) v->windowDidBecomeKey();
        // A fatal assertion returns from this helper only, not from the test that called it.
        ASSERT_EQ(KWDisplayManager::current(), v.get());
    }
    // Uses EXPECT because a fatal gtest assertion cannot be used in a function that returns a
    // value. An unknown name is reported and comes back as null.
    static QAction* action(const std::string& name) {
        QAction* a = PXAppController::shared().action(name);
        EXPECT_TRUE(a) << name;
        return a;
    }
    static bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }
};

// The name "a.gz" would offer Decompress on a remote viewer, so the item being off here comes from
// the viewer being local. Copy stays on for the same file.
TEST_F(MenuTest, CompressIsOffOnTheLocalFileViewer) {
    file("src/a.gz");
    auto v = openViewer("");
    makeCurrent(v);
    // Clicking a directory fills the next column with its entries, so the clicks have to go from
    // the outermost directory inwards.
    click(column(v, columnOf("")), "src");
    click(column(v, columnOf("src")), "a.gz");
    // Brings the enabled states up to date with the current viewer and selection. It has to come
    // after the clicks and before the states are read.
    PXAppController::shared().validateMenus();
    EXPECT_FALSE(action("compress")->isEnabled());
    EXPECT_TRUE(action("copy")->isEnabled());
    EXPECT_FALSE(action("paste")->isEnabled()) << "nothing copied yet";
}

// The rename box offers the name as shown; left so, a name shown with replacement marks
// keeps its bytes, and a new name typed reaches the disk.
TEST_F(MenuTest, RenameTakesTheTypedNameAndLeavesAnUntouchedOne) {
    // The byte FF never occurs in valid UTF-8, so the box can show it only as the replacement mark
    // U+FFFD, whose UTF-8 bytes are EF BF BD.
    file("src/bad\xFF");
    auto v = openViewer("");
    makeCurrent(v);
    const int c = columnOf("");
    click(column(v, c), "src");
    click(column(v, c + 1), "bad\xFF");
    struct Case {
        std::optional<std::string> typed;  // nothing: accepted as offered
        const char* offered;
        const char* after;
    } cases[] = {{std::nullopt, "bad\xEF\xBF\xBD", "src/bad\xFF"}, {"gr\xC3\xBC\xC3\x9F" "e", "bad\xEF\xBF\xBD", "src/gr\xC3\xBC\xC3\x9F" "e"}};
    // The cases depend on their order: accepting the first box unchanged leaves the odd byte on
    // disk, so the second box offers the same text again. In the typed name the literal is split
    // before "e", because a hex escape would otherwise take that letter as another digit.
    for (const Case& k : cases) {
        std::string offered;
        // The rename box is modal and runs its own event loop, so the answer must be scheduled
        // before the box opens. The lambda refers to locals of this round and therefore has to
        // fire before the round ends.
        QTimer::singleShot(50, [&]() {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QInputDialog*>(w);
                // Other top-level windows, and boxes that are not showing, are passed over. If no
                // box is found, the offered text stays empty and the comparison below fails.
                if (!box || !box->isVisible()) continue;
                offered = box->textValue().toStdString();
                if (k.typed) box->setTextValue(QString::fromStdString(*k.typed));
                box->accept();
            }
        });
        PXAppController::shared().renameCurrent(v.get());
        // The disk can be checked only once the rename has finished in the background.
        ASSERT_TRUE(waitForOperations());
        EXPECT_EQ(offered, k.offered);
        EXPECT_TRUE(exists(path(k.after))) << k.after;
    }
    // The replacement mark is for display only, so no file may have been given its bytes as a
    // name.
    EXPECT_FALSE(exists(path("src/bad\xEF\xBF\xBD")));
}

// A copy stays on the clipboard after a paste: the same file is pasted first into a selected
// directory and then, without copying again, next to a selected file.
TEST_F(MenuTest, CopyThenPasteMakesACopyInTheOtherDirectory) {
    auto v = openViewer("");
    makeCurrent(v);
    const int c = columnOf("");
    click(column(v, c), "src");
    click(column(v, c + 1), "f.txt");
    action("copy")->trigger();
    PXAppController::shared().validateMenus();
    EXPECT_TRUE(action("paste")->isEnabled());

    // Selecting the directory makes it the place to paste into. The clipboard still refers to
    // "f.txt", although that file is no longer selected.
    click(column(v, c), "dst");
    action("paste")->trigger();
    ASSERT_TRUE(waitForOperations());
    EXPECT_EQ(kwtest::readFile(path("dst/f.txt")), "copied");
    // The source must survive, which is what sets this apart from a cut.
    EXPECT_EQ(kwtest::readFile(path("src/f.txt")), "copied");
    EXPECT_EQ(titles(column(v, c + 1)), Names{"f.txt"}) << "the viewer shows the copy";

    // What was copied can be pasted again, somewhere else: into a file's directory.
    mkdirs("dst/inner");
    file("dst/inner/x");
    // "inner" was made after "dst" was first listed, so "dst" is clicked again before "inner" is
    // looked for in its column.
    click(column(v, c), "dst");
    click(column(v, c + 1), "inner");
    click(column(v, c + 2), "x");
    action("paste")->trigger();
    ASSERT_TRUE(waitForOperations());
    EXPECT_EQ(kwtest::readFile(path("dst/inner/f.txt")), "copied");
}

// Unlike a copy, a cut is used up by one paste: the file leaves "src", and Paste is then disabled.
TEST_F(MenuTest, CutThenPasteMovesOnce) {
    auto v = openViewer("");
    makeCurrent(v);
    const int c = columnOf("");
    click(column(v, c), "src");
    click(column(v, c + 1), "g.txt");
    action("cut")->trigger();
    click(column(v, c), "dst");
    action("paste")->trigger();
    ASSERT_TRUE(waitForOperations());
    EXPECT_EQ(kwtest::readFile(path("dst/g.txt")), "moved");
    EXPECT_FALSE(exists(path("src/g.txt")));
    PXAppController::shared().validateMenus();
    EXPECT_FALSE(action("paste")->isEnabled());

    // A second paste, elsewhere, has nothing to move.
    click(column(v, c), "third");
    // Paste was just found to be disabled, so this looks at the outcome on disk instead: nothing
    // arrives in "third", and the moved file stays where it is.
    action("paste")->trigger();
    ASSERT_TRUE(waitForOperations());
    EXPECT_FALSE(exists(path("third/g.txt")));
    EXPECT_EQ(kwtest::readFile(path("dst/g.txt")), "moved");
}

TEST_F(MenuTest, SelectAllTakesTheColumnOfTheCurrentFile) {
    auto v = openViewer("");
    makeCurrent(v);
    const int c = columnOf("");
    action("selectAll")->trigger();  // the current directory's entries
    EXPECT_EQ(selectedNames(column(v, c)), (Names{"dst", "src", "third"}));
    // Several selected entries become one combined rep. No single directory is open any more, so
    // the next column must be empty.
    ASSERT_TRUE(v->currentFileRep()->isMultiple());
    EXPECT_EQ(v->currentFileRep()->fileCount(), 3);
    EXPECT_TRUE(titles(column(v, c + 1)).empty());

    click(column(v, c), "src");
    click(column(v, c + 1), "f.txt");
    action("selectAll")->trigger();  // a file is current: its directory's entries
    EXPECT_EQ(selectedNames(column(v, c + 1)), (Names{"f.txt", "g.txt"}));
    // Selecting within "src" must leave the parent column's selection alone, or the path to the
    // files would be lost.
    EXPECT_EQ(selectedNames(column(v, c)), Names{"src"});
    EXPECT_EQ(v->currentFileRep()->fileCount(), 2);
}

TEST_F(MenuTest, SeveralSelectedFilesAreCopiedTogether) {
    auto v = openViewer("");
    makeCurrent(v);
    const int c = columnOf("");
    click(column(v, c), "src");
    click(column(v, c + 1), "f.txt");
    // Shift extends the selection from "f.txt" to "g.txt". The two are neighbours, as "src" holds
    // nothing else.
    click(column(v, c + 1), "g.txt", Qt::ShiftModifier);
    ASSERT_TRUE(v->currentFileRep()->isMultiple());
    action("copy")->trigger();
    click(column(v, c), "dst");
    action("paste")->trigger();
    ASSERT_TRUE(waitForOperations());
    EXPECT_EQ(kwtest::readFile(path("dst/f.txt")), "copied");
    // "moved" is simply the text SetUp wrote into "g.txt"; the file is copied here, not moved.
    EXPECT_EQ(kwtest::readFile(path("dst/g.txt")), "moved");
}

// Each failing program must lead to an alert that names both the file and the cause: an exit
// status, or a program that cannot be found.
TEST_F(MenuTest, OpenAndHelpSayWhenTheirProgramFails) {
    // A stand-in for the desktop's opener that fails the way it does when nothing can show
    // the page, found first on the search path.
    FrontOfPath programs;
    // The script's exit status comes back in the third expected message, "ended with status 4".
    programs.program("xdg-open", "exit 4\n");
    file("src/doc.txt");
    auto v = openViewer("src");
    makeCurrent(v);
    const std::string help = kw::resourcePath("HTMLDocs/Kelpwire_main.html");
    struct Case {
        const char* what;
        std::string opener;  // the user's application for documents; empty for the help
        // The first message expects status 1 because the standard program "false" does nothing but
        // exit with 1.
        std::string told;
    } cases[] = {
        {"an opener that fails", "false", "Cannot open " + path("src/doc.txt") + ": false ended with status 1"},
        {"an opener that is not there", "no-such-opener", "Cannot open " + path("src/doc.txt") + ": cannot find no-such-opener"},
        {"a help viewer that fails", "", "Cannot open " + help + ": xdg-open ended with status 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to exist before the action starts, so that it is ready to press OK when the alert
        // comes up.
        AlertAnswerer ok("OK");
        if (c.opener.empty()) {
            action("getHelp")->trigger();
        } else {
            setDefault("KWDefaultOpenApp", c.opener);
            doubleClick(column(v, columnOf("src")), "doc.txt");
        }
        // The program may fail only after the action has returned, so the alert is waited for.
        EXPECT_TRUE(kwtest::runUntil([&]() { return ok.answered(); }, 10));
        EXPECT_EQ(ok.text(), c.told);
    }
}

// The action titled `title` in the menu bar of `v`'s own window.
QAction* fromMenuBar(const std::shared_ptr<KWDisplayManager>& v, const QString& menu, const QString& title) {
    // Titles are compared with their mnemonic marks, hence "&Edit" and not "Edit". Only direct
    // entries of a top-level menu are searched, not submenus.
    for (QAction* m : v->window()->menuBar()->actions())
        if (m->menu() && m->text() == menu)
            for (QAction* a : m->menu()->actions())
                if (a->text() == title) return a;
    // Records the failure and returns null, so a caller must check the result before triggering
    // it.
    ADD_FAILURE() << menu.toStdString() << " > " << title.toStdString() << " is not in the window's menus";
    return nullptr;
}

TEST_F(MenuTest, AMenuCommandActsOnTheWindowWhoseMenuItWasChosenFrom) {
    // Without a window manager the active window stays where it was: the first viewer is
    // current, and the command is chosen in the second one's menu bar.
    auto first = openViewer("third");
    auto second = openViewer("dst");
    // The second viewer was opened last, so the first one has to be made current explicitly.
    makeCurrent(first);
    click(column(first, columnOf("")), "src");
    click(column(first, columnOf("src")), "f.txt");
    QAction* copy = fromMenuBar(first, "&Edit", "Copy");
    ASSERT_TRUE(copy);
    copy->trigger();
    click(column(first, columnOf("")), "third");
    // The current viewer now shows "third" and the other one "dst", so the directory the file
    // lands in tells which window the paste acted on.
    ASSERT_EQ(current(first), "third");
    ASSERT_EQ(KWDisplayManager::current(), first.get());

    QAction* paste = fromMenuBar(second, "&Edit", "Paste");
    ASSERT_TRUE(paste);
    PXAppController::shared().validateMenus();
    EXPECT_TRUE(paste->isEnabled());
    paste->trigger();
    ASSERT_TRUE(waitForOperations());
    EXPECT_EQ(kwtest::readFile(path("dst/f.txt")), "copied");
    EXPECT_FALSE(exists(path("third/f.txt"))) << "pasted into the current viewer instead";
    // Acting on the second window must not make it the current one.
    EXPECT_EQ(KWDisplayManager::current(), first.get());
}

TEST_F(MenuTest, ConnectionPreferencesOpenForTheViewersConnectionAndForStoredOnes) {
    auto v = openViewer("");
    makeCurrent(v);
    action("showConnPrefs")->trigger();
    KWConnPrefsPanel* panel = PXAppController::shared().connPrefsPanel();
    ASSERT_TRUE(panel->isVisible());
    ASSERT_TRUE(panel->currentPrefManager());
    EXPECT_EQ(panel->currentPrefManager()->currentFsRep(), doc);
    // rfind with position 0 tests for a prefix; what follows it in the title is left open.
    EXPECT_EQ(panel->windowTitle().toStdString().rfind("Local File Viewer Connection Preferences for ", 0), 0u);
    panel->close();

    std::string docs = KWConnectionDocuments::documentDirectory().value_or("");
    // These three values are what the menu entry "bank me FTP" and the panel's title are expected
    // to show.
    kw::PLDict stored;
    stored.set("RemoteHostName", "bank");
    stored.set("Username", "me");
    stored.set("FSRepProtocolName", "FTP");
    ASSERT_TRUE(kw::writePropertyListFile(docs + "/bank@me@FTP.kwd", kw::PLValue(stored)));
    // The document was written behind the application's back, so the menus must be reloaded before
    // its entry can be found.
    KWAppController::shared().reloadConnectionMenus();
    // The connection menu is reached through an action known to sit in it. value(0) gives null
    // when the action has no associated object, and the assertion catches that.
    auto* connection = qobject_cast<QMenu*>(action("localViewer")->associatedObjects().value(0));
    ASSERT_TRUE(connection);
    // Emitted by hand so that whatever fills the menu on opening runs without the menu being
    // shown.
    emit connection->aboutToShow();
    QMenu* prefs = nullptr;
    for (QAction* a : connection->actions())
        if (a->text() == "Stored Connection Preferences") prefs = a->menu();
    ASSERT_TRUE(prefs);
    QAction* entry = nullptr;
    for (QAction* a : prefs->actions())
        if (a->text() == "bank me FTP") entry = a;
    ASSERT_TRUE(entry);
    entry->trigger();
    ASSERT_TRUE(panel->isVisible());
    // "[*]" is Qt's placeholder for the modified mark; windowTitle() returns it unexpanded.
    EXPECT_EQ(panel->windowTitle().toStdString(), "Connection Preferences (unopened) for bank - me[*]");
    panel->close();
    ::unlink((docs + "/bank@me@FTP.kwd").c_str());
}

}  // namespace
}  // namespace kwuitest
