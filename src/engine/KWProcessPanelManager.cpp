/*
 * Keeps the list of running operations, turns their workers' progress into text and figures, and
 * carries questions to a presenter and the answers back. addOp() makes a row and returns the key
 * by which later calls find it. Changes to the rows, the selection or the questions lead to
 * processCellClicked(), which rebuilds the published state from them. A worker's question is
 * registered on the main thread while the worker blocks on that question's own condition. Aborting
 * has two stages: the worker is told to let go, and after a delay it is forced to if its cell is
 * still among the aborted ones.
 */
#include "engine/KWProcessPanelManager.h"

#include "util/HumanUnits.h"

#include <chrono>

#include "model/KWFileSystemRep.h"
#include "model/KWGenericRep.h"
#include "platform/Exceptions.h"
#include "platform/Locks.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "util/HumanUnits.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {
// addOp() reports +1 and removeProcessCell() reports -1 by this same test, so the code of a row
// must not move into or out of this set while the row lives, or the observer's count drifts. The
// plan codes are not counted.
bool isTransferCode(int op) { return op == KWOpDownload || op == KWOpUpload || op == KWOpOpenDocument || op == KWOpSaveBack; }

std::string hostOf(const KWFileSystemRep* fs) { return fs ? fs->remoteHostName() : std::string(); }

// "45.3 MiB/s, 2:41 left"
std::string rateAndTimeLeft(double bytesPerSecond, double bytesLeft) {
    // Divides by the rate, so callers pass only a rate above zero: 1000 bytes left at 500 a second
    // make 2 seconds.
    return kw::humanRate(bytesPerSecond) + ", " + kw::humanDuration(bytesLeft / bytesPerSecond) + " left";
}

// "8.0 GiB, 8,589,934,592 bytes": the size read at a glance, the exact count beside it.
std::string sizeAndBytes(double bytes) {
    std::string size = kw::humanSize(bytes);
    // Below 1024 the exact count is left out: 500 gets one figure, 1024 gets both.
    return bytes < 1024 ? size : size + ", " + kw::groupedCount(bytes) + " bytes";
}

// What a closed panel answers: the choice that changes nothing.
int nonDestructiveChoice(const std::array<std::string, 4>& buttons) {
    // The order of this list is the preference, not the order of the buttons: "Abort", "Skip",
    // "Replace" gives 2, because "Skip" is looked for before "Abort". Titles must match exactly.
    for (const char* safe : {"Skip this file", "Skip", "Stop", "Abort all", "Cancel", "Abort", "OK"})
        for (size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i] == safe) return static_cast<int>(i) + 1;
    // With no known title the last button that has one is taken: "Yes", "No" and two empty titles
    // give 2.
    int last = 1;
    for (size_t i = 0; i < buttons.size(); ++i)
        if (!buttons[i].empty()) last = static_cast<int>(i) + 1;
    return last;
}
}  // namespace

// One question of one operation, with its own answer and its own waiting asker.
struct KWProcessPanelManager::Question {
    // Published as the state's question number, where 0 means that no question is on show.
    uint64_t id = kwNextIdentity();
    // Keeps the cell alive while the question waits, even after its row has left the list.
    std::shared_ptr<KWProcessCell> cell;
    std::string message;
    std::array<std::string, 4> buttons;
    bool wantsRepeat = false;
    // Written on the main thread; a worker that asked waits on `done`.
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    int answer = 0;
    bool repeatChecked = false;
    // Points to a local of warningForOpKey(), which sets it back to null as soon as the loop ends.
    kw::NestedLoop* loop = nullptr;  // the main thread's wait, when it asked
};

// ---- KWProcessCell -------------------------------------------------------------------------

void KWProcessCell::setOpObject(std::shared_ptr<KWOperationObject> op) {
    // Worker and flag change under one lock, so readProgress() cannot pair the flag with the
    // previous worker. A null worker leaves the cell detached.
    std::lock_guard lock(kw::globalLock());
    opObject_ = std::move(op);
    progressAttached_ = opObject_ != nullptr;
}

KWFileSystemRep* KWProcessCell::srcFSRep() const { return srcRep_ ? srcRep_->owningDocument() : nullptr; }

