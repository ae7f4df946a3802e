// Alerts: the default button at the right, the alternate beside it, the other one apart at
// the left; Return gives the default, Escape the alternate.
#include "UiFixture.h"

#include <QCloseEvent>

namespace kwuitest {
namespace {

// Acts on the alert from within its own loop, once it is on screen.
class OnAlert {
public:
    // Polls at 20 ms for the first visible top-level QDialog and hands it to fn. An alert holds
    // its caller until it is answered, so this must be constructed before kw::runAlert is called;
    // the timer then ticks inside the alert's loop.
    explicit OnAlert(std::function<void(QDialog*)> fn) : fn_(std::move(fn)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this]() {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<QDialog*>(w);
                if (!d || !d->isVisible()) continue;
                // Stopped before fn_ runs, so that a tick during or after the action cannot act a
                // second time.
                timer_.stop();
                fired = true;
                fn_(d);
                return;
            }
        });
        timer_.start();
    }
    bool fired = false;

private:
    std::function<void(QDialog*)> fn_;
    QTimer timer_;
};

// Titles are compared whole and with case; nullptr when no button carries the title.
QPushButton* buttonTitled(QDialog* d, const std::string& title) {
    for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text().toStdString() == title) return b;
    return nullptr;
}

class AlertDialogTest : public ::testing::Test {
protected:
    void SetUp() override { kw::setAlertPresenter(std::make_shared<kwui::KWAlertDialog>()); }
    void TearDown() override { kw::setAlertPresenter(nullptr); }
};

TEST_F(AlertDialogTest, ButtonsStandDefaultRightAlternateBesideOtherApart) {
    Names leftToRight;
    std::string message;
    OnAlert look([&](QDialog* d) {
        QList<QPushButton*> found = d->findChildren<QPushButton*>();
        std::vector<QPushButton*> buttons(found.begin(), found.end());
        // findChildren gives the buttons in child order, which says nothing about the screen, so
        // they are put in order by their left edge.
        std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
        for (QPushButton* b : buttons) leftToRight.push_back(b->text().toStdString());
        for (QLabel* l : d->findChildren<QLabel*>())
            if (!l->text().isEmpty()) message = l->text().toStdString();
        QPushButton* other = buttonTitled(d, "Don't Save");
        QPushButton* alternate = buttonTitled(d, "Cancel");
        // The gap runs from the right edge of the other button to the left edge of the alternate:
        // one ending at x = 110 needs the alternate at 151 or further right.
        EXPECT_GT(alternate->x() - (other->x() + other->width()), 40) << "the other button stands apart";
        EXPECT_TRUE(buttonTitled(d, "Save")->isDefault());
        // The answer that ends the alert; without it runAlert below would go on waiting.
        buttonTitled(d, "Save")->click();
    });
    EXPECT_EQ(kw::runAlert("Alert", "Save the changes?", "Save", "Cancel", "Don't Save"), kw::AlertDefault);
    EXPECT_TRUE(look.fired);
    EXPECT_EQ(leftToRight, (Names{"Don't Save", "Cancel", "Save"}));
    EXPECT_EQ(message, "Save the changes?");
}

TEST_F(AlertDialogTest, KeysAndButtonsGiveTheirAnswers) {
    struct Case {
        std::string what;
        std::string defaultButton, alternate, other;
        std::function<void(QDialog*)> act;
        int answer;
    };
    // The key goes to the widget with the focus, as a real one would, or to the dialog itself when
    // nothing in it has the focus.
    auto key = [](int k) {
        return [k](QDialog* d) {
            QWidget* to = d->focusWidget() ? d->focusWidget() : d;
            QTest::keyClick(to, static_cast<Qt::Key>(k));
        };
    };
    auto press = [](const std::string& title) { return [title](QDialog* d) { buttonTitled(d, title)->click(); }; };
    // Empty titles matter here: without an alternate, Escape falls back to the default answer, and
    // an empty default title gives a button called OK. Closing the window counts as the alternate.
    Case cases[] = {
        {"Return", "Close Connection", "Cancel", "", key(Qt::Key_Return), kw::AlertDefault},
        {"Enter", "Close Connection", "Cancel", "", key(Qt::Key_Enter), kw::AlertDefault},
        {"Escape", "Close Connection", "Cancel", "", key(Qt::Key_Escape), kw::AlertAlternate},
        {"Escape with one button", "OK", "", "", key(Qt::Key_Escape), kw::AlertDefault},
        {"Return after moving to the alternate",
         "Destroy",
         "Cancel",
         "",
         [](QDialog* d) {
             // In a QDialog a focused push button commonly takes over Return; here the default
             // button must keep it even with the focus on Cancel.
             buttonTitled(d, "Cancel")->setFocus();
             QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, Qt::Key_Return);
         },
         kw::AlertDefault},
        {"the other button", "Save", "Cancel", "Don't Save", press("Don't Save"), kw::AlertOther},
        {"the alternate button", "Save", "Cancel", "Don't Save", press("Cancel"), kw::AlertAlternate},
        {"closed", "Save", "Cancel", "", [](QDialog* d) { d->close(); }, kw::AlertAlternate},
        {"no title given", "", "", "", press("OK"), kw::AlertDefault},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new one for each case, since the timer of the last has stopped and its fired flag is
        // set.
        OnAlert act(k.act);
        EXPECT_EQ(kw::runAlert("Alert", "Really?", k.defaultButton, k.alternate, k.other), k.answer);
        EXPECT_TRUE(act.fired);
    }
}

}  // namespace
}  // namespace kwuitest
