// The process panel window: a question of a background copy is answered in the panel while
// everything else goes on, closing the panel answers the harmless choice, and the abort
// button animates before the row leaves the list.
#include "UiFixture.h"

#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "model/KWOpCode.h"
#include "ui/KWProcessPanel.h"
#include "ui/PXAdjFontTextField.h"

#include <QCheckBox>
#include <QListWidget>
#include <QProgressBar>

#include <atomic>
#include <chrono>
#include <thread>

namespace kwuitest {
namespace {

// The real panel, noting what its widgets showed after each change.
class RecordingPanel : public KWProcessPanel {
public:
    // A snapshot of plain values, because the widgets keep changing and the animation can be
    // judged only afterwards.
    struct Seen {
        int rows;
        int killImage;
        // An icon's cache key stands for its picture, so two steps can be compared without looking
        // at pixels.
        qint64 killIcon;
        bool progressVisible;
        std::string progressLine;
        std::chrono::steady_clock::time_point at;
    };
    // The base class updates the widgets first, so that what is recorded is the result of this
    // state and not of the one before.
    void show(const KWProcessPanelState& s) override {
        KWProcessPanel::show(s);
        seen.push_back({list()->count(), s.killImage, killButton()->icon().cacheKey(), s.progressShown,
                        progressText()->text().toStdString(), std::chrono::steady_clock::now()});
    }
    std::vector<Seen> seen;
};

// Calls `fn` from the run loop once the panel asks: the question runs a loop of its own, so
// whatever the user does meanwhile happens from within it.
class OnQuestion {
public:
    // Polls every 20 ms. A timer is used because the question's nested loop still delivers timer
    // events, while code after the copy call might not be reached until the question is answered.
    OnQuestion(KWProcessPanel* panel, std::function<void()> fn) : panel_(panel), fn_(std::move(fn)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this]() {
            if (!panel_->questionPending()) return;
            // Stopped before the callback, which may run loops of its own, so that it is called
            // only once.
            timer_.stop();
            // Says that a question came up, not that the callback has finished.
            fired = true;
            fn_();
        });
        timer_.start();
    }
    bool fired = false;

private:
    KWProcessPanel* panel_;
    std::function<void()> fn_;
    QTimer timer_;
};

// Puts a recording panel in front of the shared process manager. "f.txt" exists in both "src" and
// "dst" with different texts, so copying it raises a question, and the text left in "dst" shows
// how it was answered.
class ProcessPanelWindowTest : public UiTest {
protected:
    std::unique_ptr<RecordingPanel> panel;

    void SetUp() override {
        UiTest::SetUp();
        // The manager is shared by all the tests in the process, so rows left by an earlier one
        // are dropped first.
        KWProcessPanelManager::shared().reset();
        panel = std::make_unique<RecordingPanel>();
        // The fixture owns the panel, so the shared pointer given to the manager has a deleter
        // that does nothing. Otherwise the panel would be deleted twice.
        KWProcessPanelManager::shared().setPresenter(std::shared_ptr<KWProcessPanelPresenter>(panel.get(), [](auto*) {}));
        mkdirs("src");
        mkdirs("dst");
        mkdirs("other/inside");
        kwtest::writeFile(path("src/f.txt"), "new");
        kwtest::writeFile(path("dst/f.txt"), "old");
        file("src/g.txt", 3);
    }
    // The order matters: the manager does not own the panel, so operations must end and the
    // presenter be taken away before the panel is destroyed.
    void TearDown() override {
        EXPECT_TRUE(waitForOperations());
        KWProcessPanelManager::shared().setPresenter(nullptr);
        KWProcessPanelManager::shared().reset();
        panel.reset();
        UiTest::TearDown();
    }
    static bool waitForOperations(double seconds = 20) {
        KWProcessPanelManager& pm = KWProcessPanelManager::shared();
        // An aborted operation moves from the rows to the aborted cells while its worker still
        // runs, so empty rows alone do not mean that the work is over.
        return kwtest::runUntil(
            [&]() { return pm.rows().empty() && pm.abortedCells().empty() && !KWThreadArgument::anyRunning(); }, seconds);
    }
    KWFileRepPtr entry(const std::string& rel) {
        KWFileRepPtr dir = doc->directoryForPath(*kw::stringByDeletingLastPathComponent(path(rel), '/'));
        // Reads the directory now, so that files the test has just written are found. A name that
        // is not there gives null, which copy() checks.
        dir->validateNow(false);
        return dir->fileWithName(kw::lastPathComponent(rel, '/'));
    }
    // Copies a file of the tree into a directory of it, in the background.
    void copy(const std::string& rel, const std::string& intoRel) {
        KWFileRepPtr source = entry(rel);
        ASSERT_TRUE(source) << rel;
        KWFileRepPtr target = doc->directoryForPath(path(intoRel));
        target->validateNow(false);
        // The operation is called on the destination directory and takes the source as its
        // argument.
        target->fileOp(14, source);
    }
    std::vector<std::string> shownButtons() const {
        std::vector<std::string> out;
        // isVisibleTo() tells whether a button would show if the panel did, so the result does not
        // depend on the panel being on screen.
        for (int i = 0; i < 4; ++i)
            if (panel->answerButton(i)->isVisibleTo(panel.get())) out.push_back(panel->answerButton(i)->text().toStdString());
        return out;
    }
};