KWFileSystemRep* KWProcessCell::targetFSRep() const { return targetRep_ ? targetRep_->owningDocument() : nullptr; }

// setDisplayString() stores the short form for the list, while processCellClicked() makes the form
// with full paths anew for the selected row.
std::string KWProcessCell::makeTitleString(bool fullPaths) const {
    auto pathOf = [fullPaths](const std::shared_ptr<KWOpTarget>& t) {
        if (!t) return std::string();
        if (!fullPaths) return t->description();
        KWFileSystemRep* doc = t->owningDocument();
        return doc ? doc->displayStringFor(t->fullPath()) : t->fullPath();
    };
    std::string name = KWGenericRep::opName(op_);
    switch (op_) {
    case KWOpFSInfoName: return name + " " + hostOf(targetFSRep());
    case KWOpFSInfo: return name + " " + hostOf(srcFSRep());
    case KWOpOpenConnection: return "Initializing connection to " + hostOf(targetFSRep());
    case KWOpDownloadPlan: case KWOpUploadPlan: case KWOpOpenDocumentPlan: case KWOpSaveBackPlan: case KWOpHostToHostPlan: return "Preparing for file transfer";
    case KWOpDownload:
    case KWOpUpload: {
        KWFileSystemRep* src = srcFSRep();
        // A source without a document gets neither host nor colon, while the target's colon is
        // always written: "a" going to "b" on host "h" reads "a -> h:b".
        return hostOf(src) + (src ? ":" : "") + pathOf(srcRep_) + " -> " + hostOf(targetFSRep()) + ":" + pathOf(targetRep_);
    }
    case KWOpOpenDocument: return "Opening " + pathOf(targetRep_);
    case KWOpSaveBack: return "Saving Back " + pathOf(targetRep_);
    default: return name + " " + hostOf(targetFSRep()) + ":" + pathOf(targetRep_);
    }
}

std::optional<KWProgress> KWProcessCell::readProgress() {
    std::shared_ptr<KWOperationObject> op;
    {
        // The lock covers only the choice of the worker. The copied pointer keeps it alive while
        // progress() runs unlocked, even if the cell drops it meanwhile.
        std::lock_guard lock(kw::globalLock());
        if (!progressAttached_ || !opObject_) return std::nullopt;
        op = opObject_;
    }
    KWProgress p = op->progress();
    // The closing message is still returned this once; later reads find the cell detached and
    // answer nothing.
    if (p.messageIndex == KWProgressDone || p.messageIndex == KWProgressAborted) detachProgress();  // the last word of the worker
    return p;
}

void KWProcessCell::detachProgress() {
    std::lock_guard lock(kw::globalLock());
    progressAttached_ = false;
}

std::optional<std::string> KWProcessCell::progressMessage() {
    auto p = readProgress();
    if (!p) return std::nullopt;
    auto copying = [&]() {
        // A total this small stands for an unknown size, so the name appears alone, without size
        // or time left.
        if (p->total < 0.1) return "Copying " + p->text;
        std::string line = "Copying " + p->text + " (" + sizeAndBytes(p->total) + ")";
        // A total of 1000 at 40 percent leaves 600 bytes, which at 100 a second is 6 seconds.
        // Capping the percentage at 100 keeps the time left from going below zero.
        if (p->rate > 0 && p->percent >= 0) line += ", " + rateAndTimeLeft(p->rate, p->total * (100 - std::min(p->percent, 100)) / 100);
        return line;
    };
    switch (p->messageIndex) {
    case KWProgressCopyStarted: return std::string("Copying started...");
    case 2: case 6:  // older producers' indices for the copying line
    case KWProgressCopying: case KWProgressCopyingUnknown: return copying();
    case KWProgressExpanding: return std::string("Copying complete, expanding...");
    case KWProgressDone: return std::string("Done...");
    case KWProgressCleaningUp: return std::string("Cleaning up...");
    case KWProgressAborted: return std::string("Aborted, please wait...");
    case KWProgressCopyingName: return "Copying " + p->text;
    case KWProgressText: return p->text;
    case KWProgressTextDone: return p->text + " ...Done";
    // An index without a text counts as no progress, and updateProgress() then clears the progress
    // line.
    default: return std::nullopt;
    }
}

