// Browsing with the keyboard: arrow keys walk the columns (a held key only moves the
// selection), letters typed close together jump to a name, Return opens on request.
#include "UiFixture.h"

#include "platform/RunLoop.h"

#include <QAbstractItemModel>

namespace kwuitest {
namespace {

class BrowserKeyboardTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        for (const char* d : {"a-dir", "b-dir", "c-dir"}) {
            mkdirs(d);
            file(std::string(d) + "/in-" + d);
        }
        mkdirs("d-dir");  // empty
        file("e.txt");
    }

    // The directories a column listed, in order, without repeats in a row (the directories
    // here are not empty, so an empty column is no listing).
    static std::shared_ptr<Names> watchLoads(KWBrowserMatrix* col) {
        auto loads = std::make_shared<Names>();
        QObject::connect(&col->model(), &QAbstractItemModel::modelReset, col, [col, loads]() {
            if (col->model().rowCount() == 0) return;
            std::string name = nameOrNone(col->directoryRep());
            if (loads->empty() || loads->back() != name) loads->push_back(name);
        });
        return loads;
    }
};

TEST_F(BrowserKeyboardTest, AHeldArrowMovesTheSelectionAndLoadsOnRelease) {
    auto v = openViewer("");
    const int c = columnOf("");
    KWBrowserMatrix* col = column(v, c);
    click(col, "a-dir");
    ASSERT_EQ(titles(column(v, c + 1)), Names{"in-a-dir"});
    auto loads = watchLoads(column(v, c + 1));

    holdKey(col, Qt::Key_Down, 1);
    EXPECT_EQ(selectedNames(col), Names{"c-dir"});
    EXPECT_EQ(current(v), "a-dir") << "nothing loads while the key is down";
    EXPECT_TRUE(loads->empty());
    releaseKey(col, Qt::Key_Down);
    EXPECT_EQ(current(v), "c-dir");
    EXPECT_EQ(titles(column(v, c + 1)), Names{"in-c-dir"});
    EXPECT_EQ(*loads, Names{"c-dir"}) << "only the entry the key stopped at was listed";

    // Held down to the end of the list, the last entry loads at once, and only once.
    loads->clear();
    holdKey(col, Qt::Key_Down, 6);
    EXPECT_EQ(selectedNames(col), Names{"e.txt"});
    EXPECT_EQ(current(v), "e.txt");
    EXPECT_TRUE(titles(column(v, c + 1)).empty());
    releaseKey(col, Qt::Key_Down);
    EXPECT_EQ(current(v), "e.txt");

    // And up to the top the same way.
    holdKey(col, Qt::Key_Up, 8);
    EXPECT_EQ(current(v), "a-dir");
    EXPECT_EQ(titles(column(v, c + 1)), Names{"in-a-dir"});
    releaseKey(col, Qt::Key_Up);
    EXPECT_EQ(selectedNames(col), Names{"a-dir"});

    // A single tap is a press and a release: one step, loaded.
    tapKey(col, Qt::Key_Down);
    EXPECT_EQ(current(v), "b-dir");
    EXPECT_EQ(titles(column(v, c + 1)), Names{"in-b-dir"});
}

TEST_F(BrowserKeyboardTest, LeftAndRightWalkAlongThePath) {
    auto v = openViewer("");
    const int c = columnOf("");
    KWBrowserMatrix* col = column(v, c);
    click(col, "b-dir");
    ASSERT_EQ(v->currentCol(), c + 1);

    tapKey(col, Qt::Key_Right);  // into b-dir: its first entry
    EXPECT_EQ(current(v), "in-b-dir");
    EXPECT_EQ(v->currentCol(), c + 2);
    EXPECT_EQ(selectedNames(column(v, c + 1)), Names{"in-b-dir"});

    tapKey(column(v, c + 1), Qt::Key_Left);
    EXPECT_EQ(current(v), "b-dir");
    EXPECT_EQ(v->currentCol(), c + 1);
    tapKey(column(v, c + 1), Qt::Key_Left);
    EXPECT_EQ(v->currentCol(), c);
    EXPECT_EQ(current(v), kw::lastPathComponent(tmp.path(), '/'));
    EXPECT_TRUE(selectedNames(col).empty());
    EXPECT_TRUE(titles(column(v, c + 1)).empty());

    tapKey(col, Qt::Key_Right);  // back in: the first entry of the tree
    EXPECT_EQ(current(v), "a-dir");
    EXPECT_EQ(selectedNames(col), Names{"a-dir"});
}