// The callback runs inside the waiting question: it starts another copy, uses the viewer and only
// then answers. What it sees is stored in locals and mostly checked after everything has ended.
TEST_F(ProcessPanelWindowTest, AQuestionWaitsInThePanelWhileTheRestGoesOn) {
    auto v = openViewer("");
    const int c = columnOf("");
    std::string asked;
    std::vector<std::string> buttons;
    bool killHidden = false, otherCopyDone = false, clickListed = false;
    OnQuestion answer(panel.get(), [&]() {
        asked = panel->infoText()->text().toStdString();
        buttons = shownButtons();
        killHidden = !panel->killButton()->isVisibleTo(panel.get());
        // Another copy runs to its end, and the viewer answers clicks.
        copy("src/g.txt", "other");
        // Waits for the file's content rather than for all operations to end, which cannot happen
        // while the first copy is still waiting for its answer.
        otherCopyDone = kwtest::runUntil([&]() { return kwtest::readFile(path("other/g.txt")) == "xxx"; }, 10);
        click(column(v, c), "other");
        clickListed = titles(column(v, c + 1)) == Names{"g.txt", "inside"};
        EXPECT_TRUE(panel->questionPending()) << "the copy that asked still waits";
        // Nothing may be overwritten before the answer is given.
        EXPECT_EQ(kwtest::readFile(path("dst/f.txt")), "old");
        // The first button is Replace, as the list of labels checked below confirms, so
        // "dst/f.txt" must end up as "new".
        panel->answerButton(0)->click();
    });
    copy("src/f.txt", "dst");
    ASSERT_TRUE(kwtest::runUntil([&]() { return answer.fired; }, 10));
    ASSERT_TRUE(waitForOperations());
    EXPECT_EQ(asked, path("dst/f.txt") + " already exist");
    EXPECT_EQ(buttons, (std::vector<std::string>{"Replace", "Stop"}));
    EXPECT_TRUE(killHidden);
    EXPECT_TRUE(otherCopyDone);
    EXPECT_TRUE(clickListed);
    EXPECT_EQ(current(v), "other");
    EXPECT_EQ(kwtest::readFile(path("dst/f.txt")), "new");
    EXPECT_FALSE(panel->questionPending());
    EXPECT_EQ(panel->list()->count(), 0);
}

