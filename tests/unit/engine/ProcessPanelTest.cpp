// The process panel: one row per running operation, its title, the questions workers ask
// through it, and aborting.
#include "EngineTest.h"

#include "platform/RunLoop.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace kwtest {
namespace {

// Work that runs a given body on the worker; an abort sets its flag.
class Work : public KWOperationObject {
public:
    // The body gets the Work itself, so it can watch the aborted flag. Its return value reaches
    // the starter as the return code, and what it writes to the KWData as the data.
    explicit Work(std::function<int(Work&, KWData&)> body) : body_(std::move(body)) {}
    int executeThreadCommand(const std::string&, int, KWData& out) override { return body_(*this, out); }
    KWProgress progress() const override { return {}; }
    // Only raises a flag and stops nothing by itself, so a body that should end on an abort has to
    // poll it. The flag is atomic because the abort and the body run on different threads.
    void deallocateHandle() override { aborted = true; }
    // Counted rather than flagged, so a test can tell one forced release from two or none.
    void reallyDeallocateHandle() override { ++forcedReleases; }
    std::atomic<bool> aborted{false};
    std::atomic<int> forcedReleases{0};

private:
    std::function<int(Work&, KWData&)> body_;
};

// The starter of an operation: it records the result and takes the row away.
class Starter : public KWOpTarget {
public:
    // No lock guards this list, so it relies on operationFinished arriving on the same thread as
    // the tests that read it.
    std::vector<std::pair<KWData, int>> got;
    void operationFinished(const std::string& key, const KWData& data, int retCode) override {
        got.emplace_back(data, retCode);
        // The row stays until somebody removes it, and while it stays the same operation is
        // refused. Tests that wait for the rows to empty depend on this call.
        KWProcessPanelManager::shared().removeProcessCellWithKey(key);
    }
    std::string fullPath() const override { return "/starter"; }
    std::string description() const override { return "starter"; }
    // With no owning document there is no host to name, which is why titles for this starter begin
    // with a bare colon, as in "Sizing :/starter".
    KWFileSystemRep* owningDocument() const override { return nullptr; }
};

// Work whose progress the test sets, and which ends when told to.
class ProgressWork : public KWOperationObject {
public:
    int executeThreadCommand(const std::string&, int, KWData&) override {
        while (!finish) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return 1;
    }
    KWProgress progress() const override {
        // The worker's progress is read and reported from different places while the operation
        // runs. The lock keeps the percent and the file name of one report together.
        std::lock_guard lock(mutex_);
        return progress_;
    }
    void report(int percent) {
        std::lock_guard lock(mutex_);
        progress_ = KWProgress{6, 1000, percent, "big.iso"};
    }
    void deallocateHandle() override { finish = true; }
    void reallyDeallocateHandle() override {}
    std::atomic<bool> finish{false};

private:
    mutable std::mutex mutex_;
    KWProgress progress_;
};

// A window: it shows the questions with their rows and answers them later, through the
// manager, as the user picks them.
class WindowPresenter : public KWProcessPanelPresenter {
public:
    void show(const KWProcessPanelState& state) override { last = state; }
    // Tells the manager that show() returns without an answer. A question then stays pending until
    // buttonClicked, or until the connection behind its row closes.
    bool answersLater() const override { return true; }
    KWProcessPanelState last;
};

class ProcessPanelTest : public EngineTest {
protected:
    std::shared_ptr<TestRemoteDocument> remote = std::make_shared<TestRemoteDocument>("alpha");
    std::shared_ptr<TestLocalDocument> local = std::make_shared<TestLocalDocument>();

    // The base comes first, since it resets the manager and installs the shared controller. The
    // directory is made before the tree is set up, and the tests then look it up by path.
    void SetUp() override {
        EngineTest::SetUp();
        remote->host.mkdir("/home/me/d");
        remote->setUpTree();
    }

