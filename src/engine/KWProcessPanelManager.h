// The process panel's model: one row (cell) per running operation, its progress and
// title, the questions operations ask, and aborting.
#pragma once

#include "engine/KWProcessPanelPresenter.h"
#include "engine/KWTransferRate.h"
#include "model/KWOpInfo.h"
#include "model/KWOpTarget.h"
#include "model/KWOperationObject.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KWFileSystemRep;
class KWProcessPanelManager;

class KWProcessCell : public std::enable_shared_from_this<KWProcessCell> {
public:
    int op() const { return op_; }
    void setOp(int op) { op_ = op; }
    const std::string& key() const { return key_; }
    const std::shared_ptr<KWOpTarget>& srcRep() const { return srcRep_; }
    const std::shared_ptr<KWOpTarget>& targetRep() const { return targetRep_; }
    const std::shared_ptr<KWOperationObject>& opObject() const { return opObject_; }
    // Binds the worker; its progress is read from now on.
    void setOpObject(std::shared_ptr<KWOperationObject> op);
    KWOpInfo& infoDict() { return infoDict_; }
    bool needKillButton() const { return needKillButton_; }
    bool needProgressBar() const { return needProgressBar_; }
    bool isAborted() const { return aborted_; }

    std::string makeTitleString(bool fullPaths) const;
    void setDisplayString() { displayString_ = makeTitleString(false); }
    const std::string& displayString() const { return displayString_; }
    // The progress line, or nothing when there is none.
    std::optional<std::string> progressMessage();
    int percentOfProgress(double* total);
    // Bytes a second of the transfer under way, -1 when none is.
    double rateOfProgress();
    // Abort: the worker is told to stop and its progress is no longer read.
    void killProcess();
    void reallyKillprocess();
    KWFileSystemRep* srcFSRep() const;
    KWFileSystemRep* targetFSRep() const;

private:
    friend class KWProcessPanelManager;
    // A copy of the worker's progress, or nothing when detached.
    std::optional<KWProgress> readProgress();
    void detachProgress();

    int op_ = 0;
    std::string key_;
    std::shared_ptr<KWOpTarget> srcRep_, targetRep_;
    std::shared_ptr<KWOperationObject> opObject_;
    KWOpInfo infoDict_;
    bool needKillButton_ = false, needProgressBar_ = false;
    bool aborted_ = false;
    bool progressAttached_ = false;  // under the global lock
    std::string displayString_;
    KWTransferRate rate_;
};

class KWProcessPanelManager {
public:
    static KWProcessPanelManager& shared();

    void setPresenter(std::shared_ptr<KWProcessPanelPresenter> presenter);
    const std::shared_ptr<KWProcessPanelPresenter>& presenter() const { return presenter_; }

    // Adds a row; nothing when the same code already runs on the same source and target.
    std::optional<std::string> addOp(int op, std::shared_ptr<KWOpTarget> src, std::shared_ptr<KWOpTarget> target,
                                     KWOpInfo info, bool needKillButton = false, bool needProgressBar = false);
    std::shared_ptr<KWProcessCell> processCellWithKey(const std::string& key) const;
    std::shared_ptr<KWProcessCell> processCellWithSource(const KWOpTarget* src, const KWOpTarget* target, int op) const;
    void removeProcessCellWithKey(const std::string& key);
    void removeProcessCell(const std::shared_ptr<KWProcessCell>& cell);

    // Asks the user in the operation's row and waits for the answer: a worker waits on its
    // own thread, the main thread in a loop of its own. Every question has its own answer,
    // whatever else is asked meanwhile. Answers the button (1-4); a closed panel answers the
    // non-destructive choice; -1 when no row has the key. Empty titles everywhere become one
    // "OK".
    int warningForOpKey(const std::string& key, const std::string& message, const std::string& b1,
                        const std::string& b2, const std::string& b3, const std::string& b4, int* repeat);
    // The panel's answer buttons: the question on show gets the answer, and the next one
    // waiting comes up.
    void buttonClicked(int button, bool repeatChecked);
    // The panel was closed: every waiting question gets the non-destructive choice.
    void windowShouldClose(bool repeatChecked);
    int pendingQuestions() const { return static_cast<int>(questions_.size()); }

    // Aborts every row of a connection that closes.
    void fsRepWillClose(const KWFileSystemRep* doc);
    // Whether any running or aborted operation reads from or writes to `doc`.
    bool hasOperationsFor(const KWFileSystemRep* doc) const;

    // The panel's actions.
    void processCellClicked();
    void selectRow(int index);
    void updateDisplay() { processCellClicked(); }
    void updateProgress();
    // The abort button: three animation steps 0.1 s apart, then the selected row is aborted.
    void killProcess();
    void killButtonHit();

    const std::vector<std::shared_ptr<KWProcessCell>>& rows() const { return rows_; }
    const std::vector<std::shared_ptr<KWProcessCell>>& abortedCells() const { return abortedCells_; }
    int selectedIndex() const { return selected_; }
    const KWProcessPanelState& state() const { return state_; }

    // Told +1 when a transfer starts and -1 when it ends (the application's icon counts them).
    void setTransferObserver(std::function<void(int)> observer) { transferObserver_ = std::move(observer); }

    // Seconds between an abort and the forced release; tests shorten it.
    void setForcedReleaseDelay(double seconds) { forcedReleaseDelay_ = seconds; }
    // Forgets every row; for tests.
    void reset();

private:
    struct Question;
    KWProcessPanelManager() = default;
    void publish();
    void reallyKillprocess(const std::shared_ptr<KWProcessCell>& cell);
    // The row stops, and a question it asked gets the non-destructive choice.
    void abort(const std::shared_ptr<KWProcessCell>& cell);
    // Puts a question of the row with `key` into the panel; nothing when there is none.
    std::shared_ptr<Question> ask(const std::string& key, const std::string& message,
                                  const std::array<std::string, 4>& buttons, bool wantsRepeat);
    void answer(std::shared_ptr<Question> q, int button, bool repeatChecked);
    void answerQuestionsOf(const KWProcessCell* cell);
    void answerAll();
    // A presenter that answers at once gets the waiting questions one after another.
    void presentPending();
    void present(std::shared_ptr<Question> q);
    void showQuestion(std::shared_ptr<Question> q);

    std::shared_ptr<KWProcessPanelPresenter> presenter_;
    std::function<void(int)> transferObserver_;
    std::vector<std::shared_ptr<KWProcessCell>> rows_;
    std::vector<std::shared_ptr<KWProcessCell>> abortedCells_;
    int selected_ = -1;
    int killIndex_ = 0;
    double forcedReleaseDelay_ = 10.0;
    KWProcessPanelState state_;
    std::vector<std::shared_ptr<Question>> questions_;  // waiting, in the order asked
    std::shared_ptr<Question> shownQuestion_;
    int presenting_ = 0;  // calls of the presenter's runQuestion under way
    bool presentQueued_ = false;
};