TEST_F(ProcessPanelWindowTest, ClosingThePanelAnswersTheChoiceThatChangesNothing) {
    // Closing gives no explicit answer, so the panel must supply one itself. The old text left in
    // "dst" shows that nothing was replaced.
    OnQuestion close(panel.get(), [&]() { panel->close(); });
    copy("src/f.txt", "dst");
    ASSERT_TRUE(kwtest::runUntil([&]() { return close.fired; }, 10));
    ASSERT_TRUE(waitForOperations());
    EXPECT_EQ(kwtest::readFile(path("dst/f.txt")), "old");
    EXPECT_EQ(kwtest::readFile(path("src/f.txt")), "new");

    // And the panel comes back for the next question.
    OnQuestion replace(panel.get(), [&]() {
        EXPECT_TRUE(panel->isVisible());
        panel->answerButton(0)->click();
    });
    // The conflict is still there because the first copy changed nothing. The earlier watcher
    // stopped its timer when it fired, so it does not close the panel again.
    copy("src/f.txt", "dst");
    ASSERT_TRUE(kwtest::runUntil([&]() { return replace.fired; }, 10));
    ASSERT_TRUE(waitForOperations());
    EXPECT_EQ(kwtest::readFile(path("dst/f.txt")), "new");
}

TEST_F(ProcessPanelWindowTest, TwoConflictingCopiesAreAnsweredInEitherOrder) {
    // Each copy asks from a loop of its own, the second one's inside the first one's; every
    // question keeps its own answer whichever the user takes first.
    struct Case {
        const char* what;
        std::vector<int> order;  // the rows answered, first to last
    } cases[] = {{"the first first", {0, 1}}, {"the second first", {1, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each round, since the round before replaced "dst/f.txt" and there would
        // be no old text left to tell the outcomes apart.
        kwtest::writeFile(path("dst/f.txt"), "old");
        kwtest::writeFile(path("src/h.txt"), "new h");
        kwtest::writeFile(path("dst/h.txt"), "old h");
        // The row of each copy and what it answers: the first replaces, the second stops.
        const std::string asked[] = {path("dst/f.txt") + " already exist", path("dst/h.txt") + " already exist"};
        // Indexed by row, not by the order of answering, so each file gets the same answer in both
        // rounds.
        const char* choice[] = {"Replace", "Stop"};
        std::vector<std::string> seen;
        size_t next = 0;
        int ticks = 0;
        bool secondStarted = false;
        // Plays the user: each tick looks at how many questions are pending and takes at most one
        // step, either starting the second copy or answering one row.
        QTimer user;
        user.setInterval(20);
        QObject::connect(&user, &QTimer::timeout, [&]() {
            KWProcessPanelManager& pm = KWProcessPanelManager::shared();
            if (++ticks > 500) {  // bounded: ten seconds
                user.stop();
                ADD_FAILURE() << "the questions were not all answered";
                return;
            }
            // The second copy starts only once the first one is asking, which fixes the rows: 0
            // for "f.txt" and 1 for "h.txt".
            if (!secondStarted && pm.pendingQuestions() == 1) {
                secondStarted = true;
                // From within the first question's loop (a timer of its own: this one does
                // not fire inside its own call).
                QTimer::singleShot(0, [&]() { copy("src/h.txt", "dst"); });
                return;
            }
            // With nothing answered yet, both questions must be pending; after one answer, one is
            // enough. The second condition keeps the index within the order.
            if (pm.pendingQuestions() < 2 - static_cast<int>(next) || next >= c.order.size()) return;
            // With the order {1, 0}, row 1 is stopped first and row 0 replaced next. With {0, 1},
            // this relies on "h.txt" still being row 1 after row 0 has been answered.
            int row = c.order[next++];
            // Selecting the row brings its question into the panel, so the text and buttons must
            // be read after this.
            panel->list()->setCurrentRow(row);
            seen.push_back(panel->infoText()->text().toStdString());
            for (int i = 0; i < 4; ++i)
                if (panel->answerButton(i)->isVisibleTo(panel.get()) && panel->answerButton(i)->text() == choice[row])
                    panel->answerButton(i)->click();
            // The wait below ends when this timer is no longer active.
            if (next == c.order.size()) user.stop();
        });
        user.start();
        QTimer::singleShot(0, [&]() { copy("src/f.txt", "dst"); });
        // Longer than the ten seconds the timer allows itself, so a stuck question is reported by
        // the timer's own message first.
        ASSERT_TRUE(kwtest::runUntil([&]() { return !user.isActive(); }, 15));
        ASSERT_TRUE(waitForOperations());
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], asked[c.order[0]]);
        EXPECT_EQ(seen[1], asked[c.order[1]]);
        EXPECT_EQ(kwtest::readFile(path("dst/f.txt")), "new");
        EXPECT_EQ(kwtest::readFile(path("dst/h.txt")), "old h");
        EXPECT_FALSE(panel->questionPending());
    }
}

