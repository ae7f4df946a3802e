// File > Quit with a remote connection open: one question, in the program's own loop, however
// the windows go after it.
#include "FakeRemote.h"
#include "UiFixture.h"

#include "ui/PXAppController.h"

#include <QAction>

namespace kwuitest {
namespace {

// The loop's status when the program was still running a moment after the question.
constexpr int kStillRunning = 99;

// Status is what the event loop returns: 0 when quitting ended it, kStillRunning when the program
// was still up a second later, as after a cancel.
struct QuitCase {
    const char* what;
    bool localViewer;
    int answer;
    int status;
};
void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.what; }

class QuitTest : public UiTest, public ::testing::WithParamInterface<QuitCase> {
protected:
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    std::shared_ptr<FakeRemote> remote;

    void SetUp() override {
        UiTest::SetUp();
        // The scripted presenter answers with its fallback, so the question never waits for a
        // user.
        kw::setAlertPresenter(alerts);
        PXAppController::shared().setUp();
        PXAppController::shared().quitWithLastViewer();
    }
    // The controller is shared by the whole process, so its hold on lastWindowClosed is cut first;
    // otherwise the windows closed below could start another quit.
    void TearDown() override {
        QObject::disconnect(qApp, &QGuiApplication::lastWindowClosed, &PXAppController::shared(), nullptr);
        if (remote) remote->closeConnection();
        deleteClosedWindows();
        remote.reset();
        UiTest::TearDown();
    }
    // Both timers are queued before exec(), which blocks. The first triggers Quit from inside the
    // loop; the second ends the loop with 99 if the answer kept the program running.
    static int chooseQuit() {
        QTimer::singleShot(0, []() { PXAppController::shared().action("quit")->trigger(); });
        QTimer::singleShot(1000, []() { QApplication::exit(kStillRunning); });
        return QApplication::exec();
    }
};

TEST_P(QuitTest, AsksOnceAboutTheOpenConnections) {
    const QuitCase& c = GetParam();
    alerts->setFallback(c.answer);
    openFakeRemoteViewer(remote, "/pub");
    KWAppController::shared().docArray().push_back(remote);
    if (c.localViewer) openViewer("");

    EXPECT_EQ(chooseQuit(), c.status);
    auto shown = alerts->shown();
    // An assertion, since shown[0] is read next and must exist.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].message.find("Are you sure you want to quit Kelpwire ?"), std::string::npos);
    EXPECT_NE(shown[0].message.find("Host:  zephyr"), std::string::npos) << shown[0].message;
    EXPECT_EQ(remote->isClosing(), c.answer == kw::AlertDefault);
}

// The text in `what` becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Answers, QuitTest,
                         ::testing::Values(QuitCase{"RemoteViewerOnlyQuit", false, kw::AlertDefault, 0},
                                           QuitCase{"RemoteAndLocalViewersQuit", true, kw::AlertDefault, 0},
                                           QuitCase{"RemoteViewerOnlyCancel", false, kw::AlertAlternate, kStillRunning}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace kwuitest
