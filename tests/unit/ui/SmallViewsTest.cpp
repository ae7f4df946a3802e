// The small views: a label that shrinks its font to fit, the date display and the digit
// key equivalents.
#include "ui/PXAdjFontTextField.h"
#include "ui/PXClockView.h"
#include "ui/PXKeyPanel.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPixmap>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using kwui::PXAdjFontTextField;

// Whether `text` shows on one line of `field` at `points` (words never wrap, nor are cut).
bool fitsOneLine(const PXAdjFontTextField& field, const QString& text, int points) {
    // Only the family is taken from the field; the size is the one asked about, so sizes the field
    // did not choose can be tried. Spaces at the ends do not count, and the margin is taken off on
    // both sides.
    QFont f(field.font().family());
    f.setPointSize(points);
    return QFontMetrics(f).horizontalAdvance(text.trimmed()) <= field.width() - 2 * field.margin();
}

class AdjFontTest : public ::testing::Test {
protected:
    PXAdjFontTextField field;
    void SetUp() override {
        // With 0 and 4 the field keeps to sizes from 8 to 12 points; the inspector's 4 and 8 below
        // give 12 to 24.
        field.setAttributes(0, 4, Qt::AlignLeft, 1);  // the process panel's progress line
        field.resize(260, 20);
    }
};

TEST_F(AdjFontTest, AOneLineTextShrinksStepByStepButNeverBelowEightPoints) {
    // Longer and longer texts, a character at a time: with spaces, and as one long word.
    for (const QString& unit : {QString("Copying part "), QString("copying_part_")}) {
        SCOPED_TRACE(unit.toStdString());
        std::set<int> visited;
        // Larger than any size the field may take, so the first comparison cannot fail.
        int previous = 64;
        const QString whole = unit.repeated(12);
        // Grows to 156 characters, twelve times the unit's 13. As the text only gets longer, the
        // size may stay or fall but never rise.
        for (int n = 1; n <= whole.size(); ++n) {
            QString text = whole.left(n);
            field.setStringValue(text);
            int size = field.currentPointSize();
            EXPECT_LE(size, previous) << text.toStdString();
            EXPECT_GE(size, 8);
            EXPECT_LE(size, 12);
            EXPECT_EQ(field.font().pointSize(), size);
            // Together the two checks fix the exact size: the text fits at the chosen size and
            // would not at one point more. At 8 it may be too long, since nothing smaller is
            // allowed; at 12 nothing larger is.
            if (size > 8) {
                EXPECT_TRUE(fitsOneLine(field, text, size)) << text.toStdString() << " at " << size;
            }
            if (size < 12) {
                EXPECT_FALSE(fitsOneLine(field, text, size + 1)) << text.toStdString();
            }
            visited.insert(size);
            previous = size;
        }
        // Every size has to occur, so the field may not jump, for instance, from 12 straight to 8.
        EXPECT_EQ(visited, (std::set<int>{8, 9, 10, 11, 12}));
        EXPECT_EQ(field.currentPointSize(), 8) << "the longest stays at the smallest size";
        // A short text after a long one is back at the largest size.
        field.setStringValue("Done...");
        EXPECT_EQ(field.currentPointSize(), 12);
    }
}

TEST_F(AdjFontTest, TheInspectorsNameFieldStaysBetweenItsSizes) {
    field.setAttributes(4, 8, Qt::AlignHCenter, 1);
    field.setStringValue("notes");
    EXPECT_EQ(field.currentPointSize(), 24);
    field.setStringValue(QString("a-rather-long-file-name-").repeated(6));
    EXPECT_EQ(field.currentPointSize(), 12);
    // An empty text takes the largest size, and the small size of the long name before it does not
    // linger.
    field.setStringValue("");
    EXPECT_EQ(field.currentPointSize(), 24);
}