// A worker that reports progress until it is aborted.
class LongWork : public KWOperationObject {
public:
    // Runs on a worker thread while the test reads and sets the fields, which is why they are
    // atomic. The 20-second limit ends the thread even if no abort arrives.
    int executeThreadCommand(const std::string&, int, KWData&) override {
        auto start = std::chrono::steady_clock::now();
        while (!aborted && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 1;
    }
    KWProgress progress() const override {
        KWProgress p;
        p.messageIndex = 6;  // copying, with a share done
        p.percent = percent;
        // 4096 / 1024 = 4, which the panel shows as "4.0 KiB, 4,096 bytes".
        p.total = 4096;
        p.text = "big.iso";
        return p;
    }
    // Aborting from the panel reaches the worker through this call; the flag ends its loop within
    // about 5 ms.
    void deallocateHandle() override { aborted = true; }
    void reallyDeallocateHandle() override {}
    std::atomic<bool> aborted{false};
    std::atomic<int> percent{40};
};

class Starter : public KWOpTarget {
public:
    // Takes the finished operation's row out of the list. Without this, a wait for empty rows
    // could not succeed after a normal end.
    void operationFinished(const std::string& key, const KWData&, int) override {
        KWProcessPanelManager::shared().removeProcessCellWithKey(key);
    }
    std::string fullPath() const override { return "/big.iso"; }
    std::string description() const override { return "big.iso"; }
    KWFileSystemRep* owningDocument() const override { return nullptr; }
};

// A copy that runs until it is aborted, shown in the panel.
std::shared_ptr<LongWork> startLongWork() {
    auto key = KWProcessPanelManager::shared().addOp(14, nullptr, std::make_shared<Starter>(), KWOpInfo{}, true, true);
    EXPECT_TRUE(key);
    if (!key) return nullptr;
    auto work = std::make_shared<LongWork>();
    // The worker is attached to its cell before its thread starts, so the progress update below
    // has something to ask.
    KWProcessPanelManager::shared().processCellWithKey(*key)->setOpObject(work);
    KWThreadArgument::newThreadForOp(14, work, *key);
    // Shows the first figures at once, so that tests can read the panel right after this function
    // returns.
    KWProcessPanelManager::shared().updateProgress();
    return work;
}

TEST_F(ProcessPanelWindowTest, AbortAnimatesThenTheRowLeaves) {
    auto work = startLongWork();
    ASSERT_TRUE(work);
    ASSERT_EQ(panel->list()->count(), 1);
    EXPECT_TRUE(panel->killButton()->isVisibleTo(panel.get()));
    EXPECT_TRUE(panel->progressBar()->isVisibleTo(panel.get()));
    EXPECT_EQ(panel->progressBar()->value(), 40);
    EXPECT_EQ(panel->progressText()->text().toStdString(), "Copying big.iso (4.0 KiB, 4,096 bytes)");

    // Only states recorded after the click count as part of the animation.
    size_t from = panel->seen.size();
    panel->killButton()->click();
    ASSERT_TRUE(kwtest::runUntil([&]() { return panel->list()->count() == 0; }, 5));
    EXPECT_TRUE(work->aborted);

    std::vector<RecordingPanel::Seen> steps;
    bool abortedLine = false;
    for (size_t i = from; i < panel->seen.size(); ++i) {
        const auto& s = panel->seen[i];
        // Keeps one entry for each picture while the row is still listed. States showing 2, 2, 3,
        // 4, for example, give three steps.
        if (s.rows == 1 && s.killImage > 1 && (steps.empty() || steps.back().killImage != s.killImage)) steps.push_back(s);
        if (s.progressLine == "ABORTED, please wait...") abortedLine = true;
    }
    ASSERT_EQ(steps.size(), 3u);
    for (size_t i = 0; i < steps.size(); ++i) {
        // The steps must be pictures 2, 3 and 4, in that order and with none left out.
        EXPECT_EQ(steps[i].killImage, static_cast<int>(i) + 2);
        if (i > 0) {
            EXPECT_NE(steps[i].killIcon, steps[i - 1].killIcon) << "a new picture each step";
            // The steps must be at least 50 ms apart, or the animation would be over before anyone
            // could see it.
            EXPECT_GE(std::chrono::duration<double>(steps[i].at - steps[i - 1].at).count(), 0.05);
        }
    }
    EXPECT_TRUE(abortedLine);
    // The row can be gone while the worker thread is still finishing its last sleep.
    ASSERT_TRUE(waitForOperations());
}

TEST_F(ProcessPanelWindowTest, AWorkerThatMeasuresNoRateGetsTheOneItsProgressShows) {
    auto work = startLongWork();
    ASSERT_TRUE(work);
    EXPECT_EQ(panel->progressText()->text().toStdString(), "Copying big.iso (4.0 KiB, 4,096 bytes)") << "no rate yet";
    // A rate needs two progress values with some time between them. Here the share goes from 40 to
    // 60 percent of 4,096 bytes, about 819 bytes, in roughly 0.2 seconds.
    kwtest::spinFor(0.2);
    work->percent = 60;
    KWProcessPanelManager::shared().updateProgress();
    std::string line = panel->progressText()->text().toStdString();
    // The exact rate and time left depend on timing, so only the shape of the line is checked: the
    // fixed start, a "/s, " and " left" at the end.
    EXPECT_EQ(line.rfind("Copying big.iso (4.0 KiB, 4,096 bytes), ", 0), 0u) << line;
    EXPECT_NE(line.find("/s, "), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 5), " left") << line;
    panel->killButton()->click();
    ASSERT_TRUE(kwtest::runUntil([&]() { return panel->list()->count() == 0; }, 5));
}

