#include "engine/KWProcessPanelManager.h"

#include "model/KWFileSystemRep.h"
#include "model/KWGenericRep.h"
#include "platform/Exceptions.h"
#include "platform/Locks.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {
bool isTransferCode(int op) { return op == KWOpDownload || op == KWOpUpload || op == KWOpOpenDocument || op == KWOpSaveBack; }

std::string hostOf(const KWFileSystemRep* fs) { return fs ? fs->remoteHostName() : std::string(); }

// What a closed panel answers: the choice that changes nothing.
int nonDestructiveChoice(const std::array<std::string, 4>& buttons) {
    for (const char* safe : {"Skip this file", "Skip", "Stop", "Abort all", "Cancel", "Abort", "OK"})
        for (size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i] == safe) return static_cast<int>(i) + 1;
    int last = 1;
    for (size_t i = 0; i < buttons.size(); ++i)
        if (!buttons[i].empty()) last = static_cast<int>(i) + 1;
    return last;
}
}  // namespace

// ---- KWProcessCell -------------------------------------------------------------------------

void KWProcessCell::setOpObject(std::shared_ptr<KWOperationObject> op) {
    std::lock_guard lock(kw::globalLock());
    opObject_ = std::move(op);
    progressAttached_ = opObject_ != nullptr;
}

KWFileSystemRep* KWProcessCell::srcFSRep() const { return srcRep_ ? srcRep_->owningDocument() : nullptr; }

KWFileSystemRep* KWProcessCell::targetFSRep() const { return targetRep_ ? targetRep_->owningDocument() : nullptr; }

std::string KWProcessCell::makeTitleString(bool fullPaths) const {
    auto pathOf = [fullPaths](const std::shared_ptr<KWOpTarget>& t) {
        if (!t) return std::string();
        return fullPaths ? t->fullPath() : t->description();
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
        std::lock_guard lock(kw::globalLock());
        if (!progressAttached_ || !opObject_) return std::nullopt;
        op = opObject_;
    }
    KWProgress p = op->progress();
    if (p.messageIndex == 4 || p.messageIndex == 7) detachProgress();  // the last word of the worker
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
        if (p->total >= 0.1) return "Copying " + p->text + " (" + std::to_string(static_cast<long long>(p->total)) + " bytes)";
        return "Copying " + p->text;
    };
    switch (p->messageIndex) {
    case 1: return std::string("Copying started...");
    case 2: case 6: case 8: case 10: return copying();
    case 3: return std::string("Copying complete, expanding...");
    case 4: return std::string("Done...");
    case 5: return std::string("Cleaning up...");
    case 7: return std::string("Aborted, please wait...");
    case 9: return "Copying " + p->text;
    case 11: return p->text;
    case 12: return p->text + " ...Done";
    default: return std::nullopt;
    }
}

int KWProcessCell::percentOfProgress(double* total) {
    auto p = readProgress();
    if (!p) return -1;
    if (total) *total = p->total;
    switch (p->messageIndex) {
    case -1: return -1;
    case 10: return -2;
    case 1: case 2: return 0;
    case 3: case 4: return 100;
    default:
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
    if (op) kw::runGuarded([&]() { op->deallocateHandle(); });
    aborted_ = true;
}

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
    presenter_ = std::move(presenter);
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
    cell->key_ = std::to_string(kwNextIdentity()) + "_" + std::to_string(static_cast<long long>(std::time(nullptr)));
    if (isTransferCode(op) && transferObserver_) transferObserver_(1);
    cell->setDisplayString();
    rows_.push_back(cell);
    if (selected_ < 0) selected_ = static_cast<int>(rows_.size()) - 1;
    processCellClicked();
    return cell->key_;
}

std::shared_ptr<KWProcessCell> KWProcessPanelManager::processCellWithKey(const std::string& key) const {
    if (key.empty()) return nullptr;
    for (const auto& c : rows_)
        if (c->key_ == key) return c;
    for (const auto& c : abortedCells_)
        if (c->key_ == key) return c;
    return nullptr;
}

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
    if (isTransferCode(cell->op_) && transferObserver_) transferObserver_(-1);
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
    selected_ = rows_.empty() ? -1 : static_cast<int>(rows_.size()) - 1;
    processCellClicked();
}

void KWProcessPanelManager::selectRow(int index) {
    selected_ = index >= 0 && index < static_cast<int>(rows_.size()) ? index : -1;
    processCellClicked();
}

void KWProcessPanelManager::processCellClicked() {
    KWProcessPanelState& s = state_;
    s.rows.clear();
    for (const auto& c : rows_) s.rows.push_back(c->displayString());
    s.selected = selected_;
    s.buttons = {};
    s.repeatShown = s.killShown = s.progressShown = false;
    s.infoText.clear();
    s.percent = -1;
    s.total = 0;
    s.progressLine.clear();
    killIndex_ = 0;
    s.killImage = 1;
    if (selected_ >= 0 && selected_ < static_cast<int>(rows_.size())) {
        const auto& cell = rows_[static_cast<size_t>(selected_)];
        s.infoText = cell->warningMessage_.empty() ? cell->makeTitleString(true) : cell->warningMessage_;
        bool question = !cell->warningMessage_.empty() || cell->needRepeat_;
        for (size_t i = 0; i < 4; ++i) {
            s.buttons[i] = cell->buttons_[i];
            if (!s.buttons[i].empty()) question = true;
        }
        s.repeatShown = cell->needRepeat_;
        if (!question) {
            s.killShown = cell->needKillButton_;
            s.progressShown = cell->needProgressBar_;
        }
    }
    publish();
    if (s.progressShown) updateProgress();
}