TEST(ClockFace, TimesAndDates) {
    // Midnight and noon both show as 12 and differ only in `pm`: 0:05 is 12:05 without it, 12:30
    // is 12:30 with it. From 13:00 on, 12 is taken off, so 23:59 reads 11:59. Minutes keep their
    // leading zero. In 1899 only the year is left empty; weekday, month and day are still given.
    struct Case {
        QDate date;
        QTime time;
        int hour;
        bool pm;
        std::string minutes, weekday, month, year;
        int day;
    } cases[] = {
        {{2026, 1, 5}, {0, 5}, 12, false, "05", "MON", "JAN", "2026", 5},
        {{2026, 1, 5}, {12, 30}, 12, true, "30", "MON", "JAN", "2026", 5},
        {{2026, 1, 5}, {9, 7}, 9, false, "07", "MON", "JAN", "2026", 5},
        {{2026, 1, 5}, {13, 0}, 1, true, "00", "MON", "JAN", "2026", 5},
        {{2026, 1, 5}, {23, 59}, 11, true, "59", "MON", "JAN", "2026", 5},
        {{1998, 7, 14}, {11, 59}, 11, false, "59", "TUE", "JUL", "1998", 14},
        {{1998, 12, 31}, {1, 1}, 1, false, "01", "THU", "DEC", "1998", 31},
        {{1899, 6, 4}, {8, 0}, 8, false, "00", "SUN", "JUN", "", 4},  // the face has no such year
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.date.toString().toStdString() + " " + k.time.toString().toStdString());
        kwui::ClockFace f = kwui::clockFaceFor(QDateTime(k.date, k.time));
        EXPECT_TRUE(f.hasTime);
        EXPECT_EQ(f.hour12, k.hour);
        EXPECT_EQ(f.pm, k.pm);
        EXPECT_EQ(f.minutes, k.minutes);
        EXPECT_EQ(f.weekday, k.weekday);
        EXPECT_EQ(f.day, k.day);
        EXPECT_EQ(f.month, k.month);
        EXPECT_EQ(f.year, k.year);
    }
    // A default QDateTime is invalid; the face then reports no time and day 0.
    kwui::ClockFace none = kwui::clockFaceFor(QDateTime());
    EXPECT_FALSE(none.hasTime);
    EXPECT_EQ(none.day, 0);

    // The view draws both.
    kwui::PXClockView view;
    // The view is never shown, so it needs a size of its own before grab() can give a picture.
    view.resize(view.sizeHint());
    view.setValue(QDateTime(QDate(2026, 1, 5), QTime(0, 5)));
    EXPECT_FALSE(view.grab().isNull());
    view.setValue(QDateTime());
    EXPECT_FALSE(view.grab().isNull());
}

TEST(CommandView, OnlyOneAndTwoAskForTheInspector) {
    std::vector<int> asked;
    // The request is held by PXCommandView itself and refers to the local `asked`, so it has to be
    // cleared before this test returns.
    kwui::PXCommandView::setInspectorRequest([&](int screen) {
        asked.push_back(screen);
        return true;
    });
    struct Case {
        int key;
        bool handled;
    } cases[] = {{Qt::Key_1, true}, {Qt::Key_2, true}, {Qt::Key_3, false}, {Qt::Key_0, false}, {Qt::Key_A, false}};
    for (const auto& k : cases) {
        // For digits and capital letters Qt's key codes equal the character codes, so the key also
        // serves as the event's text.
        QKeyEvent e(QEvent::KeyPress, k.key, Qt::ControlModifier, QString(QChar(k.key)));
        EXPECT_EQ(kwui::PXCommandView::performKeyEquivalent(e), k.handled) << k.key;
    }
    // Key 1 asks for screen 0 and key 2 for screen 1; the other three keys asked for nothing.
    EXPECT_EQ(asked, (std::vector<int>{0, 1}));
    // Without an inspector to ask, nothing is handled.
    kwui::PXCommandView::setInspectorRequest({});
    QKeyEvent one(QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier, "1");
    EXPECT_FALSE(kwui::PXCommandView::performKeyEquivalent(one));
}

}  // namespace