// A worker that goes on after an abort, until it is let go.
class DeafWork : public KWOperationObject {
public:
    int executeThreadCommand(const std::string&, int, KWData&) override {
        // Looks at its own release flag and nothing else. 2000 rounds of 5 ms bound it to about
        // ten seconds if the test never lets it go.
        for (int i = 0; i < 2000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 4;
    }
    KWProgress progress() const override { return {}; }
    // Does nothing on purpose: the abort request arrives here and has no effect on the loop.
    void deallocateHandle() override {}
    void reallyDeallocateHandle() override {}
    std::atomic<bool> release{false};
};

// The viewer's message line follows the operation, not its thread: it must clear at the abort even
// though the worker is still busy.
TEST_F(ProcessPanelWindowTest, AnAbortedOperationLeavesTheMessageLineAtOnce) {
    auto v = openViewer("dst");
    KWFileRepPtr dst = doc->directoryForPath(path("dst"));
    // Only registers the operation; the worker started below does no checking at all, so the
    // message can come only from the kind of operation.
    auto key = dst->startOperation(KWOpDownloadPlan, dst, KWOpInfo{}, true, true);
    ASSERT_TRUE(key);
    auto work = std::make_shared<DeafWork>();
    KWProcessPanelManager::shared().processCellWithKey(*key)->setOpObject(work);
    KWThreadArgument::newThreadForOp(KWOpDownloadPlan, work, *key);
    EXPECT_EQ(v->messageText()->text().toStdString(), "Checking Source Files...");
    KWProcessPanelManager::shared().killButtonHit();
    // Still running, but no longer checking anything.
    EXPECT_EQ(v->messageText()->text().toStdString(), "");
    // Shows that the worker had not ended when the line was cleared: its cell is kept among the
    // aborted ones.
    EXPECT_EQ(KWProcessPanelManager::shared().abortedCells().size(), 1u);
    // Lets the thread return now; otherwise the wait below would last until the worker's own
    // limit.
    work->release = true;
    ASSERT_TRUE(waitForOperations());
    // The late end of the worker must not bring the old message back.
    EXPECT_EQ(v->messageText()->text().toStdString(), "");
}

}  // namespace
}  // namespace kwuitest
