// The shelf and the path slider of real viewers: keeping and removing favourites by
// dragging, the shelf's rows and columns, its saved state, clicks, renaming on the slider
// and the columns' scroller settling on whole columns.
#include "IconViewsFixture.h"

#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include "ui/KWImage.h"

#include <QScrollArea>

namespace kwuitest {
namespace {

// The shelf belongs to the viewer, so most tests here open one through viewerWith or openViewer,
// put items into shelf cells by tag and read them back with shownAt. Tests of layout and drawing
// build a bare KWShelfMatrix instead, with no viewer around it.
class ShelfAndSliderTest : public IconViewsTest {
protected:
    // The viewer of the tree's top with `name` clicked in its column.
    std::shared_ptr<KWDisplayManager> viewerWith(const std::string& name) {
        auto v = openViewer("");
        click(column(v, columnOf("")), name);
        EXPECT_EQ(current(v), name);
        return v;
    }
    // An empty cell reads as "(none)", so a missing item shows up in a failure message instead of
    // being dereferenced.
    static std::string shownAt(KWIconMatrix* m, int tag) { return nameOrNone(m->cell(tag)->fileRep()); }
};

TEST_F(ShelfAndSliderTest, ItemsAreKeptByDraggingThemOntoAnEmptyCellOfTheSameConnection) {
    mkdirs("docs");
    mkdirs("music");
    auto v = viewerWith("docs");
    KWShelfMatrix* shelf = v->shelfMatrix();
    // Cells 1 and 2 are used below, next to the home in cell 0, so a narrower shelf could not run
    // the test.
    ASSERT_GE(shelf->numCols(), 3);
    ASSERT_TRUE(shelf->cell(0)->fileRep()) << "the home cell is filled at once";
    EXPECT_EQ(shelf->cell(0)->fileRep(), doc->homeDirectoryRep());

    // viewerWith made "docs" current, so it is the slider's last cell. It goes to cell 2, which
    // leaves cell 1 as the gap that putOnShelf must find later.
    EXPECT_NE(dragToCell(v->sliderMatrix(), lastSliderTag(v), shelf, 2), Qt::IgnoreAction);
    EXPECT_EQ(shownAt(shelf, 2), "docs");
    EXPECT_EQ(shownAt(shelf, 1), "(none)");

    // Another connection's item is not kept here.
    remoteDir("/home/me/inbox");
    auto host = openRemote("/home/me/inbox");
    EXPECT_EQ(dragToCell(host->sliderMatrix(), lastSliderTag(host), shelf, 1), Qt::IgnoreAction);
    // Gives queued events a chance to run, so that a late drop would be caught as well.
    kwtest::spinFor(0.1);
    EXPECT_EQ(shownAt(shelf, 1), "(none)");

    // The viewer's own command: the first free cell, and never the same item twice.
    click(column(v, columnOf("")), "music");
    v->putOnShelf(v->currentFileRep());
    v->putOnShelf(v->currentFileRep());
    EXPECT_EQ(shownAt(shelf, 1), "music");
    // The home in cell 0, "music" in 1 and "docs" in 2; the second putOnShelf added nothing.
    EXPECT_EQ(shelf->reps().size(), 3u);
}

TEST_F(ShelfAndSliderTest, ItemsDraggedOffTheShelfGoAfterAWhileExceptTheHomeAndThoseDroppedBack) {
    mkdirs("gone");
    mkdirs("back");
    auto v = openViewer("");
    KWShelfMatrix* shelf = v->shelfMatrix();
    ASSERT_GE(shelf->numCols(), 3);
    doc->directoryForPath(path(""))->validateNow(false);
    KWFileRepPtr gone = doc->directoryForPath(path("gone")), back = doc->directoryForPath(path("back"));
    // The items are set directly, so the test starts from known tags without depending on a drop.
    shelf->cell(1)->setFileRep(gone);
    shelf->cell(2)->setFileRep(back);
    // removalPending belongs to KWShelfCell, while cell() is used through the general cell type.
    // The cast is unchecked and relies on the shelf holding cells of that kind.
    auto* goneCell = static_cast<KWShelfCell*>(shelf->cell(1));
    auto* backCell = static_cast<KWShelfCell*>(shelf->cell(2));

    drag(shelf, 1, nullptr, {});  // let go over nothing that takes it
    EXPECT_TRUE(goneCell->removalPending());
    EXPECT_EQ(goneCell->fileRep(), gone) << "it stays a while";
    // A drop back on its own cell is an accepted drop, so no removal is started for it.
    EXPECT_NE(dragToCell(shelf, 2, shelf, 2), Qt::IgnoreAction);
    EXPECT_FALSE(backCell->removalPending());
    // The home gets the same drag as "gone" did, but its removal must not even become pending.
    drag(shelf, 0, nullptr, {});
    EXPECT_FALSE(static_cast<KWShelfCell*>(shelf->cell(0))->removalPending());

    // Two seconds more than the delay itself. Once "gone" has left, the checks on the other two
    // cells show that they outlived the same wait.
    EXPECT_TRUE(kwtest::runUntil([&]() { return !goneCell->fileRep(); }, KWShelfCell::kRemovalDelay + 2));
    EXPECT_EQ(backCell->fileRep(), back);
    EXPECT_EQ(shelf->cell(0)->fileRep(), doc->homeDirectoryRep());
}

TEST_F(ShelfAndSliderTest, TheShelfTakesAsManyRowsAndColumnsAsItsSizeHolds) {
    setDefault("KWImageSize", "32");
    KWShelfMatrix shelf(80);
    // The icon size is read after the default is set, so the heights below follow the size in use
    // rather than a fixed number.
    const int h = kwui::KWImage::iconSize() + 26;
    // Columns are the whole cells of 80 that fit: 400 gives 5, 810 gives 10, and 79 would give 0
    // but is held at 1. Rows round to the nearest: 2h - h/2 gives 2, one pixel less gives 1.
    // maxRows is the largest row count reached so far, so it stays at 2 when the fourth case falls
    // back to one row.
    struct Case {
        int width, height, rows, cols, maxRows;
    } cases[] = {
        {400, h + 4, 1, 5, 1},
        {400, h / 2 - 1, 1, 5, 1},  // never fewer than one row
        {400, 2 * h - h / 2, 2, 5, 2},  // half a row more counts as a row
        {400, 2 * h - h / 2 - 1, 1, 5, 2},
        {400, 3 * h, 3, 5, 3},
        {79, h, 1, 1, 3},  // never fewer than one column
        {810, h, 1, 10, 3},
    };
    KWFileRepPtr kept = doc->directoryForPath(path(""));
    // One shelf goes through the cases in order, and maxRows depends on those before; reordering
    // the table changes the expected values.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        shelf.resize(c.width, c.height);
        shelf.realignSelf();
        EXPECT_EQ(shelf.numRows(), c.rows);
        EXPECT_EQ(shelf.numCols(), c.cols);
        EXPECT_EQ(shelf.rows(), c.rows);
        EXPECT_EQ(shelf.maxCols(), c.cols);
        EXPECT_EQ(shelf.maxRows(), c.maxRows);
        // Cell 12 is in sight only at three rows of five, 15 cells. The last two cases shrink the
        // shelf to 1 and then 10 cells, which puts it out of sight.
        if (c.rows == 3 && c.cols == 5) shelf.cell(12)->setFileRep(kept);
    }
    // A cell out of sight keeps its item for when the shelf grows again.
    shelf.resize(400, 3 * h);
    shelf.realignSelf();
    EXPECT_EQ(shelf.cell(12)->fileRep(), kept);
}

TEST_F(ShelfAndSliderTest, TheSavedShelfComesBackWithoutWhatMayNotReturn) {
    mkdirs("docs");
    mkdirs("soon-gone");
    file("notes.txt");
    auto v = openViewer("");
    KWShelfMatrix* shelf = v->shelfMatrix();
    ASSERT_GE(shelf->numCols(), 4);
    KWFileRepPtr top = doc->directoryForPath(path(""));
    // The top is validated before fileWithName is asked for its entries, here and for the
    // selection in cell 4.
    top->validateNow(false);
    shelf->cell(1)->setFileRep(doc->directoryForPath(path("docs")));
    shelf->cell(2)->setFileRep(top->fileWithName("notes.txt"));
    shelf->cell(3)->setFileRep(doc->directoryForPath(path("soon-gone")));
    if (shelf->numCols() > 4)
        shelf->cell(4)->setFileRep(doc->newMultipleRep({top->fileWithName("notes.txt"), top->fileWithName("docs")}));
    // Each saved cell has an entry keyed by its tag as text. The entry repeats the tag under
    // ViewerShelfCellTag and holds the item's path in a nested ViewerShelfPath dictionary.
    kw::PLDict state = shelf->stateDict();
    EXPECT_EQ(state.string("ViewerShelfRows"), std::to_string(shelf->rows()));
    EXPECT_EQ(state.string("ViewerShelfMaxCols"), std::to_string(shelf->maxCols()));
    EXPECT_FALSE(state.contains("4")) << "a selection is not saved";
    // Must stop here when the entry is absent, because the next lines dereference it.
    ASSERT_TRUE(state.dict("2"));
    EXPECT_EQ(state.dict("2")->string("ViewerShelfCellTag"), "2");
    EXPECT_EQ(state.dict("2")->dict("ViewerShelfPath")->string("RepFullPath"), path("notes.txt"));

    ::rmdir(path("soon-gone").c_str());
    // A fresh shelf, so whatever appears in it came from the saved state. The directory was
    // removed between saving and loading, which leaves entry 3 naming a path that no longer
    // exists.
    KWLocalShelfMatrix restored(80);
    restored.setFileSystemRep(doc.get());
    restored.loadFromDict(kw::PLValue(state), *doc);
    EXPECT_EQ(nameOrNone(restored.cell(1)->fileRep()), "docs");
    EXPECT_EQ(nameOrNone(restored.cell(2)->fileRep()), "notes.txt");
    EXPECT_FALSE(restored.cell(3)->fileRep()) << "a path that cannot be read stays away";

    // A connection that shows only its home takes back nothing from beside it, even under a
    // name that begins like the home's.
    remote = std::make_shared<FakeRemote>();
    remote->setHomeOnly(1);
    remote->setHomeDirectoryRep(remoteDir("/home/me"));
    kw::PLDict saved;
    // One row of four columns gives tags 0 to 3, enough for the three entries below.
    saved.set("ViewerShelfRows", "1");
    saved.set("ViewerShelfMaxCols", "4");
    // "/home/me2/work" begins with the characters of "/home/me" but lies outside it, so comparing
    // bare prefixes would wrongly bring it back. The match has to end at a path separator, as it
    // does for "/home/me/work".
    struct Entry {
        const char* tag;
        const char* path;
        bool back;
    } entries[] = {{"1", "/home/me/work", true}, {"2", "/home/me2/work", false}, {"3", "/etc", false}};
    for (const Entry& e : entries) {
        // Built by hand in the layout that stateDict writes, so entries can name places the shelf
        // itself would not have saved.
        kw::PLDict rep, cell;
        rep.set("RepFullPath", e.path);
        rep.set("RepType", "1");
        cell.set("ViewerShelfPath", rep);
        cell.set("ViewerShelfCellTag", e.tag);
        saved.set(e.tag, cell);
    }
    KWShelfMatrix remoteShelf(80);
    remoteShelf.setFileSystemRep(remote.get());
    remoteShelf.loadFromDict(kw::PLValue(saved), *remote);
    for (const Entry& e : entries) {
        KWIconCell* c = remoteShelf.cell(std::stoi(e.tag));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->fileRep() != nullptr, e.back) << e.path;
    }
}