void KWProcessPanelManager::updateProgress() {
    if (selected_ < 0 || selected_ >= static_cast<int>(rows_.size())) return;
    const auto& cell = rows_[static_cast<size_t>(selected_)];
    if (!cell->needProgressBar_ || !state_.progressShown) return;
    double total = 0;
    auto message = cell->progressMessage();
    int percent = cell->percentOfProgress(&total);
    if (message) {
        state_.percent = percent;
        state_.total = total;
        state_.progressLine = *message;
    } else {
        state_.percent = -1;
        state_.total = 0;
        state_.progressLine.clear();
    }
    publish();
}

void KWProcessPanelManager::publish() {
    if (presenter_) kw::runGuarded([&]() { presenter_->show(state_); });
}

int KWProcessPanelManager::warningForOpKey(const std::string& key, const std::string& message, const std::string& b1,
                                           const std::string& b2, const std::string& b3, const std::string& b4,
                                           int* repeat) {
    int answer = -1;
    kw::runOnMainAndWait([&]() {
        auto cell = processCellWithKey(key);
        if (!cell) return;
        cell->warningMessage_ = message;
        cell->buttons_ = {b1, b2, b3, b4};
        if (b1.empty() && b2.empty() && b3.empty() && b4.empty()) cell->buttons_[0] = "OK";
        cell->needRepeat_ = repeat != nullptr;
        answer = runQuestion(cell, repeat);
        cell->warningMessage_.clear();
        cell->buttons_ = {};
        cell->needRepeat_ = false;
        processCellClicked();
    });
    return answer;
}

int KWProcessPanelManager::runQuestion(const std::shared_ptr<KWProcessCell>& cell, int* repeat) {
    auto it = std::find(rows_.begin(), rows_.end(), cell);
    if (it != rows_.end()) selected_ = static_cast<int>(it - rows_.begin());
    processCellClicked();
    // A question of an aborted row is shown too, though it left the list.
    if (it == rows_.end()) {
        state_.infoText = cell->warningMessage_;
        state_.buttons = cell->buttons_;
        state_.repeatShown = cell->needRepeat_;
        state_.killShown = state_.progressShown = false;
    }
    bool checked = false;
    int answer = 0;
    if (presenter_) {
        try {
            answer = presenter_->runQuestion(state_, checked);
        } catch (const std::exception& e) {
            kw::logFailure("KWProcessPanelManager", "warningForOpKey:", e.what());
            answer = 0;
        }
    }
    if (answer < 1 || answer > 4 || cell->buttons_[static_cast<size_t>(answer - 1)].empty())
        answer = nonDestructiveChoice(cell->buttons_);
    if (repeat) *repeat = checked ? 1 : 0;
    return answer;
}

void KWProcessPanelManager::fsRepWillClose(const KWFileSystemRep* doc) {
    for (const auto& cell : std::vector(rows_))
        if (cell->srcFSRep() == doc || cell->targetFSRep() == doc) cell->killProcess();
}

bool KWProcessPanelManager::hasOperationsFor(const KWFileSystemRep* doc) const {
    auto involves = [doc](const std::shared_ptr<KWProcessCell>& c) { return c->srcFSRep() == doc || c->targetFSRep() == doc; };
    return std::any_of(rows_.begin(), rows_.end(), involves) || std::any_of(abortedCells_.begin(), abortedCells_.end(), involves);
}

void KWProcessPanelManager::killProcess() {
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
    auto cell = rows_[static_cast<size_t>(selected_)];
    cell->killProcess();
    if (state_.progressShown) {
        state_.progressLine = "ABORTED, please wait...";
        publish();
    }
    cell->needProgressBar_ = false;
    abortedCells_.push_back(cell);
    rows_.erase(rows_.begin() + selected_);
    selected_ = rows_.empty() ? -1 : static_cast<int>(rows_.size()) - 1;
    processCellClicked();
    std::weak_ptr<KWProcessCell> weak = cell;
    kw::performAfterDelay(this, "reallyKillprocess", cell.get(), forcedReleaseDelay_, false, [this, weak]() {
        if (auto c = weak.lock()) reallyKillprocess(c);
    });
}

void KWProcessPanelManager::reallyKillprocess(const std::shared_ptr<KWProcessCell>& cell) {
    if (std::find(abortedCells_.begin(), abortedCells_.end(), cell) != abortedCells_.end()) cell->reallyKillprocess();
}

void KWProcessPanelManager::reset() {
    kw::cancelAllPerforms(this);
    rows_.clear();
    abortedCells_.clear();
    selected_ = -1;
    killIndex_ = 0;
    state_ = {};
}