double KWProcessCell::rateOfProgress() {
    auto p = readProgress();
    return p ? p->rate : -1.0;
}

// Answers 0 to 100, -1 when no percentage is known, or -2 for a copy reported as unknown. `total`
// is written only when progress could be read, so the caller must give it a value first.
int KWProcessCell::percentOfProgress(double* total) {
    auto p = readProgress();
    if (!p) return -1;
    if (total) *total = p->total;
    switch (p->messageIndex) {
    case KWProgressNothing: return -1;
    case KWProgressCopyingUnknown: return -2;
    case KWProgressCopyStarted: case 2: return 0;
    case KWProgressExpanding: case KWProgressDone: return 100;
    default:
        // Figures outside the range are tamed: 130 becomes 100 and -5 becomes -1, so a worker's
        // negative value is never mistaken for the -2 above.
        if (p->percent > 100) return 100;
        return p->percent < 0 ? -1 : p->percent;
    }
}

void KWProcessCell::killProcess() {
    std::shared_ptr<KWOperationObject> op;
    {
        std::lock_guard lock(kw::globalLock());
        progressAttached_ = false;
        op = opObject_;
    }
    // Called after the lock is released, through a copy that keeps the worker alive for the length
    // of the call.
    if (op) kw::runGuarded([&]() { op->deallocateHandle(); });
    aborted_ = true;
}

// The second stage of an abort. It changes no flags, since killProcess() has already detached the
// progress and marked the cell.
void KWProcessCell::reallyKillprocess() {
    std::shared_ptr<KWOperationObject> op;
    {
        std::lock_guard lock(kw::globalLock());
        op = opObject_;
    }
    if (op) kw::runGuarded([&]() { op->reallyDeallocateHandle(); });
}

// ---- KWProcessPanelManager -----------------------------------------------------------------

KWProcessPanelManager& KWProcessPanelManager::shared() {
    static KWProcessPanelManager manager;
    return manager;
}

void KWProcessPanelManager::setPresenter(std::shared_ptr<KWProcessPanelPresenter> presenter) {
    // Set before answerAll() runs, so that with the presenter gone a question asked meanwhile is
    // answered at once by ask() instead of joining the queue.
    presenter_ = std::move(presenter);
    // Nobody is left to answer what the old panel showed.
    if (!presenter_) answerAll();
    publish();
}

std::optional<std::string> KWProcessPanelManager::addOp(int op, std::shared_ptr<KWOpTarget> src,
                                                        std::shared_ptr<KWOpTarget> target, KWOpInfo info,
                                                        bool needKillButton, bool needProgressBar) {
    if (processCellWithSource(src.get(), target.get(), op)) {
        kw::trace(2, "Process %s is already running\n", KWGenericRep::opName(op).c_str());
        return std::nullopt;
    }
    auto cell = std::make_shared<KWProcessCell>();
    cell->op_ = op;
    cell->needKillButton_ = needKillButton;
    cell->needProgressBar_ = needProgressBar;
    cell->targetRep_ = std::move(target);
    cell->srcRep_ = std::move(src);
    cell->infoDict_ = std::move(info);
    // removeProcessCell() empties the key, and processCellWithKey() refuses an empty one, so a
    // removed cell cannot be found again through a key.
    cell->key_ = std::to_string(kwNextIdentity()) + "_" + std::to_string(static_cast<long long>(std::time(nullptr)));
    if (isTransferCode(op) && transferObserver_) transferObserver_(1);
    cell->setDisplayString();
    rows_.push_back(cell);
    // A new row takes the selection only when nothing is selected, so it does not pull the panel
    // away from the row in view.
    if (selected_ < 0) selected_ = static_cast<int>(rows_.size()) - 1;
    processCellClicked();
    return cell->key_;
}

std::shared_ptr<KWProcessCell> KWProcessPanelManager::processCellWithKey(const std::string& key) const {
    if (key.empty()) return nullptr;
    for (const auto& c : rows_)
        if (c->key_ == key) return c;
    // Aborted cells stay findable, so a question or a removal that comes with their key still
    // reaches them.
    for (const auto& c : abortedCells_)
        if (c->key_ == key) return c;
    return nullptr;
}