TEST_F(ShelfAndSliderTest, AClickOnAShelfItemShowsItInTheBrowser) {
    mkdirs("docs/inner");
    auto v = openViewer("");
    KWShelfMatrix* shelf = v->shelfMatrix();
    shelf->cell(1)->setFileRep(doc->directoryForPath(path("docs/inner")));
    QTest::mouseClick(shelf, Qt::LeftButton, Qt::NoModifier, iconCentre(shelf, 1));
    // The click only queues the showing, so the test runs the event loop until the browser has
    // moved, for two seconds at most.
    EXPECT_TRUE(kwtest::runUntil([&]() { return current(v) == "inner"; }, 2)) << current(v);
    EXPECT_EQ(v->currentCol(), columnOf("docs/inner"));
    EXPECT_TRUE(v->isColumnVisible(v->currentCol()));
    EXPECT_FALSE(shelf->selectedCell()) << "the shelf's selection is cleared once shown";
}

// A double click opens the item with the desktop's program and does nothing else: the
// shelf's first click, queued to show the item in the browser, is called off.
TEST_F(ShelfAndSliderTest, ADoubleClickOpensTheItemAndShowsNothingElse) {
    const std::string opened = path("opened");
    const std::string opener = tmp.file("opener.sh");
    // The script appends its first argument and a newline to the `opened` file. Appending rather
    // than overwriting makes a second launch visible as an extra line.
    kwtest::writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
    ::chmod(opener.c_str(), 0755);
    setDefault("KWDefaultOpenApp", opener);
    mkdirs("docs");
    file("docs/notes.txt");
    file("todo.txt");
    auto v = viewerWith("todo.txt");
    KWShelfMatrix* shelf = v->shelfMatrix();
    KWFileRepPtr docs = doc->directoryForPath(path("docs"));
    docs->validateNow(false);
    ASSERT_TRUE(docs->fileWithName("notes.txt"));
    shelf->cell(1)->setFileRep(docs->fileWithName("notes.txt"));
    struct Case {
        const char* what;
        KWIconMatrix* matrix;
        int tag;
        std::string opens;
    } cases[] = {
        {"a file on the shelf", shelf, 1, path("docs/notes.txt")},
        {"the slider's current file", v->sliderMatrix(), lastSliderTag(v), path("todo.txt")},
    };
    // Everything the opener should have written so far. It grows with each case because the
    // script's file is never emptied: one line after the shelf, two after the slider.
    std::string log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log += c.opens + "\n";
        doubleClickAt(c.matrix, iconCentre(c.matrix, c.tag));
        // Ten seconds at most, since a separate process has to start and write its line.
        EXPECT_TRUE(kwtest::runUntil([&]() { return kwtest::readFile(opened) == log; }, 10)) << kwtest::readFile(opened);
        kwtest::spinFor(0.3);  // longer than a single click waits to show its item
        EXPECT_EQ(current(v), "todo.txt") << "the browser stays where it was";
        // Read again after the pause, so a second launch that comes late is caught too.
        EXPECT_EQ(kwtest::readFile(opened), log) << "opened once";
    }
    EXPECT_FALSE(shelf->selectedCell());
}

