// The viewer window: resizing to whole columns, closing the last window of a connection,
// a second window of the same connection, the state kept in the connection document, and
// paths typed by the user.
#include "FakeRemote.h"
#include "UiFixture.h"

#include "engine/KWProcessPanelManager.h"
#include "model/KWOpCode.h"
#include "platform/RunLoop.h"
#include <QScrollArea>

#include <cstdlib>

namespace kwuitest {
namespace {

class ViewerTest : public UiTest {
protected:
    std::shared_ptr<FakeRemote> remote;
    // Kept so that TearDown can take each operation out of both the connection and the process
    // panel manager.
    std::vector<std::shared_ptr<KWProcessCell>> cells;

    // The order matters: operations go first, then the connection closes, then its windows are
    // deleted while the remote still exists, and only then is it let go. The base class does the
    // same for the local document afterwards. A test may already have removed the cells from the
    // connection, so removeOpCell can be called twice for one cell.
    void TearDown() override {
        for (const auto& c : cells) {
            if (remote) remote->removeOpCell(c.get());
            KWProcessPanelManager::shared().removeProcessCell(c);
        }
        if (remote) remote->closeConnection();
        deleteClosedWindows();
        remote.reset();
        UiTest::TearDown();
    }

    // A test that needs its own listings or separator sets `remote` beforehand; the others leave
    // it null and find it filled after this call.
    std::shared_ptr<KWDisplayManager> openRemote(const std::string& showPath) { return openFakeRemoteViewer(remote, showPath); }
    // An operation of the remote connection that runs until the test ends.
    void startRemoteOperation(const std::string& path) {
        auto key = KWProcessPanelManager::shared().addOp(11, remote->dir(path), remote->dir(path), KWOpInfo{});
        // A failed ASSERT leaves only this helper, not the test that called it, so a caller that
        // depends on the operation checks numOps() itself.
        ASSERT_TRUE(key);
        cells.push_back(KWProcessPanelManager::shared().processCellWithKey(*key));
        remote->addOpCell(cells.back());
    }
};

// The expected widths follow 200 * n + 10 up to four columns (3 gives 610) and 198 * n + 18 beyond
// (6 gives 1206); both formulas give 810 at four. A proposal reaches the next count 20 pixels
// above the smaller width, which is why 429 stays at 410 and 430 goes to 610.
TEST_F(ViewerTest, ResizingSnapsToWholeColumns) {
    auto v = openViewer("");
    ASSERT_EQ(v->columnWidth(), 200);
    struct Case {
        int proposed, snapped, visibleColumns;
    } cases[] = {
        {0, 410, 2},       // never fewer than two columns
        {300, 410, 2},
        {429, 410, 2},     // between two counts: the lower one
        {430, 610, 3},
        {629, 610, 3},
        {630, 810, 4},
        {1030, 1206, 6},   // past four columns neighbours share their borders
        {1500, 1602, 8},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.proposed);
        // A proposal of 0 is tried on snapWidth alone; the real window is never asked for less
        // than 300.
        EXPECT_EQ(v->snapWidth(k.proposed), k.snapped);
        // The window itself, resized as a user would drag it.
        v->window()->resize(std::max(k.proposed, 300), v->window()->height());
        // The width is waited for, since the window may correct itself only after its resize
        // events have been handled.
        EXPECT_TRUE(kwtest::runUntil([&]() { return v->window()->width() == k.snapped; }, 2)) << v->window()->width();
        EXPECT_EQ(v->numVisibleCols(), k.visibleColumns);
        EXPECT_EQ(v->lastVisibleCol() - v->firstVisibleCol() + 1, k.visibleColumns);
        EXPECT_GE(v->numCols(), v->lastVisibleCol() + 1);
    }
}

// Cancel must leave window and connection as they were, so the same window can be closed again for
// the second half, where the other button ends both.
TEST_F(ViewerTest, ClosingTheLastWindowOfAConnectionAsksFirst) {
    auto v = openRemote("/home/me");
    startRemoteOperation("/home/me");
    startRemoteOperation("/home");
    ASSERT_EQ(remote->numOps(), 2);
    {
        // The answerer has to exist before close(): the dialog runs its loop inside that call, and
        // only the timer can press a button meanwhile. By the time close() returns the answer has
        // been given, so it can be checked at once.
        AlertAnswerer cancel("Cancel");
        v->window()->close();
        EXPECT_TRUE(cancel.answered());
        EXPECT_EQ(cancel.text(), "Closing this Viewer will Close the Connection to zephyr(including 2 background processes)");
        EXPECT_EQ(cancel.buttons(), (Names{"Cancel", "Close Connection"}));
    }
    EXPECT_TRUE(v->window()->isVisible());
    EXPECT_FALSE(remote->isClosing());
    EXPECT_EQ(remote->displayList().size(), 1u);

    // Without running operations the question is the same sentence alone.
    for (const auto& c : cells) remote->removeOpCell(c.get());
    {
        AlertAnswerer close("Close Connection");
        v->window()->close();
        EXPECT_TRUE(close.answered());
        EXPECT_EQ(close.text(), "Closing this Viewer will Close the Connection to zephyr");
    }
    EXPECT_FALSE(v->window()->isVisible());
    EXPECT_TRUE(remote->isClosing());
    EXPECT_TRUE(remote->displayList().empty());
}

TEST_F(ViewerTest, OnlyTheLastWindowAsks) {
    auto first = openRemote("/home/me");
    auto second = KWDisplayManager::duplicateViewer(first.get());
    ASSERT_TRUE(second);
    ASSERT_EQ(remote->displayList().size(), 2u);
    {
        // Here no dialog is expected. If one came up, the answerer would press its button and the
        // test would fail instead of hanging; 0.1 seconds leaves room for several of its 20 ms
        // polls.
        AlertAnswerer any("Close Connection");
        second->window()->close();
        kwtest::spinFor(0.1);
        EXPECT_FALSE(any.answered());
    }
    EXPECT_FALSE(remote->isClosing());
    EXPECT_EQ(remote->displayList().size(), 1u);

    // The Local File Viewer's last window closes without a question.
    auto local = openViewer("");
    {
        AlertAnswerer any("Close Connection");
        local->window()->close();
        kwtest::spinFor(0.1);
        EXPECT_FALSE(any.answered());
    }
    EXPECT_FALSE(local->window()->isVisible());
}

// The closed window is not deleted until TearDown, so its columns still exist when the directory
// is reloaded. The keeper's listing proves that the reload took place; the closed viewer has only
// to come through it without harm.
TEST_F(ViewerTest, AClosedViewerNoLongerFollowsItsDirectories) {
    mkdirs("d");
    auto keeper = openViewer("d");
    auto closed = openViewer("d");
    closed->window()->close();
    closed.reset();  // only its window is left, to be deleted later
    file("d/new");
    doc->invalidateCaches();  // reloads "d", which the closed viewer's columns listed
    EXPECT_EQ(titles(column(keeper, columnOf("d"))), Names{"new"});
}

TEST_F(ViewerTest, ACommandClickListsARemoteDirectoryAfresh) {
    remote = std::make_shared<FakeRemote>();
    remote->dir("/home/me", {"old.c"});
    auto v = openRemote("/home");
    // Column 0 lists "/", so column 1 lists "/home" and a click on "me" there fills column 2.
    click(column(v, 1), "me");
    EXPECT_EQ(titles(column(v, 2)), Names{"old.c"});
    EXPECT_TRUE(remote->listed.empty()) << "a known listing is shown as it is";

    click(column(v, 1), "me", Qt::ControlModifier);
    // The request is made during the click and can be checked at once, but the new listing arrives
    // later and has to be waited for.
    EXPECT_EQ(remote->listed, Names{"/home/me"});
    EXPECT_TRUE(kwtest::runUntil([&]() { return titles(column(v, 2)) == Names{"fresh", "old.c"}; }, 5));
    EXPECT_EQ(current(v), "me");
    EXPECT_EQ(remote->numOps(), 0);
}

TEST_F(ViewerTest, ANewFolderShowsInEveryViewerOfItsDirectory) {
    remote = std::make_shared<FakeRemote>();
    remote->dir("/home/me", {"old.c"});
    auto starter = openRemote("/home");
    auto other = openRemote("/home");
    // Both viewers get "/home/me" open in column 2 with a file chosen in it, so each has a column
    // on screen that the new folder must appear in. The command is then given to the first one
    // only.
    for (const auto& v : {starter, other}) {
        click(column(v, 1), "me");
        click(column(v, 2), "old.c");
    }
    remote->makesOnTheHost = true;
    starter->fileOp(KWOpNewFolder);
    for (const auto& v : {starter, other}) {
        SCOPED_TRACE(v == starter ? "the viewer it was chosen in" : "another viewer");
        EXPECT_TRUE(kwtest::runUntil([&]() { return titles(column(v, 2)) == Names{"NewFolder", "old.c"}; }, 5))
            << "without choosing the directory again";
    }
    EXPECT_EQ(remote->numOps(), 0);
}

TEST_F(ViewerTest, EjectingWaitsForTheDeviceOutsideTheWindow) {
    // Stand-ins for the desktop's unmounting tools, found first on the search path: one that
    // takes its time (until the test lets it go), one that refuses.
    FrontOfPath programs;
    // Marker files tie the test to the script: it makes the first when it starts, waits for the
    // second, and makes the third just before it ends.
    const std::string started = programs.file("gio-started"), go = programs.file("go"), done = programs.file("gio-done");
    // The wait is limited to 200 turns of 0.05 seconds, about ten seconds, so the script ends even
    // if the test never writes the "go" file.
    programs.program("gio", "touch '" + started + "'\ni=0\nwhile [ ! -e '" + go +
                                "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\ntouch '" + done + "'\nexit 2\n");
    programs.program("umount", "printf 'target is busy' >&2\nexit 32\n");

    mkdirs("media");
    auto v = openViewer("media");
    ASSERT_EQ(current(v), "media");
    // An ordinary directory stands in for a mounted device, so its type is set by hand.
    v->currentFileRep()->setFileType(KWTypeRemovable);
    AlertAnswerer ok("OK");
    v->ejectMedia();
    // Had ejectMedia() waited for the tool, the script would have run out its ten seconds and left
    // this marker.
    EXPECT_FALSE(::access(done.c_str(), F_OK) == 0) << "the window waited for the device";
    EXPECT_TRUE(kwtest::runUntil([&]() { return ::access(started.c_str(), F_OK) == 0; }, 10));
    // Lets gio finish with its failure status. The alert expected below carries what umount
    // printed on its error output, so both tools must have been run.
    kwtest::writeFile(go, "");
    EXPECT_TRUE(kwtest::runUntil([&]() { return ok.answered(); }, 10));
    EXPECT_EQ(ok.text(), "Unmount failed:target is busy");
}

// Columns are counted from "/", so the depth of the temporary tree itself adds to each: with a
// tree at /tmp/t, "one" would be in column 3.
TEST_F(ViewerTest, ADeepPathShowsItsCurrentColumn) {
    mkdirs("one/two/three/four/five");
    auto scroll = [](const std::shared_ptr<KWDisplayManager>& v) { return v->window()->findChild<QScrollArea*>(); };
    for (const char* rel : {"one/two/three/four/five", "one", "one/two/three"}) {
        SCOPED_TRACE(rel);
        auto v = openViewer(rel);
        kwtest::spinFor(0.05);  // the scroll is applied once the window is laid out
        const int c = v->currentCol();
        ASSERT_EQ(c, columnOf(rel));
        EXPECT_TRUE(v->isColumnVisible(c));
        KWBrowserMatrix* col = column(v, c);
        QWidget* viewport = scroll(v)->viewport();
        // The column's left edge in the viewport's coordinates; it and the right edge must both
        // fall within the visible part, with one pixel of tolerance on the right.
        int left = col->mapTo(viewport, QPoint(0, 0)).x();
        EXPECT_GE(left, 0);
        EXPECT_LE(left + col->width(), viewport->width() + 1) << "the current column is on screen";
    }
}

TEST_F(ViewerTest, ADuplicateShowsTheSameFileBesideTheSource) {
    mkdirs("docs/inner");
    file("docs/inner/x.txt");
    auto v = openViewer("docs");
    click(column(v, columnOf("docs")), "inner");
    v->putOnShelf(doc->directoryForPath(path("docs")));
    // 630 snaps to 810, which is four columns. The width differs from the minimum of two so that
    // the copy's column count shows it was taken from the source.
    v->window()->resize(v->snapWidth(630), v->window()->height());
    kwtest::spinFor(0.05);
    ASSERT_EQ(v->numVisibleCols(), 4);

    auto copy = KWDisplayManager::duplicateViewer(v.get());
    ASSERT_TRUE(copy);
    kwtest::spinFor(0.05);
    EXPECT_NE(copy->window(), v->window());
    // The two viewers share one document, so they must hold the very same rep, not two reps of one
    // path.
    EXPECT_EQ(copy->currentFileRep(), v->currentFileRep());
    EXPECT_EQ(copy->viewerRoot(), v->viewerRoot());
    EXPECT_EQ(slider(copy), slider(v));
    EXPECT_EQ(titles(column(copy, columnOf("docs/inner"))), Names{"x.txt"});
    EXPECT_EQ(copy->numVisibleCols(), 4);
    EXPECT_EQ(copy->shelfMatrix()->reps(), v->shelfMatrix()->reps());
    EXPECT_EQ(copy->window()->height(), v->window()->height());
    QPoint offset = copy->window()->frameGeometry().topLeft() - v->window()->frameGeometry().topLeft();
    EXPECT_EQ(offset, QPoint(15, 15));
    EXPECT_EQ(doc->displayList().size(), 2u);

    // Each goes its own way.
    click(column(copy, columnOf("docs")), "inner");
    click(column(copy, columnOf("docs/inner")), "x.txt");
    EXPECT_EQ(current(copy), "x.txt");
    EXPECT_EQ(current(v), "inner");

    // New viewers that are no duplicates do not cover each other either.
    auto third = openViewer("docs");
    EXPECT_NE(third->window()->pos(), v->window()->pos());
    EXPECT_NE(third->window()->pos(), copy->window()->pos());
}

// One saved state is restored three times while the tree shrinks. The deletions add up, so the
// order of the cases matters: first "deep" goes, then "inner", and each time the viewer opens at
// the nearest directory that is left.
TEST_F(ViewerTest, AViewersStateRestoresItsPlace) {
    mkdirs("docs/inner/deep");
    auto v = openViewer("docs/inner/deep");
    v->window()->resize(v->snapWidth(630), 500);
    v->window()->move(140, 120);
    kwtest::spinFor(0.05);
    kw::PLDict state = v->stateDict();
    EXPECT_EQ(state.dict("ViewerPath")->string("RepFullPath"), path("docs/inner/deep"));
    EXPECT_EQ(state.string("ViewerVisibleColumns"), "4");

    struct Case {
        std::string what;
        std::string removed;  // before the restore
        std::string opensAt;
    } cases[] = {
        {"as saved", "", "docs/inner/deep"},
        {"its place deleted", "docs/inner/deep", "docs/inner"},
        {"two levels deleted", "docs/inner", "docs"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (!k.removed.empty()) {
            ASSERT_EQ(std::system(("rm -rf '" + path(k.removed) + "'").c_str()), 0);
        }
        auto restored = std::dynamic_pointer_cast<KWDisplayManager>(
            KWViewerFactory::shared()->viewerForState(doc.get(), nullptr));
        ASSERT_TRUE(restored);
        // The viewer is created without a directory, takes its place from the state, and joins the
        // document only once loading has returned 1.
        ASSERT_EQ(restored->loadFromDictState(state), 1);
        doc->addViewer(restored);
        kwtest::spinFor(0.05);
        ASSERT_TRUE(restored->currentFileRep());
        EXPECT_EQ(restored->currentFileRep()->fullPath(), path(k.opensAt));
        EXPECT_EQ(restored->currentCol(), columnOf(k.opensAt));
        EXPECT_EQ(restored->numVisibleCols(), 4);
        EXPECT_TRUE(restored->isColumnVisible(restored->currentCol()));
        EXPECT_EQ(restored->window()->height(), 500);
        // The saved position is used exactly, although the first viewer is still open at the same
        // spot.
        EXPECT_EQ(restored->window()->pos(), QPoint(140, 120));
        EXPECT_TRUE(restored->window()->isVisible());
    }
}

// The cases run in order on one viewer, each starting where the last one ended: "inner" is found
// below "docs", the absolute path leads to "music", and the last two leave it there.
TEST_F(ViewerTest, TypedPathsAreTakenRelativeToTheCurrentFile) {
    mkdirs("docs/inner");
    mkdirs("music");
    auto v = openViewer("docs");
    struct Case {
        std::string typed;
        std::string shows;  // relative to the tree; empty: unchanged
    } cases[] = {
        {"inner", "docs/inner"},
        {path("music"), "music"},
        {"", "music"},
        {"no-such", "music"},  // refused with an alert
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        std::unique_ptr<AlertAnswerer> ok;
        // Made only for the path that is refused, and before the call, because the alert blocks
        // inside selectPathWithString() until it is answered.
        if (k.typed == "no-such") ok = std::make_unique<AlertAnswerer>("OK");
        v->selectPathWithString(k.typed);
        if (ok) {
            EXPECT_TRUE(ok->answered());
            EXPECT_EQ(ok->text(), "no-such does not exist");
        }
        EXPECT_EQ(v->currentFileRep()->fullPath(), path(k.shows));
    }

    // A connection with another separator joins with its own.
    remote = std::make_shared<FakeRemote>('\\');
    remote->dir("\\home\\me\\src", {"main.c"});
    auto r = KWDisplayManager::getNewViewerRootedAt(nullptr, remote.get(), nullptr, 1, remote->dir("\\home"));
    ASSERT_TRUE(r);
    r->selectPathWithString("me\\src");
    EXPECT_EQ(r->currentFileRep()->fullPath(), "\\home\\me\\src");
    // Columns 0 to 3 list "\", "\home", "\home\me" and "\home\me\src".
    EXPECT_EQ(titles(column(r, 3)), Names{"main.c"});
}

}  // namespace
}  // namespace kwuitest