// Compares the target objects by address, so equal paths held by two different objects do not
// count as the same operation. A null source matches a row that has none.
std::shared_ptr<KWProcessCell> KWProcessPanelManager::processCellWithSource(const KWOpTarget* src, const KWOpTarget* target,
                                                                            int op) const {
    for (const auto& c : rows_)
        if (c->srcRep_.get() == src && c->targetRep_.get() == target && c->op_ == op) return c;
    return nullptr;
}

void KWProcessPanelManager::removeProcessCellWithKey(const std::string& key) {
    auto cell = processCellWithKey(key);
    if (!cell) {
        kw::logFailure("KWProcessPanelManager", "removeProcessCellWithKey:", "No Cell, cannot remove");
        return;
    }
    removeProcessCell(cell);
}

void KWProcessPanelManager::removeProcessCell(const std::shared_ptr<KWProcessCell>& cell) {
    if (!cell) return;
    // Releases an asker still waiting on this row. It comes first because answer() rebuilds the
    // panel, and the titles need the operation and targets that are cleared below.
    answerQuestionsOf(cell.get());
    // The worker's last word is drawn before its row goes: a finished copy ends full.
    if (selected_ >= 0 && selected_ < static_cast<int>(rows_.size()) && rows_[static_cast<size_t>(selected_)] == cell)
        updateProgress();
    // Must come before op_ is cleared, because the test reads it.
    if (isTransferCode(cell->op_) && transferObserver_) transferObserver_(-1);
    // Others may still hold the cell, so its targets and its worker are let go here instead of
    // when the last holder leaves.
    cell->key_.clear();
    cell->op_ = 0;
    cell->srcRep_.reset();
    cell->targetRep_.reset();
    {
        std::lock_guard lock(kw::globalLock());
        cell->opObject_.reset();
        cell->progressAttached_ = false;
    }
    // The abort button takes a row out of the list; a row aborted because its connection
    // closed is still listed.
    bool wasAborted = std::erase(abortedCells_, cell) > 0;
    auto it = std::find(rows_.begin(), rows_.end(), cell);
    if (it == rows_.end()) {
        if (!wasAborted) kw::logFailure("KWProcessPanelManager", "removeProcessCell:", "No Cell, cannot remove");
        return;
    }
    rows_.erase(it);
    // The selection moves to the last row whichever one was removed: taking one of three rows away
    // selects index 1.
    selected_ = rows_.empty() ? -1 : static_cast<int>(rows_.size()) - 1;
    processCellClicked();
}

void KWProcessPanelManager::selectRow(int index) {
    // An index outside the list clears the selection.
    selected_ = index >= 0 && index < static_cast<int>(rows_.size()) ? index : -1;
    // A row that asks shows its question; the others wait, marked in the list.
    shownQuestion_ = nullptr;
    if (selected_ >= 0)
        for (const auto& q : questions_)
            if (q->cell == rows_[static_cast<size_t>(selected_)]) {
                // The questions are in the order asked, so a row with several shows its oldest.
                shownQuestion_ = q;
                break;
            }
    processCellClicked();
}

// Rebuilds the whole state from scratch, so callers change the rows, the selection and the
// questions first and call this last.
void KWProcessPanelManager::processCellClicked() {
    KWProcessPanelState& s = state_;
    s.rows.clear();
    s.asking.clear();
    for (const auto& c : rows_) {
        s.rows.push_back(c->displayString());
        s.asking.push_back(std::any_of(questions_.begin(), questions_.end(), [&](const auto& q) { return q->cell == c; }));
    }
    s.selected = selected_;
    s.question = 0;
    s.buttons = {};
    s.repeatShown = s.killShown = s.progressShown = false;
    s.infoText.clear();
    s.percent = -1;
    s.total = 0;
    s.progressLine.clear();
    // A rebuild between two steps of the abort animation therefore starts its count again.
    killIndex_ = 0;
    s.killImage = 1;
    // While a question is on show, the abort button and the progress keep the hidden values set
    // above, whatever the selected row wants.
    if (shownQuestion_) {
        // A question of an aborted row is shown too, though the row left the list.
        s.question = shownQuestion_->id;
        s.infoText = shownQuestion_->message;
        s.buttons = shownQuestion_->buttons;
        s.repeatShown = shownQuestion_->wantsRepeat;
    } else if (selected_ >= 0 && selected_ < static_cast<int>(rows_.size())) {
        const auto& cell = rows_[static_cast<size_t>(selected_)];
        s.infoText = cell->makeTitleString(true);
        s.killShown = cell->needKillButton_;
        s.progressShown = cell->needProgressBar_;
    }
    publish();
    // Called only once the state is filled in, because updateProgress() does nothing unless
    // progressShown is set. It publishes a second time, with the figures.
    if (s.progressShown) updateProgress();
}