    // Starts an operation the way the engine does: a row for the key, the work attached to that
    // row, then the thread. The starter is passed as the target, with no source, so two starters
    // can run the same op code side by side. The key comes back for later calls to the manager.
    std::string startWork(const std::shared_ptr<Starter>& starter, std::function<int(Work&, KWData&)> body,
                          std::shared_ptr<Work>* work = nullptr, int op = 11, bool kill = false, bool progress = false) {
        auto key = manager().addOp(op, nullptr, starter, KWOpInfo{}, kill, progress);
        EXPECT_TRUE(key);
        auto w = std::make_shared<Work>(std::move(body));
        if (work) *work = w;
        // Attached before the thread starts, so that an abort arriving early already finds the
        // work through its row.
        manager().processCellWithKey(*key)->setOpObject(w);
        KWThreadArgument::newThreadForOp(op, w, *key);
        return *key;
    }
};

// The brief form uses the last part of a path and the full form all of it, so "/home/me/d" becomes
// "d". A local item has no host name in front of the colon. Which of source and target is named
// depends on the op code: 45 and 47 name only the target, 40 and 42 both, 39 and 48 neither.
TEST_F(ProcessPanelTest, RowTitles) {
    auto dir = remote->directoryForPath("/home/me/d");
    auto file = remote->newFileRep(KWTypeFile, "f");
    dir->addFileRep(file);
    file->setParent(dir.get());
    auto localDir = local->directoryForPath("/tmp/x");
    struct Case {
        int op;
        std::shared_ptr<KWOpTarget> src, target;
        std::string brief, full;
    } cases[] = {
        {3, dir, dir, "Loading Directory alpha:d", "Loading Directory alpha:/home/me/d"},
        {16, nullptr, nullptr, "Deleting :", "Deleting :"},
        {7, nullptr, dir, "Loading Filesystem Info alpha", "Loading Filesystem Info alpha"},
        {9, remote->rootRep(), nullptr, "Loading Filesystem Info alpha", "Loading Filesystem Info alpha"},
        {30, nullptr, remote, "Initializing connection to alpha", "Initializing connection to alpha"},
        {39, file, localDir, "Preparing for file transfer", "Preparing for file transfer"},
        {48, file, dir, "Preparing for file transfer", "Preparing for file transfer"},
        {40, file, localDir, "alpha:f -> :x", "alpha:/home/me/d/f -> :/tmp/x"},
        {42, localDir, dir, ":x -> alpha:d", ":/tmp/x -> alpha:/home/me/d"},
        {45, file, localDir, "Opening x", "Opening /tmp/x"},
        {47, localDir, file, "Saving Back f", "Saving Back /home/me/d/f"},
        {49, file, dir, "File Operation alpha:d", "File Operation alpha:/home/me/d"},
        {10, file, file, "Renaming alpha:f", "Renaming alpha:/home/me/d/f"},
    };
    for (const Case& c : cases) {
        // The rows pile up over the loop, as none is removed. The op codes all differ, so no case
        // is refused as a repeat of an earlier one.
        auto key = manager().addOp(c.op, c.src, c.target, KWOpInfo{});
        ASSERT_TRUE(key) << c.op;
        auto cell = manager().processCellWithKey(*key);
        EXPECT_EQ(cell->makeTitleString(false), c.brief) << c.op;
        EXPECT_EQ(cell->makeTitleString(true), c.full) << c.op;
        // The list shows the brief title, and a new row goes to the end.
        EXPECT_EQ(panel->last().rows.back(), c.brief) << c.op;
    }
}

// An operation is known by its code, source and target together, and a refused one gives an empty
// key and adds no row. Changing one of the three at a time adds three rows to the first, which
// makes 4.
TEST_F(ProcessPanelTest, TheSameOperationTwiceIsRefused) {
    auto dir = remote->directoryForPath("/home/me/d");
    auto other = remote->directoryForPath("/home/me");
    auto first = manager().addOp(3, dir, dir, KWOpInfo{});
    ASSERT_TRUE(first);
    EXPECT_FALSE(manager().addOp(3, dir, dir, KWOpInfo{}));
    EXPECT_EQ(manager().rows().size(), 1u);
    // Another code, source or target is another operation.
    EXPECT_TRUE(manager().addOp(11, dir, dir, KWOpInfo{}));
    EXPECT_TRUE(manager().addOp(3, other, dir, KWOpInfo{}));
    EXPECT_TRUE(manager().addOp(3, dir, other, KWOpInfo{}));
    EXPECT_EQ(manager().rows().size(), 4u);
    manager().removeProcessCellWithKey(*first);
    EXPECT_TRUE(manager().addOp(3, dir, dir, KWOpInfo{}));  // free again once it ended
    manager().removeProcessCellWithKey("no such key");       // only logged
    // One of the 4 rows was removed and one added, and the unknown key took nothing away.
    EXPECT_EQ(manager().rows().size(), 4u);
}

TEST_F(ProcessPanelTest, RowsComeAndGoAndTransfersAreCounted) {
    int transfers = 0;
    // The observer gets changes, not totals, so the test adds them up. Code 3 leaves the sum at 0,
    // code 40 sends +1 when its row is added and -1 when it is removed.
    manager().setTransferObserver([&](int delta) { transfers += delta; });
    auto dir = remote->directoryForPath("/home/me/d");
    auto load = manager().addOp(3, dir, dir, KWOpInfo{}, true, false);
    EXPECT_EQ(manager().selectedIndex(), 0);
    EXPECT_TRUE(panel->last().killShown);
    EXPECT_FALSE(panel->last().progressShown);
    // The info line carries the full title, while the list of rows carries the brief one.
    EXPECT_EQ(panel->last().infoText, "Loading Directory alpha:/home/me/d");
    auto transfer = manager().addOp(40, dir, local->directoryForPath("/tmp"), KWOpInfo{}, true, true);
    EXPECT_EQ(transfers, 1);
    EXPECT_EQ(panel->last().rows.size(), 2u);
    manager().removeProcessCellWithKey(*transfer);
    EXPECT_EQ(transfers, 0);
    manager().removeProcessCellWithKey(*load);
    EXPECT_TRUE(manager().rows().empty());
    // -1 stands for no selection, once the last row has gone.
    EXPECT_EQ(manager().selectedIndex(), -1);
    EXPECT_TRUE(panel->last().rows.empty());
}

// The worker stops inside warningForOpKey while the panel's handler runs. From within that handler
// a second operation is started and finishes, which shows that an open question holds up neither
// the loop nor other workers. The asker gets its result only after the handler returns.
TEST_F(ProcessPanelTest, AQuestionBlocksOnlyTheWorkerThatAsks) {
    auto asker = std::make_shared<Starter>();
    auto other = std::make_shared<Starter>();
    std::string askerKey;
    askerKey = startWork(asker, [&](Work&, KWData& out) {
        int repeat = 0;
        int answer = manager().warningForOpKey(askerKey, "x already exist", "Replace", "Skip", "Stop", "", &repeat);
        out = std::to_string(answer) + "/" + std::to_string(repeat);
        return 1;
    });
    bool otherDoneWhileAsking = false;
    bool askerStillWaiting = false;
    panel->setHandler([&](const KWProcessPanelState& q) {
        EXPECT_EQ(q.infoText, "x already exist");
        EXPECT_EQ(q.buttons, (std::array<std::string, 4>{"Replace", "Skip", "Stop", ""}));
        EXPECT_TRUE(q.repeatShown);
        // While a question is shown it takes the place of the kill button and the progress
        // display.
        EXPECT_FALSE(q.killShown);
        EXPECT_FALSE(q.progressShown);
        startWork(other, [](Work&, KWData&) { return 1; }, nullptr, 16);
        // Spins the loop from inside the handler, so the other operation's result can be delivered
        // while the question is still open.
        otherDoneWhileAsking = runUntil([&]() { return !other->got.empty(); });
        askerStillWaiting = asker->got.empty();
        return Answer{2, true};
    });
    ASSERT_TRUE(runUntil([&]() { return !asker->got.empty(); }));
    EXPECT_TRUE(otherDoneWhileAsking);
    EXPECT_TRUE(askerStillWaiting);
    // Button 2 and the ticked box, as the handler answered, come back as the return value and
    // through the repeat pointer.
    EXPECT_EQ(asker->got[0].first, "2/1");
    // Once answered, the row shows its title again.
    EXPECT_TRUE(panel->everShowed([](const KWProcessPanelState& s) {
        // The empty first button tells this state from the question, which had "Replace" there.
        return s.infoText == "Sizing :/starter" && s.buttons[0].empty();
    }));
}

TEST_F(ProcessPanelTest, AClosedPanelAnswersTheChoiceThatChangesNothing) {
    auto starter = std::make_shared<Starter>();
    // No worker is needed here: warningForOpKey asks for a row with this key, and the scripted
    // panel answers on the spot.
    auto key = *manager().addOp(14, nullptr, starter, KWOpInfo{});
    panel->setFallback(Answer{0, true});  // closed, with the box ticked
    struct Case {
        std::array<std::string, 4> buttons;
        // A skip is preferred to stopping, wherever it stands: "Copy, Abort all, Skip, New Link"
        // gives 3, not 2. Without a skip, Stop or Cancel is taken, and a question with no buttons
        // gives 1, the OK that is put in for it.
        int answer;
    } cases[] = {
        {{"Replace", "Skip this file", "Abort all", ""}, 2},
        {{"Abort all", "Skip this file", "Try anyway", ""}, 2},
        {{"Copy", "Abort all", "Skip", "New Link"}, 3},
        {{"Replace", "Skip", "Stop", ""}, 2},
        {{"Replace", "Stop", "", ""}, 2},
        {{"Cancel", "Overwrite", "", ""}, 1},
        {{"", "", "", ""}, 1},
    };
    for (const Case& c : cases) {
        // Starts at a value the call does not give, so the 1 checked below has to come from the
        // call. The ticked box counts even when the panel was closed.
        int repeat = -1;
        EXPECT_EQ(manager().warningForOpKey(key, "?", c.buttons[0], c.buttons[1], c.buttons[2], c.buttons[3], &repeat),
                  c.answer)
            << c.buttons[0];
        EXPECT_EQ(repeat, 1);
    }
    // A button that is not shown counts as closing the panel.
    panel->setFallback(Answer{4, false});
    // Button 4 is empty in this question, so the answer falls back to Skip, which is 2. A null
    // repeat pointer is allowed.
    EXPECT_EQ(manager().warningForOpKey(key, "?", "Replace", "Skip", "", "", nullptr), 2);
    // No row, no question.
    size_t asked = panel->questions().size();
    // Without a row the call returns -1, which no button has, as they are numbered from 1, and the
    // panel is not asked at all.
    EXPECT_EQ(manager().warningForOpKey("0_0", "?", "OK", "", "", "", nullptr), -1);
    EXPECT_EQ(panel->questions().size(), asked);
}

TEST_F(ProcessPanelTest, AQuestionWithoutButtonsOffersOK) {
    auto starter = std::make_shared<Starter>();
    auto key = *manager().addOp(14, nullptr, starter, KWOpInfo{});
    panel->script({Answer{1}});
    EXPECT_EQ(manager().warningForOpKey(key, "Copying Failed", "", "", "", "", nullptr), 1);
    auto q = panel->questions().back();
    EXPECT_EQ(q.buttons, (std::array<std::string, 4>{"OK", "", "", ""}));
    // The caller passed no repeat pointer, so the box is not offered.
    EXPECT_FALSE(q.repeatShown);
}

// The abort reaches the work at once, but the row goes only after the kill image has stepped
// through 2, 3 and 4. The worker may end before or after that; its result still reaches the
// starter.
TEST_F(ProcessPanelTest, AbortingAnimatesThenTakesTheRowAway) {
    auto starter = std::make_shared<Starter>();
    std::shared_ptr<Work> work;
    startWork(
        starter,
        [](Work& w, KWData&) {
            while (!w.aborted) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return 4;
        },
        &work, 40, true, true);
    ASSERT_TRUE(panel->last().progressShown);
    // Drops the states recorded so far, so that only those after the abort are examined.
    panel->clear();
    auto hit = std::chrono::steady_clock::now();
    manager().killProcess();
    ASSERT_TRUE(runUntil([&]() { return manager().rows().empty(); }));
    EXPECT_TRUE(work->aborted);

    std::vector<std::pair<int, double>> images;  // each new image, with when it came
    int lastImage = 1;
    for (const auto& s : panel->shown()) {
        // Takes a state only when the image changes, and ignores the resting image 1. A run of 1,
        // 2, 2, 3, 4 therefore gives three entries, however often the panel was redrawn in
        // between.
        if (s.state.killImage != lastImage && s.state.killImage > 1)
            images.emplace_back(s.state.killImage, std::chrono::duration<double>(s.at - hit).count());
        lastImage = s.state.killImage;
    }
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].first, 2);
    EXPECT_EQ(images[1].first, 3);
    EXPECT_EQ(images[2].first, 4);
    for (size_t i = 1; i < images.size(); ++i) {
        double gap = images[i].second - images[i - 1].second;
        // The bounds are wide on purpose: steps must be spread out rather than come together, but
        // a slow machine may delay them.
        EXPECT_GT(gap, 0.07) << i;
        EXPECT_LT(gap, 0.6) << i;
    }
    EXPECT_GT(secondsSince(hit), 0.25);  // the row left only after the third step
    EXPECT_TRUE(panel->everShowed([](const KWProcessPanelState& s) { return s.progressLine == "ABORTED, please wait..."; }));
    ASSERT_TRUE(runUntil([&]() { return !starter->got.empty(); }));
    EXPECT_EQ(starter->got[0].second, 4);
    // Once the result is in, the manager no longer keeps the aborted operation either.
    EXPECT_TRUE(manager().abortedCells().empty());
}