TEST_F(ShelfAndSliderTest, ACellShowsItsDirectoryLoadingAndFollowsWhatBecomesOfIt) {
    remoteDir("/home/me/inbox/deep");
    KWFileRepPtr inbox = remote->dir("/home/me/inbox");
    KWShelfMatrix shelf(80);
    shelf.setFileSystemRep(remote.get());
    shelf.cell(0)->setFileRep(inbox);
    auto drawn = [&]() {
        QImage image(shelf.cellSize(), QImage::Format_ARGB32);
        QPainter p(&image);
        shelf.cell(0)->draw(p);
        return image;
    };
    // Taken before the status changes and compared again at the end, which shows that a valid
    // status takes the animation off completely.
    const QImage still = drawn();
    inbox->setRepStatus(KWStatusLoading, false);
    // The step is set by hand, so the two pictures compared do not depend on a timer's pace.
    inbox->setAnimationState(0);
    const QImage step0 = drawn();
    inbox->setAnimationState(1);
    const QImage step1 = drawn();
    EXPECT_NE(still, step0) << "a loading directory wears the animation";
    EXPECT_NE(step0, step1) << "each step of it differs";
    inbox->setRepStatus(KWStatusValid, false);
    EXPECT_EQ(drawn(), still);

    // The path slider: a directory of the path that cannot be read any more becomes current.
    auto v = openRemote("/home/me/inbox/deep");
    // Slider tags and browser columns share one numbering. "deep" is the last, so its parent
    // "inbox" is one less, and the same number serves for repAt and currentCol.
    const int inboxColumn = lastSliderTag(v) - 1;
    ASSERT_EQ(nameOrNone(v->sliderMatrix()->repAt(inboxColumn)), "inbox");
    inbox->setRepStatus(KWStatusUnreadable, true);
    EXPECT_TRUE(kwtest::runUntil([&]() { return v->currentCol() == inboxColumn; }, 2)) << v->currentCol();
}

