// What a column lists: the sort orders and how long a column keeps one, a reload of a
// directory that changed on disk, and a shown path part of which went away.
#include "UiFixture.h"

#include <QWheelEvent>

#include <cstdlib>

namespace kwuitest {
namespace {

class BrowserColumnTest : public UiTest {};

TEST_F(BrowserColumnTest, SortTagsOrderARealColumn) {
    mkdirs("sorted/zeta");
    file("sorted/beta", 300, 30);
    file("sorted/.profile", 99, 50);
    file("sorted/Alpha", 5, 10);
    file("sorted/gamma", 200, 40);
    setAge("sorted/zeta", 1);
    auto v = openViewer("sorted");
    KWBrowserMatrix* col = column(v, columnOf("sorted"));
    ASSERT_EQ(current(v), "sorted");
    struct Case {
        int tag;
        Names order;
    } cases[] = {
        {2, {"beta", "gamma", ".profile", "Alpha", "zeta"}},  // files by size, then directories
        {1, {"zeta", "Alpha", "beta", "gamma", ".profile"}},  // newest first
        {0, {"Alpha", "beta", "gamma", "zeta", ".profile"}},  // dot names last, case ignored
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tag);
        v->sortSelectedDirectory(k.tag);
        EXPECT_EQ(titles(col), k.order);
        EXPECT_EQ(v->currentSortTag(), k.tag);
    }
}

// A column shows each name decoded in its connection's encoding, marks where it does not
// decode, and the type-ahead finds it by what is shown; the rep keeps the disk's bytes.
TEST_F(BrowserColumnTest, NamesAreShownInTheConnectionsEncoding) {
    mkdirs("shown");
    file("shown/caf\xE9");
    file("shown/a\x81");
    doc->setCharacterEncoding(12);  // CP1252: no character for 0x81
    auto v = openViewer("shown");
    KWBrowserMatrix* col = column(v, columnOf("shown"));
    ASSERT_EQ(titles(col), (Names{"a\x81", "caf\xE9"}));
    Names shown;
    for (int row = 0; row <= col->lastRow(); ++row)
        shown.push_back(col->model().data(col->model().index(row), Qt::DisplayRole).toString().toStdString());
    EXPECT_EQ(shown, (Names{"a\xEF\xBF\xBD", "caf\xC3\xA9"}));
    v->loadRepWithNameApprox("CAF\xC3\xA9");
    EXPECT_EQ(current(v), "caf\xE9");
}

TEST_F(BrowserColumnTest, EqualEntriesOfTheDateAndSizeOrdersStayInNameOrder) {
    mkdirs("ties");
    const time_t older = ::time(nullptr) - 30 * 60, newer = older + 25 * 60;
    auto fileAt = [this](const std::string& rel, size_t size, time_t when) {
        file(rel, size);
        setModified(rel, when);
    };
    Names names;
    for (int i = 19; i >= 0; --i) {
        std::string name = std::string("tie-") + static_cast<char>('a' + i);
        fileAt("ties/" + name, 7, older);
        names.insert(names.begin(), name);
    }
    fileAt("ties/big", 100, older);
    fileAt("ties/new", 1, newer);
    auto v = openViewer("ties");
    KWBrowserMatrix* col = column(v, columnOf("ties"));
    Names bySize{"big"}, byDate{"new", "big"};
    bySize.insert(bySize.end(), names.begin(), names.end());
    bySize.push_back("new");
    byDate.insert(byDate.end(), names.begin(), names.end());
    v->sortSelectedDirectory(2);
    EXPECT_EQ(titles(col), bySize);
    v->sortSelectedDirectory(1);
    EXPECT_EQ(titles(col), byDate);
    // The same after the directory changed and was read again.
    fileAt("ties/tie-zz", 7, older);
    doc->invalidateCaches();
    byDate.push_back("tie-zz");
    EXPECT_EQ(titles(col), byDate);
}

TEST_F(BrowserColumnTest, AColumnKeepsItsSortTagUntilItsDirectoryChanges) {
    mkdirs("sorted");
    file("sorted/a-small", 1);
    file("sorted/b-big", 100);
    mkdirs("other");
    file("other/a-small", 1);
    file("other/b-big", 100);
    const Names byName{"a-small", "b-big"}, bySize{"b-big", "a-small"};
    auto v = openViewer("");
    const int c = columnOf("");
    click(column(v, c), "sorted");
    KWBrowserMatrix* col = column(v, c + 1);
    ASSERT_EQ(titles(col), byName);
    v->sortSelectedDirectory(2);
    ASSERT_EQ(titles(col), bySize);

    // The same directory again, clicked or changed on disk and read again: the same order.
    click(column(v, c), "sorted");
    EXPECT_EQ(titles(col), bySize);
    file("sorted/c-middle", 50);
    doc->invalidateCaches();
    EXPECT_EQ(titles(col), (Names{"b-big", "c-middle", "a-small"}));
    click(col, "b-big");
    EXPECT_EQ(titles(col), (Names{"b-big", "c-middle", "a-small"}));

    // Another directory in the column starts from the default order.
    click(column(v, c), "other");
    EXPECT_EQ(titles(col), byName);
    click(column(v, c), "sorted");
    EXPECT_EQ(titles(col), (Names{"a-small", "b-big", "c-middle"}));

    setDefault("DefaultSortTag", "2");
    click(column(v, c), "other");
    EXPECT_EQ(titles(col), bySize);
}

// A directory long enough to scroll.
class LongColumnTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        mkdirs("many");
        for (int i = 0; i < 200; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%03d", i);
            file(std::string("many/") + name);
        }
    }
    static void wheel(KWBrowserMatrix* col, int notches) {
        QPoint at = col->viewport()->rect().center();
        QWheelEvent e(at, col->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(col->viewport(), &e);
    }
};