TEST_F(ProcessPanelTest, AWorkerThatIgnoresTheAbortIsReleasedByForce) {
    // Short enough for a test to wait out. TearDown sets the usual 10 seconds again.
    manager().setForcedReleaseDelay(0.3);
    std::atomic<bool> finish{false};
    auto stubborn = std::make_shared<Starter>();
    std::shared_ptr<Work> stubbornWork;
    startWork(
        stubborn,
        [&](Work&, KWData&) {
            while (!finish) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return 4;
        },
        &stubbornWork, 40, true, true);
    manager().killButtonHit();
    // Unlike killProcess, which animates first, this call takes the row off the list before it
    // returns. The operation moves to abortedCells, where it stays until its worker ends.
    EXPECT_TRUE(manager().rows().empty());
    EXPECT_EQ(manager().abortedCells().size(), 1u);
    // Its row is still found by key while the worker runs (a question may still come).
    spinFor(0.15);
    // About half of the 0.3 seconds has gone by, so the forced release must not have happened yet.
    EXPECT_EQ(stubbornWork->forcedReleases, 0);
    ASSERT_TRUE(runUntil([&]() { return stubbornWork->forcedReleases > 0; }, 3.0));
    EXPECT_EQ(stubbornWork->forcedReleases, 1);
    // The forced release only counts in this Work, so the body goes on until the test lets it
    // finish.
    finish = true;
    ASSERT_TRUE(runUntil([&]() { return !stubborn->got.empty(); }));
    EXPECT_TRUE(manager().abortedCells().empty());

    // One that ends in time is left alone.
    auto prompt = std::make_shared<Starter>();
    std::shared_ptr<Work> promptWork;
    startWork(
        prompt,
        [](Work& w, KWData&) {
            while (!w.aborted) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return 4;
        },
        &promptWork, 40, true, true);
    manager().killButtonHit();
    ASSERT_TRUE(runUntil([&]() { return !prompt->got.empty(); }));
    // Waits longer than the 0.3 second delay, so a release still due after the worker ended would
    // show up in the count.
    spinFor(0.5);
    EXPECT_EQ(promptWork->forcedReleases, 0);
}