// ---- Renaming on the slider ----------------------------------------------------------------

class SliderRenameTest : public ShelfAndSliderTest {
protected:
    // Clicks the name of the slider's last cell and types `text` with `key` to end.
    void renameOnSlider(const std::shared_ptr<KWDisplayManager>& v, const std::string& text, int key = Qt::Key_Return) {
        // The ASSERTs here return from this helper only, not from the test that calls it, so the
        // caller goes on after such a failure.
        KWSliderMatrix* s = v->sliderMatrix();
        const int tag = lastSliderTag(v);
        // A click on a name starts editing only when its cell is already selected; otherwise it
        // just selects the cell.
        ASSERT_TRUE(s->cell(tag)->selected());
        QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, s->cell(tag)->textRect().center());
        ASSERT_TRUE(s->isEditing());
        // With everything selected, the first typed character replaces the old name, so `text` is
        // the complete new name and not an addition to it.
        EXPECT_EQ(s->editor()->selectedText(), s->editor()->text()) << "the whole name is selected";
        QTest::keyClicks(s->editor(), QString::fromStdString(text));
        QTest::keyClick(s->editor(), static_cast<Qt::Key>(key));
        kwtest::spinFor(0.05);
        EXPECT_FALSE(s->isEditing());
    }
};

TEST_F(SliderRenameTest, TheNewNameGoesToTheHostAndARefusalShowsTheOldOne) {
    remoteDir("/home/me", {"old.txt"});
    auto v = openRemote("/home/me");
    KWFileRepPtr old = remote->dir("/home/me")->fileWithName("old.txt");
    // Makes old.txt the slider's last cell, the one that renameOnSlider edits.
    v->loadRep(old);
    // An unchanged name and Escape must send nothing to the host, so their `asked` lists are
    // empty. The refused and the taken rename send the same request and differ only in the name
    // shown afterwards. "taken" has to stay last, because every case expects to start from
    // old.txt.
    struct Case {
        const char* what;
        std::string typed;
        int key;
        bool hostTakes;
        Names asked;
        std::string shown;
    } cases[] = {
        {"the same name", "old.txt", Qt::Key_Return, true, {}, "old.txt"},
        {"escape", "new.txt", Qt::Key_Escape, true, {}, "old.txt"},
        {"refused", "new.txt", Qt::Key_Return, false, {"rename /home/me/old.txt new.txt"}, "old.txt"},
        {"taken", "new.txt", Qt::Key_Return, true, {"rename /home/me/old.txt new.txt"}, "new.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake keeps adding to its list of requests, so it is emptied to leave only this
        // case's.
        remote->asked.clear();
        remote->makesOnTheHost = c.hostTakes;
        renameOnSlider(v, c.typed, c.key);
        kwtest::spinFor(0.1);
        EXPECT_EQ(remote->asked, c.asked);
        EXPECT_EQ(v->sliderMatrix()->cell(lastSliderTag(v))->displayName(), c.shown);
        EXPECT_FALSE(remote->isEditing());
    }
}

TEST_F(SliderRenameTest, ANameThatIsNoSingleNameIsRefusedWithAReason) {
    file("plain.txt");
    auto v = viewerWith("plain.txt");
    // Created before the rename, so that it is already waiting when the alert comes up.
    AlertAnswerer alert("OK");
    renameOnSlider(v, "../escaped.txt");
    EXPECT_TRUE(kwtest::runUntil([&]() { return alert.answered(); }, 3));
    EXPECT_NE(alert.text().find("cannot be a file name"), std::string::npos) << alert.text();
    EXPECT_TRUE(kw::pathExists(path("plain.txt")));
    // This path lies beside the test's directory, not in it; the file must not have been moved out
    // there.
    EXPECT_FALSE(kw::pathExists(path("../escaped.txt")));

    // A real rename on the disk, once the name is one.
    renameOnSlider(v, "renamed.txt");
    // The same cell is edited again, which also shows that the refusal left the slider usable.
    EXPECT_TRUE(kwtest::runUntil([&]() { return kw::pathExists(path("renamed.txt")); }));
    EXPECT_FALSE(kw::pathExists(path("plain.txt")));
}

TEST_F(SliderRenameTest, OnlyTheSelectedIconsNameIsEdited) {
    mkdirs("docs");
    auto v = viewerWith("docs");
    KWSliderMatrix* s = v->sliderMatrix();
    // The current item is in the last cell, so the one before it is its parent and is not
    // selected.
    const int parentTag = lastSliderTag(v) - 1;
    ASSERT_FALSE(s->cell(parentTag)->selected());
    QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, s->cell(parentTag)->textRect().center());
    EXPECT_FALSE(s->isEditing());
    EXPECT_EQ(v->currentCol(), parentTag) << "the click made that column current";
    EXPECT_TRUE(s->cell(parentTag)->selected());
}

