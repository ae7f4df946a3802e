#include "engine/KWThreadArgument.h"

#include "engine/KWProcessPanelManager.h"
#include "model/KWGenericRep.h"
#include "platform/Exceptions.h"
#include "platform/Locks.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"

#include <ctime>
#include <thread>

namespace {

// The pool only grows; records are reused. Changed on the main thread only.
std::vector<std::unique_ptr<KWThreadArgument>>& pool() {
    static std::vector<std::unique_ptr<KWThreadArgument>> records = [] {
        std::vector<std::unique_ptr<KWThreadArgument>> v;
        v.reserve(20);
        return v;
    }();
    return records;
}

std::atomic<int> gUsesThreads{-1};
const char* kPoolTarget = "KWThreadArgument";

// The check's period while operations run: it keeps the process panel's progress fresh.
constexpr double kLoopCheckSeconds = 0.1;

void scheduleLoopCheck(double delaySeconds = kLoopCheckSeconds) {
    kw::performAfterDelay(kPoolTarget, "loopCheck", nullptr, delaySeconds, true, [] { KWThreadArgument::loopCheck(); });
}

}  // namespace

bool KWThreadArgument::usesThreads() {
    if (gUsesThreads < 0) reloadUsesThreads();
    return gUsesThreads == 1;
}

void KWThreadArgument::reloadUsesThreads() { gUsesThreads = kw::UserDefaults::standard().boolForKey("UsesThreads") ? 1 : 0; }

size_t KWThreadArgument::poolSize() { return pool().size(); }

bool KWThreadArgument::anyRunning() {
    std::lock_guard lock(kw::globalLock());
    for (const auto& r : pool())
        if (r->threadStatus_ != Free) return true;
    return false;
}

void KWThreadArgument::newThreadForOp(int op, const std::shared_ptr<KWOperationObject>& target, const std::string& key) {
    if (!target) {
        if (kw::loggingLevel() >= 0) kw::logFailure("KWThreadArgument", "newThreadForOp:", "nil target to newObjectWithArg:");
        return;
    }
    KWThreadArgument* record = nullptr;
    {
        std::lock_guard lock(kw::globalLock());
        for (const auto& r : pool()) {
            if (r->threadStatus_ == Free) {
                record = r.get();
                record->threadStatus_ = Running;
                break;
            }
        }
    }
    if (!record) {
        auto fresh = std::unique_ptr<KWThreadArgument>(new KWThreadArgument());
        fresh->identity_ = kwNextIdentity();
        record = fresh.get();
        std::lock_guard lock(kw::globalLock());
        pool().push_back(std::move(fresh));
    }
    record->returnObject_.reset();
    record->retCode_ = 0;
    record->op_ = op;
    record->target_ = target;
    record->connKey_ = key.empty() ? std::to_string(record->identity_) + "_" + std::to_string(std::time(nullptr)) : key;
    record->processCell_ = KWProcessPanelManager::shared().processCellWithKey(record->connKey_);
    // Decided once per start: the delivery must not change hands if the setting does meanwhile.
    record->threaded_ = usesThreads();
    if (record->threaded_) {
        std::thread([record]() { record->fakeThreadSelector(); }).detach();
        scheduleLoopCheck();
    } else {
        record->fakeThreadSelector();
    }
}

void KWThreadArgument::fakeThreadSelector() {
    std::shared_ptr<KWOperationObject> target;
    bool threaded;
    {
        std::lock_guard lock(kw::globalLock());
        target = target_;
        threaded = threaded_;
    }
    KWData result;
    int code = 2;
    // A failure that escapes the operation fails it, and is reported.
    if (!kw::runGuarded([&]() { code = target->executeThreadCommand(connKey_, op_, result); })) code = 2;
    target.reset();
    {
        std::lock_guard lock(kw::globalLock());
        returnObject_ = std::move(result);
        retCode_ = code;
        if (threaded) threadStatus_ = Finished;
    }
    // A finished operation is delivered at once, not at the next tick: a walk of many steps
    // would otherwise wait a tick for each.
    if (threaded)
        scheduleLoopCheck(0);
    else
        deliver();
}

void KWThreadArgument::deliver() {
    KWData data;
    int code;
    std::shared_ptr<KWProcessCell> cell;
    {
        std::lock_guard lock(kw::globalLock());
        data = std::move(returnObject_);
        returnObject_.reset();
        code = retCode_;
        cell = std::move(processCell_);
        processCell_.reset();
        target_.reset();
    }
    kw::trace(4, "messaging %s\n", connKey_.c_str());
    if (cell && cell->targetRep()) {
        std::shared_ptr<KWOpTarget> receiver = cell->targetRep();
        kw::runGuarded([&]() { receiver->operationFinished(connKey_, data, code); });
    }
    std::lock_guard lock(kw::globalLock());
    threadStatus_ = Free;
}

void KWThreadArgument::loopCheck() {
    bool anyRunning = false;
    std::vector<KWThreadArgument*> finished;
    {
        std::lock_guard lock(kw::globalLock());
        for (const auto& r : pool()) {
            if (r->threadStatus_ == Running) anyRunning = true;
            if (r->threadStatus_ == Finished) {
                // Taken once: a check run from within a delivery must not deliver it again.
                r->threadStatus_ = Delivering;
                finished.push_back(r.get());
            }
        }
    }
    // Scheduled first: a delivery that waits for the user must not hold up the others.
    if (anyRunning) scheduleLoopCheck();
    for (KWThreadArgument* r : finished) r->deliver();
    KWProcessPanelManager::shared().updateProgress();
}
