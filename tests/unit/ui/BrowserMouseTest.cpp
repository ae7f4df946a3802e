// Browsing with the mouse: clicks on the rows of the real columns list directories to the
// right, move the path slider along, build multiple selections, and double clicks open.
#include "UiFixture.h"

namespace kwuitest {
namespace {

class BrowserMouseTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        mkdirs("docs/inner");
        file("docs/a.txt");
        file("docs/b.txt");
        mkdirs("music");
        file("music/song.ogg");
        mkdirs("zeta");
        file("notes.txt", 10);
    }
};

TEST_F(BrowserMouseTest, AClickShowsTheEntryInTheNextColumnAndOnTheSlider) {
    auto v = openViewer("");
    const int c = columnOf("");
    ASSERT_EQ(titles(column(v, c)), (Names{"docs", "music", "notes.txt", "zeta"}));
    std::string top = kw::lastPathComponent(tmp.path(), '/');
    struct Case {
        int column;  // relative to the tree's column
        std::string name;
        Names next;  // what the column right of the click lists
        Names sliderTail;
    } cases[] = {
        {0, "docs", {"a.txt", "b.txt", "inner"}, {top, "docs"}},
        {1, "inner", {}, {top, "docs", "inner"}},
        {0, "music", {"song.ogg"}, {top, "music"}},  // the deeper columns go
        {1, "song.ogg", {}, {top, "music", "song.ogg"}},
        {0, "notes.txt", {}, {top, "notes.txt"}},
        {0, "zeta", {}, {top, "zeta"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        click(column(v, c + k.column), k.name);
        EXPECT_EQ(selectedNames(column(v, c + k.column)), Names{k.name});
        EXPECT_EQ(titles(column(v, c + k.column + 1)), k.next);
        EXPECT_TRUE(titles(column(v, c + k.column + 2)).empty());
        Names s = slider(v);
        ASSERT_GE(s.size(), k.sliderTail.size());
        EXPECT_EQ(Names(s.end() - static_cast<long>(k.sliderTail.size()), s.end()), k.sliderTail);
        EXPECT_EQ(s.size(), static_cast<size_t>(c + k.column + 2));
        EXPECT_EQ(current(v), k.name);
        EXPECT_EQ(v->currentCol(), c + k.column + 1);
    }
}

TEST_F(BrowserMouseTest, ShiftClicksMakeAMultipleSelectionWhoseColumnStaysEmpty) {
    auto v = openViewer("");
    const int c = columnOf("");
    KWBrowserMatrix* col = column(v, c);
    click(col, "docs");
    ASSERT_EQ(titles(column(v, c + 1)), (Names{"a.txt", "b.txt", "inner"}));

    click(col, "notes.txt", Qt::ShiftModifier);
    EXPECT_EQ(selectedNames(col), (Names{"docs", "notes.txt"}));
    ASSERT_TRUE(v->currentFileRep());
    EXPECT_TRUE(v->currentFileRep()->isMultiple());
    EXPECT_EQ(v->currentFileRep()->fileCount(), 2);
    EXPECT_TRUE(titles(column(v, c + 1)).empty());

    click(col, "zeta", Qt::ShiftModifier);
    EXPECT_EQ(selectedNames(col), (Names{"docs", "notes.txt", "zeta"}));
    EXPECT_EQ(v->currentFileRep()->fileCount(), 3);

    // A second Shift-click takes an entry away again; one left is a plain selection.
    click(col, "docs", Qt::ShiftModifier);
    click(col, "zeta", Qt::ShiftModifier);
    EXPECT_EQ(selectedNames(col), Names{"notes.txt"});
    EXPECT_EQ(current(v), "notes.txt");

    // A plain click starts afresh.
    click(col, "music");
    EXPECT_EQ(selectedNames(col), Names{"music"});
    EXPECT_EQ(titles(column(v, c + 1)), Names{"song.ogg"});
}

TEST_F(BrowserMouseTest, ADoubleClickOpensTheEntry) {
    // The program that opens documents is one of ours: it notes what it was given.
    std::string opened = path("opened");
    std::string opener = tmp.file("opener.sh");
    kwtest::writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
    ::chmod(opener.c_str(), 0755);
    setDefault("KWDefaultOpenApp", opener);

    auto v = openViewer("");
    KWBrowserMatrix* col = column(v, columnOf(""));
    doubleClick(col, "notes.txt");
    ASSERT_TRUE(kwtest::runUntil([&]() { return !kwtest::readFile(opened).empty(); }, 10));
    EXPECT_EQ(kwtest::readFile(opened), path("notes.txt") + "\n");
    EXPECT_EQ(current(v), "notes.txt");

    // A single click opens nothing.
    click(col, "music");
    click(column(v, columnOf("music")), "song.ogg");
    kwtest::spinFor(0.3);
    EXPECT_EQ(kwtest::readFile(opened), path("notes.txt") + "\n");
}

}  // namespace
}  // namespace kwuitest