void KWProcessPanelManager::updateProgress() {
    if (selected_ < 0 || selected_ >= static_cast<int>(rows_.size())) return;
    const auto& cell = rows_[static_cast<size_t>(selected_)];
    // A question on show hides the progress, so a call during it leaves the panel untouched.
    if (!cell->needProgressBar_ || !state_.progressShown) return;
    double total = 0;
    auto message = cell->progressMessage();
    int percent = cell->percentOfProgress(&total);
    if (message) {
        state_.percent = percent;
        state_.total = total;
        state_.rate = cell->rateOfProgress();
        state_.progressLine = *message;
        // A worker that does not measure its rate gets the one its progress shows over time.
        if (percent >= 0 && total > 0) {
            // The steady clock keeps a change of the system time from distorting the measured
            // rate.
            double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            // A total of 2000 at 25 percent gives 500 bytes done, which leaves 1500 for the
            // estimate below.
            double done = total * std::min(percent, 100) / 100.0;
            cell->rate_.sample(now, done);
            if (state_.rate <= 0 && cell->rate_.bytesPerSecond() > 0) {
                state_.rate = cell->rate_.bytesPerSecond();
                state_.progressLine += ", " + rateAndTimeLeft(state_.rate, total - done);
            }
        }
    } else {
        state_.percent = -1;
        state_.total = 0;
        state_.rate = -1;
        state_.progressLine.clear();
    }
    publish();
}

void KWProcessPanelManager::publish() {
    if (presenter_) kw::runGuarded([&]() { presenter_->show(state_); });
}

// The main thread must not simply block, since that is where answers are given: it calls the
// presenter directly, or runs a loop until answer() quits it. A worker has its question registered
// on the main thread and then sleeps at the wait below.
int KWProcessPanelManager::warningForOpKey(const std::string& key, const std::string& message, const std::string& b1,
                                           const std::string& b2, const std::string& b3, const std::string& b4,
                                           int* repeat) {
    const std::array<std::string, 4> buttons{b1, b2, b3, b4};
    std::shared_ptr<Question> q;
    if (kw::isMainThread()) {
        q = ask(key, message, buttons, repeat != nullptr);
        if (!q) return -1;
        // One kind of presenter answers from within runQuestion(), the other later through
        // buttonClicked(). Without a presenter ask() has already answered, so neither branch does
        // anything.
        if (presenter_ && !presenter_->answersLater()) {
            // Asked at once, even inside another question: this caller cannot wait for it.
            if (!q->answered) present(q);
        } else if (!q->answered) {
            kw::NestedLoop loop;
            q->loop = &loop;
            loop.run();
            q->loop = nullptr;
        }
    } else {
        // Returns once the question is registered, not once it is answered. presentPending()
        // merely queues the presenter's call, so that call does not run inside this one.
        kw::runOnMainAndWait([&]() {
            q = ask(key, message, buttons, repeat != nullptr);
            if (q && presenter_ && !presenter_->answersLater()) presentPending();
        });
        if (!q) return -1;
    }
    std::unique_lock lock(q->mutex);
    // Testing the flag also covers an answer given before the wait began, whose notification
    // nobody would have received.
    q->done.wait(lock, [&]() { return q->answered; });
    if (repeat) *repeat = q->repeatChecked ? 1 : 0;
    return q->answer;
}