// Neither operation gets a thread; the Work objects are only attached to their rows, and their
// aborted flags show whom the abort reached. The rows are told apart by the document that owns
// their directories, so closing alpha must leave beta's row alone.
TEST_F(ProcessPanelTest, AClosingConnectionAbortsItsRows) {
    std::shared_ptr<Work> mine, theirs;
    auto dir = remote->directoryForPath("/home/me/d");
    auto other = std::make_shared<TestRemoteDocument>("beta");
    other->host.mkdir("/x");
    other->setUpTree("/x");
    auto wait = [](Work& w, KWData&) {
        while (!w.aborted) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return 4;
    };
    auto mineKey = manager().addOp(3, dir, dir, KWOpInfo{});
    mine = std::make_shared<Work>(wait);
    manager().processCellWithKey(*mineKey)->setOpObject(mine);
    auto theirsKey = manager().addOp(3, other->homeDirectoryRep(), other->homeDirectoryRep(), KWOpInfo{});
    theirs = std::make_shared<Work>(wait);
    manager().processCellWithKey(*theirsKey)->setOpObject(theirs);
    manager().fsRepWillClose(remote.get());
    EXPECT_TRUE(mine->aborted);
    EXPECT_FALSE(theirs->aborted);
    // When the aborted operation ends, its row goes.
    manager().removeProcessCellWithKey(*mineKey);
    ASSERT_EQ(manager().rows().size(), 1u);
    EXPECT_EQ(manager().rows()[0]->key(), *theirsKey);
}