TEST_F(LongColumnTest, AReloadKeepsTheSelectionAndTheScrollPosition) {
    auto v = openViewer("");
    const int c = columnOf("");
    click(column(v, c), "many");
    KWBrowserMatrix* col = column(v, c + 1);
    ASSERT_EQ(col->lastRow(), 199);
    click(col, "f150");
    ASSERT_GT(col->verticalScrollBar()->value(), 0);

    struct Case {
        std::string what;
        int wheelNotches;  // the user scrolls before the directory changes on disk
        std::string added;
    } cases[] = {
        {"scrolled as the click left it", 0, "f150x"},
        {"scrolled away from the selection", -15, "a-first"},
        {"scrolled past it", 10, "zz-last"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        wheel(col, k.wheelNotches);
        int scrolled = col->verticalScrollBar()->value();
        file("many/" + k.added);
        doc->invalidateCaches();  // what the refresh timer does
        Names listed = titles(col);
        EXPECT_NE(std::find(listed.begin(), listed.end(), k.added), listed.end()) << "read again";
        EXPECT_EQ(selectedNames(col), Names{"f150"});
        EXPECT_EQ(current(v), "f150");
        EXPECT_EQ(col->verticalScrollBar()->value(), scrolled);
    }
}

TEST_F(LongColumnTest, AnEntryJumpedToIsScrolledIntoView) {
    auto v = openViewer("many");
    KWBrowserMatrix* col = column(v, columnOf("many"));
    ASSERT_EQ(col->lastRow(), 199);
    for (const char* name : {"f120", "f030", "f190", "f005", "f100", "f101", "f060"}) {
        SCOPED_TRACE(name);
        kwtest::spinFor(0.6);  // each name is a search of its own
        for (const char* ch = name; *ch; ++ch) {
            QString t(QChar::fromLatin1(*ch));
            sendKey(col, QEvent::KeyPress, QKeySequence(t.toUpper())[0].key(), false, t);
        }
        ASSERT_TRUE(kwtest::runUntil([&]() { return selectedNames(col) == Names{name}; }, 2));
        QRect row = col->visualRect(col->model().index(col->selectedRows().front()));
        EXPECT_TRUE(col->viewport()->rect().contains(row)) << row.top() << " of " << col->viewport()->height();
    }
}

class VanishedPathTest : public UiTest {};

TEST_F(VanishedPathTest, TheWalkEndsAtTheLastDirectoryThatStillHoldsTheNextElement) {
    auto keeper = openViewer("");  // so that closing a case's viewer keeps the document open
    struct Case {
        std::string removed;
        std::string endsAt;
    } cases[] = {
        {"a/b/c", "a/b"},
        {"a/b", "a"},
        {"a/b/c/d", "a/b/c"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.removed);
        mkdirs("a/b/c/d");
        for (const char* d : {"a", "a/b", "a/b/c", "a/b/c/d"}) file(std::string(d) + "/keep-" + kw::lastPathComponent(d, '/'));
        auto v = openViewer("a/b/c/d");
        ASSERT_EQ(current(v), "d");
        std::string cmd = "rm -rf '" + path(k.removed) + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        doc->invalidateCaches();  // what the refresh timer does
        std::string name = kw::lastPathComponent(k.endsAt, '/');
        const int c = columnOf(k.endsAt);
        EXPECT_EQ(current(v), name);
        EXPECT_EQ(v->currentCol(), c);
        EXPECT_EQ(titles(column(v, c)), Names{"keep-" + name});
        EXPECT_TRUE(selectedNames(column(v, c)).empty());
        EXPECT_TRUE(titles(column(v, c + 1)).empty());
        EXPECT_EQ(slider(v).back(), name);
        v->window()->close();
        kwtest::spinFor(0.02);
    }
}

}  // namespace
}  // namespace kwuitest