std::shared_ptr<KWProcessPanelManager::Question> KWProcessPanelManager::ask(const std::string& key, const std::string& message,
                                                                            const std::array<std::string, 4>& buttons,
                                                                            bool wantsRepeat) {
    auto cell = processCellWithKey(key);
    if (!cell) return nullptr;
    auto q = std::make_shared<Question>();
    q->cell = cell;
    q->message = message;
    q->buttons = buttons;
    if (std::all_of(buttons.begin(), buttons.end(), [](const std::string& b) { return b.empty(); })) q->buttons[0] = "OK";
    q->wantsRepeat = wantsRepeat;
    if (!presenter_) {
        // Button 0 is no button, so answer() picks the non-destructive choice. The question never
        // enters the queue, and the caller gets it back already answered.
        answer(q, 0, false);
        return q;
    }
    questions_.push_back(q);
    // The question on show stays; this one waits its turn, its row marked.
    if (!shownQuestion_) showQuestion(q);
    processCellClicked();
    return q;
}

void KWProcessPanelManager::showQuestion(std::shared_ptr<Question> q) {
    shownQuestion_ = q;
    if (!q) return;
    // The selection follows the question to its row. For an aborted row that has left the list it
    // stays as it was, and processCellClicked() shows the question all the same.
    auto it = std::find(rows_.begin(), rows_.end(), q->cell);
    if (it != rows_.end()) selected_ = static_cast<int>(it - rows_.begin());
}

// The first answer settles a question and later ones are ignored. The question leaves the queue,
// the answer is stored, the asker is woken, and only then does the panel move on.
void KWProcessPanelManager::answer(std::shared_ptr<Question> q, int button, bool repeatChecked) {
    // Taken by value: it may be the very element of questions_ erased below.
    if (q->answered) return;
    // An answer without a titled button is replaced: button 3 of "OK", "Cancel" and two empty
    // titles becomes 2, because "Cancel" is preferred to "OK".
    if (button < 1 || button > 4 || q->buttons[static_cast<size_t>(button - 1)].empty())
        button = nonDestructiveChoice(q->buttons);
    std::erase(questions_, q);
    {
        // The three fields are written under one lock, so an asker that sees the flag also sees
        // the button and the repeat box that belong to it.
        std::lock_guard lock(q->mutex);
        q->answer = button;
        q->repeatChecked = repeatChecked;
        q->answered = true;
    }
    q->done.notify_all();
    if (q->loop) q->loop->quit();
    // The oldest question left comes up next. If the one answered was merely waiting, the panel
    // keeps the question it shows.
    if (shownQuestion_ == q) showQuestion(questions_.empty() ? nullptr : questions_.front());
    processCellClicked();
}

void KWProcessPanelManager::buttonClicked(int button, bool repeatChecked) {
    if (auto q = shownQuestion_) answer(q, button, repeatChecked);
}

void KWProcessPanelManager::windowShouldClose(bool repeatChecked) {
    // Remembered first, because answering moves shownQuestion_ on to the next one, while the
    // repeat box belongs to the question that was on show at the close.
    auto shown = shownQuestion_;
    // Walks a copy of the list, since answer() erases from the original.
    for (const auto& q : std::vector(questions_)) answer(q, 0, q == shown && repeatChecked);
}

void KWProcessPanelManager::answerQuestionsOf(const KWProcessCell* cell) {
    for (const auto& q : std::vector(questions_))
        if (q->cell.get() == cell) answer(q, 0, false);
}

void KWProcessPanelManager::answerAll() {
    for (const auto& q : std::vector(questions_)) answer(q, 0, false);
}

void KWProcessPanelManager::presentPending() {
    // One question at a time, each from the loop itself rather than inside another.
    if (presenting_ > 0 || presentQueued_) return;
    // One queued run works through the whole list, so requests made before it starts need no run
    // of their own.
    presentQueued_ = true;
    kw::runOnMain([this]() {
        presentQueued_ = false;
        // Tested again after each question, because the presenter may have been replaced or other
        // questions answered in the meantime.
        while (presenting_ == 0 && presenter_ && !presenter_->answersLater() && !questions_.empty())
            present(questions_.front());
    });
}