TEST_F(ProcessPanelTest, QuestionsAskedAtOnceAreAskedOneAfterAnother) {
    // Two workers ask while the first question is still open: the second waits its turn
    // instead of opening inside the first, and each worker gets its own answer.
    auto first = std::make_shared<Starter>(), second = std::make_shared<Starter>();
    std::string firstKey, secondKey;
    auto asking = [&](std::string& key, const char* text) {
        return [&key, text](Work&, KWData& out) {
            out = std::to_string(manager().warningForOpKey(key, text, "Replace", "Skip", "", "", nullptr));
            return 1;
        };
    };
    int mostAtOnce = 0;
    panel->setHandler([&](const KWProcessPanelState& q) {
        // Two counts are in play: the manager's takes in questions that wait their turn, the
        // panel's those open in it. The manager may reach 2, the panel must stay at 1. It is
        // sampled on entry and again after the wait.
        mostAtOnce = std::max(mostAtOnce, panel->pendingQuestions());
        if (q.infoText == "first") {
            // Started from inside the first question's handler, so the first is certain to be open
            // when the second is asked.
            secondKey = startWork(second, asking(secondKey, "second"));
            // Holds the first question open until the second has really reached the manager;
            // otherwise the test could pass without the two ever overlapping.
            runUntil([&]() { return manager().pendingQuestions() == 2; });
            spinFor(0.1);  // time for a second question to open here, were it allowed to
            mostAtOnce = std::max(mostAtOnce, panel->pendingQuestions());
            return Answer{1};
        }
        return Answer{2};
    });
    firstKey = startWork(first, asking(firstKey, "first"));
    ASSERT_TRUE(runUntil([&]() { return !first->got.empty() && !second->got.empty(); }));
    EXPECT_EQ(first->got[0].first, "1");
    // The two answers differ, so one delivered to the wrong worker would be noticed.
    EXPECT_EQ(second->got[0].first, "2");
    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_EQ(panel->questionTexts(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(ProcessPanelTest, AWindowAnswersEachQuestionInTheOrderTheUserPicks) {
    auto window = std::make_shared<WindowPresenter>();
    // Replaces the scripted panel for this test. The questions now stay open until the test
    // clicks, and the base TearDown removes the window.
    manager().setPresenter(window);
    struct Case {
        const char* what;
        bool secondFirst;
    } cases[] = {{"in the order asked", false}, {"the second first", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = std::make_shared<Starter>(), b = std::make_shared<Starter>();
        std::string aKey, bKey;
        auto asking = [](std::string& key, const char* text) {
            return [&key, text](Work&, KWData& out) {
                int repeat = 0;
                int answer = manager().warningForOpKey(key, text, "Replace", "Skip", "Stop", "", &repeat);
                out = std::to_string(answer) + "/" + std::to_string(repeat);
                return 1;
            };
        };
        aKey = startWork(a, asking(aKey, "a already exist"));
        // The second operation starts only when the first question is in, which fixes the order: a
        // has row 0 and is on show, b has row 1.
        ASSERT_TRUE(runUntil([&]() { return manager().pendingQuestions() == 1; }));
        bKey = startWork(b, asking(bKey, "b already exist"));
        ASSERT_TRUE(runUntil([&]() { return manager().pendingQuestions() == 2; }));
        // The first question stays on show; the second waits, its row marked.
        EXPECT_EQ(window->last.infoText, "a already exist");
        // One flag for each row, in row order, whether or not its question is the one on show.
        EXPECT_EQ(window->last.asking, (std::vector<bool>{true, true}));
        if (c.secondFirst) {
            // A click answers the question of the selected row, so b has to be selected before it
            // can be answered ahead of a.
            manager().selectRow(1);
            ASSERT_EQ(window->last.infoText, "b already exist");
            manager().buttonClicked(3, false);  // Stop
            ASSERT_EQ(window->last.infoText, "a already exist") << "the one still waiting comes up";
            manager().buttonClicked(1, true);   // Replace, for all
        } else {
            manager().buttonClicked(1, true);
            ASSERT_EQ(window->last.infoText, "b already exist");
            manager().buttonClicked(3, false);
        }
        // Both starters remove their rows as they finish, so the next case begins with an empty
        // list and the same row numbers.
        ASSERT_TRUE(runUntil([&]() { return !a->got.empty() && !b->got.empty(); }));
        // The expected results are the same in both cases: each answer follows its question, not
        // the order of the clicks. Button 1 with the box ticked gives "1/1", button 3 without it
        // "3/0".
        EXPECT_EQ(a->got[0].first, "1/1");
        EXPECT_EQ(b->got[0].first, "3/0");
        EXPECT_EQ(manager().pendingQuestions(), 0);
    }
}

TEST_F(ProcessPanelTest, AClosingConnectionAnswersWhatItsRowsAsk) {
    // Nobody answers the window; the connection closes, and the worker that asked goes on
    // with the choice that changes nothing.
    manager().setPresenter(std::make_shared<WindowPresenter>());
    auto dir = remote->directoryForPath("/home/me/d");
    // The row's directory belongs to remote, which is how the close below finds the question.
    auto key = *manager().addOp(14, dir, dir, KWOpInfo{});
    // 0 means that no answer has come yet; buttons are numbered from 1.
    std::atomic<int> answer{0};
    // A plain thread, not one started by KWThreadArgument, so the fixture's wait for workers does
    // not cover it and the test joins it itself.
    std::thread worker([&]() { answer = manager().warningForOpKey(key, "x already exist", "Replace", "Skip", "", "", nullptr); });
    ASSERT_TRUE(runUntil([&]() { return manager().pendingQuestions() == 1; }));
    manager().fsRepWillClose(remote.get());
    ASSERT_TRUE(runUntil([&]() { return answer != 0; }));
    worker.join();
    // Skip, the second button, is what a closed panel would have answered as well.
    EXPECT_EQ(answer, 2);
    manager().removeProcessCellWithKey(key);
}

// The panel looks at the progress from time to time, so a last report made just before the end
// could fall between two looks. The manager has to show it before the row goes.
TEST_F(ProcessPanelTest, TheLastProgressOfAFinishedOperationIsShown) {
    auto starter = std::make_shared<Starter>();
    auto key = manager().addOp(14, nullptr, starter, KWOpInfo{}, true, true);
    ASSERT_TRUE(key);
    auto work = std::make_shared<ProgressWork>();
    // Reported before the thread starts, so there is a figure to show from the first look on.
    work->report(73);
    manager().processCellWithKey(*key)->setOpObject(work);
    KWThreadArgument::newThreadForOp(14, work, *key);
    ASSERT_TRUE(runUntil([&]() { return panel->last().percent == 73; }));
    // The copy ends right after its last report, between two looks at it.
    work->report(100);
    // Set after the report of 100, so the figure is in place before the worker can end.
    work->finish = true;
    ASSERT_TRUE(runUntil([&]() { return !starter->got.empty(); }));
    // Keeps the last percent from states that show progress. The states after the row has gone
    // show none and must not overwrite it.
    int lastShown = -1;
    for (const auto& s : panel->shown())
        if (s.state.progressShown) lastShown = s.state.percent;
    EXPECT_EQ(lastShown, 100);
}

}  // namespace
}  // namespace kwtest