TEST_F(BrowserKeyboardTest, ArrowsAtTheEndsDoNothing) {
    auto v = openViewer("");
    const int c = columnOf("");
    click(column(v, c), "d-dir");  // an empty directory
    ASSERT_EQ(current(v), "d-dir");
    tapKey(column(v, c), Qt::Key_Right);
    EXPECT_EQ(current(v), "d-dir");
    EXPECT_EQ(v->currentCol(), c + 1);
    EXPECT_EQ(selectedNames(column(v, c)), Names{"d-dir"});

    // The root of the disks in column 0 has nothing to its left.
    auto root = KWDisplayManager::getNewViewerRootedAt(nullptr, doc.get(), nullptr, 1, doc->rootRep());
    ASSERT_TRUE(root);
    ASSERT_EQ(root->currentCol(), 0);
    KWFileRepPtr before = root->currentFileRep();
    tapKey(column(root, 0), Qt::Key_Left);
    EXPECT_EQ(root->currentCol(), 0);
    EXPECT_EQ(root->currentFileRep(), before);
}

TEST_F(BrowserKeyboardTest, ReturnOpensOnlyWhenAskedTo) {
    std::string opened = path("opened");
    std::string opener = path("opener.sh");
    kwtest::writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
    ::chmod(opener.c_str(), 0755);
    setDefault("KWDefaultOpenApp", opener);

    auto v = openViewer("");
    KWBrowserMatrix* col = column(v, columnOf(""));
    click(col, "e.txt");
    setDefault("KWReturnOpensFiles", "NO");
    tapKey(col, Qt::Key_Return);
    kwtest::spinFor(0.3);
    EXPECT_EQ(kwtest::readFile(opened), "");
    EXPECT_EQ(current(v), "e.txt");

    setDefault("KWReturnOpensFiles", "YES");
    tapKey(col, Qt::Key_Return);
    ASSERT_TRUE(kwtest::runUntil([&]() { return !kwtest::readFile(opened).empty(); }, 10));
    EXPECT_EQ(kwtest::readFile(opened), path("e.txt") + "\n");
}

class TypeAheadTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        for (const char* f : {"aardvark", "ABC-notes", "abz", "b-file", "Ba-dir", "zulu"}) file(f);
    }
    static void type(QWidget* w, const std::string& text) {
        for (char ch : text) {
            QString t(QChar::fromLatin1(ch));
            sendKey(w, QEvent::KeyPress, QKeySequence(t.toUpper())[0].key(), false, t);
            sendKey(w, QEvent::KeyRelease, QKeySequence(t.toUpper())[0].key(), false, t);
        }
    }
};

TEST_F(TypeAheadTest, LettersTypedCloseTogetherAreOneSearch) {
    auto v = openViewer("");
    KWBrowserMatrix* col = column(v, columnOf(""));
    struct Case {
        double pauseBefore;
        std::string typed;
        std::string selected;
    } cases[] = {
        {0, "ab", "ABC-notes"},     // case ignored, first in list order
        {0.6, "b", "b-file"},       // after a pause: "b" alone
        {0, "a", "Ba-dir"},         // soon after: "ba"
        {0.6, "q", "Ba-dir"},       // no match: the selection stays
        {0.6, "zu", "zulu"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        if (k.pauseBefore > 0) kwtest::spinFor(k.pauseBefore);
        type(col, k.typed);
        // The search runs a moment after the last key.
        EXPECT_TRUE(kwtest::runUntil([&]() { return !kw::hasPendingPerform(col, "callSearch", nullptr); }, 2));
        EXPECT_EQ(selectedNames(col), Names{k.selected});
        EXPECT_EQ(current(v), k.selected);
    }
}

}  // namespace
}  // namespace kwuitest