void KWProcessPanelManager::present(std::shared_ptr<Question> q) {
    showQuestion(q);
    processCellClicked();
    bool checked = false;
    int button = 0;
    // A count and not a flag: a question asked on the main thread can be presented while another
    // runQuestion() is still under way.
    ++presenting_;
    try {
        button = presenter_->runQuestion(state_, checked);
    } catch (const std::exception& e) {
        kw::logFailure("KWProcessPanelManager", "warningForOpKey:", e.what());
        // A presenter that throws counts as a closed panel, so the asker is still released, with
        // the non-destructive choice.
        button = 0;
    }
    --presenting_;
    // Has no effect if the question was settled during the call, for instance because its row was
    // removed.
    answer(q, button, checked);
    // Only the outermost call goes on to the waiting questions.
    if (presenting_ == 0 && !questions_.empty()) presentPending();
}

void KWProcessPanelManager::fsRepWillClose(const KWFileSystemRep* doc) {
    // Walks a copy, so changes to the list during an abort cannot upset the loop. Unlike
    // killButtonHit(), this leaves the rows listed and schedules no forced release.
    for (const auto& cell : std::vector(rows_))
        if (cell->srcFSRep() == doc || cell->targetFSRep() == doc) abort(cell);
}

void KWProcessPanelManager::abort(const std::shared_ptr<KWProcessCell>& cell) {
    // Comes before the answers, so a worker woken from its question can already find the cell
    // marked as aborted.
    cell->killProcess();
    answerQuestionsOf(cell.get());
    // The viewers' message lines stop naming it.
    if (KWFileSystemRep* doc = cell->targetFSRep()) doc->displayMessage();
    // A document that is both source and target is told once.
    if (KWFileSystemRep* doc = cell->srcFSRep(); doc && doc != cell->targetFSRep()) doc->displayMessage();
}

bool KWProcessPanelManager::hasOperationsFor(const KWFileSystemRep* doc) const {
    auto involves = [doc](const std::shared_ptr<KWProcessCell>& c) { return c->srcFSRep() == doc || c->targetFSRep() == doc; };
    // An aborted cell counts until removeProcessCell() drops it.
    return std::any_of(rows_.begin(), rows_.end(), involves) || std::any_of(abortedCells_.begin(), abortedCells_.end(), involves);
}

void KWProcessPanelManager::killProcess() {
    // Three calls raise the count to 1, 2 and 3 and show images 2, 3 and 4, each queuing the next
    // call; the fourth finds 3 and aborts.
    if (killIndex_ > 2) {
        killButtonHit();
        return;
    }
    ++killIndex_;
    state_.killImage = killIndex_ + 1;
    publish();
    kw::queueSelector(this, "killProcess", [this]() { killProcess(); });
}

void KWProcessPanelManager::killButtonHit() {
    killIndex_ = 0;
    if (selected_ < 0 || selected_ >= static_cast<int>(rows_.size())) return;
    // Held by value, because its entry in the list is erased below while the cell is still needed.
    auto cell = rows_[static_cast<size_t>(selected_)];
    abort(cell);
    if (state_.progressShown) {
        state_.progressLine = "ABORTED, please wait...";
        publish();
    }
    cell->needProgressBar_ = false;
    // Stays here until removeProcessCell() takes it out, which is also what tells the delayed call
    // that no force is needed.
    abortedCells_.push_back(cell);
    rows_.erase(rows_.begin() + selected_);
    selected_ = rows_.empty() ? -1 : static_cast<int>(rows_.size()) - 1;
    processCellClicked();
    // The delayed call must not keep alive a cell whose operation ends in the meantime.
    std::weak_ptr<KWProcessCell> weak = cell;
    kw::performAfterDelay(this, "reallyKillprocess", cell.get(), forcedReleaseDelay_, false, [this, weak]() {
        if (auto c = weak.lock()) reallyKillprocess(c);
    });
}

void KWProcessPanelManager::reallyKillprocess(const std::shared_ptr<KWProcessCell>& cell) {
    // A cell removed in time is no longer listed, even if someone still holds it, and is then left
    // alone.
    if (std::find(abortedCells_.begin(), abortedCells_.end(), cell) != abortedCells_.end()) cell->reallyKillprocess();
}

void KWProcessPanelManager::reset() {
    // Comes before the rows are dropped, so no asker is left waiting for an answer.
    answerAll();
    shownQuestion_ = nullptr;
    // Without this, a pending abort step or forced release could still run after the reset.
    kw::cancelAllPerforms(this);
    rows_.clear();
    abortedCells_.clear();
    selected_ = -1;
    killIndex_ = 0;
    state_ = {};
}