// ---- Scrolling by whole columns ------------------------------------------------------------

TEST_F(ShelfAndSliderTest, TheScrollerSettlesOnTheNearestWholeColumn) {
    // The switch comes at half a column: with a width of 199, x = 99 still belongs to column 0 and
    // x = 100 to column 1; likewise 298 gives 1 and 299 gives 2. A negative x is held at column 0.
    struct Case {
        int x, w, first;
    } cases[] = {{0, 199, 0}, {99, 199, 0}, {100, 199, 1}, {298, 199, 1}, {299, 199, 2}, {597, 199, 3}, {-5, 199, 0}};
    for (const Case& c : cases) EXPECT_EQ(KWSliderScrollView::firstColumnFor(c.x, c.w), c.first) << c.x;

    mkdirs("one/two/three/four/five/six");
    auto v = openViewer("one/two/three/four/five/six");
    kwtest::spinFor(0.05);
    QScrollBar* bar = v->columnScroller();
    ASSERT_TRUE(bar);
    // The distance between two resting places of the scroller, one less than the column's width.
    const int w = v->columnWidth() - 1;
    // Leaves room for the drag to 2.7 columns and for settling on column 3 without being stopped
    // by the end of the bar.
    ASSERT_GT(bar->maximum(), 3 * w);
    // The user drags the thumb a column and a bit, then a column and most of another.
    struct Drag {
        double columns;
        int first;
    } drags[] = {{1.3, 1}, {2.7, 3}, {0.4, 0}};
    for (const Drag& d : drags) {
        SCOPED_TRACE(d.columns);
        // Pressing, moving and releasing the thumb in this order imitates a user's drag; the
        // settling is expected after the release.
        bar->setSliderDown(true);
        bar->setValue(static_cast<int>(d.columns * w));
        bar->setSliderDown(false);
        // Waits for the scrolling to end as well, since the right column may be the first visible
        // one before the movement is over.
        EXPECT_TRUE(kwtest::runUntil([&]() { return v->firstVisibleCol() == d.first && !v->sliderScroll()->isScrolling(); }, 2))
            << v->firstVisibleCol();
        // The end of the bar need not be a multiple of w, so resting at the maximum is accepted
        // too.
        EXPECT_TRUE(kwtest::runUntil([&]() { return bar->value() % w == 0 || bar->value() == bar->maximum(); }, 2))
            << bar->value();
    }
}

}  // namespace
}  // namespace kwuitest
