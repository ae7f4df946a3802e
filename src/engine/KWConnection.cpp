/*
 * Runs a file operation between hosts or between a host and the local disk: it obtains sessions,
 * walks the selected tree and carries out the transfers the walk planned. A transfer passes
 * through three stages in order: recursiveOp fills transferObjects_, assembleFinalTransferObjects
 * settles conflicts and skips, and executeFileTransfer moves the data. This class supplies the
 * control flow, while the protocol steps fail here until a subclass overrides them. The stages
 * share srcDir_ and targetDir_, which have to agree with the directories the sessions stand in,
 * and connStatus_, whose value 0 means aborted. Results are small codes: 1 done, 2 failed, 4
 * aborted, 6 no session, 7 stopped by an answer or nothing left to transfer.
 */
#include "engine/KWConnection.h"

#include "engine/KWProcessPanelManager.h"
#include "model/KWOpCode.h"
#include "model/KWFileSystemRep.h"
#include "platform/FileManager.h"
#include "platform/Locks.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "util/PathAdditions.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// Seconds between two attempts to get a session. Atomic because it may be set while a worker
// waits; awaitHandle reads it again for each wait.
std::atomic<double> gRetryInterval{2.0};
// Deeper than any real tree; a walk beyond it is caught in a loop.
constexpr int kMaxWalkDepth = 256;
}  // namespace

KWConnection::KWConnection() = default;

// Hands back sessions still held. This calls into connectionObject_, so that object must still
// exist when the connection is destroyed.
KWConnection::~KWConnection() { releaseHandle(); }

// One lock for the whole process, built on first use; the language guarantees that this
// initialization happens once even with several threads.
std::mutex& KWConnection::creationLock() {
    static std::mutex lock;
    return lock;
}

// Uses shared_from_this, so the connection must already be owned by a shared_ptr; it cannot be
// called from a constructor. Without a cell for the key nothing happens.
void KWConnection::registerWithCell() {
    if (auto cell = KWProcessPanelManager::shared().processCellWithKey(connectionKey_)) cell->setOpObject(shared_from_this());
}

void KWConnection::setAllocationRetryInterval(double seconds) { gRetryInterval = seconds; }

char KWConnection::separator() const { return connectionObject_ ? connectionObject_->separatorChar() : '/'; }

// ---- Progress ------------------------------------------------------------------------------

void KWConnection::reportProgress(int index, double total, int percent, const std::string* text) {
    // The lock makes the fields change together, so progress() never returns the text of one step
    // with the percentage of another.
    std::lock_guard lock(kw::globalLock());
    // Compared before the new values are stored: a new message or text means a new step, and the
    // old step's rate would be wrong for it. -1 stands for no rate.
    if (index != opMSGInd_ || (text && *text != stringArg_)) rateArg_ = -1.0;
    opMSGInd_ = index;
    // A negative total or percentage means "leave as it is", so 0 is a real value that resets the
    // display.
    if (total >= 0) totalArg_ = total;
    if (percent >= 0) percentArg_ = percent;
    if (text) stringArg_ = *text;
}

// Starts a step with a message and sets total and percentage back to 0.
void KWConnection::reportProgress(int index, const std::string& message) { reportProgress(index, 0.0, 0, &message); }

void KWConnection::reportRate(double bytesPerSecond) {
    std::lock_guard lock(kw::globalLock());
    rateArg_ = bytesPerSecond;
}

KWProgress KWConnection::progress() const {
    std::lock_guard lock(kw::globalLock());
    return KWProgress{opMSGInd_, totalArg_, percentArg_, stringArg_, rateArg_};
}

// Adds remote error output to errorString_ and returns 2 when the text counts as an error, 1 when
// it does not. Only the part before the last newline is kept: "a\nb\nc" adds "\na\nb", and text
// without a newline adds nothing.
int KWConnection::appendErrorStringWithString(const std::string& text) {
    if (text.size() <= 1) return 1;
    if (text.rfind("0\n", 0) == 0 || text.rfind("1\n", 0) == 0) return 1;  // the templates' success marks
    // Reported as an error, though nothing is added to errorString_.
    if (text[0] == '\0') return 2;
    size_t lastNewline = text.rfind('\n');
    if (lastNewline == std::string::npos) return 1;
    errorString_ += '\n';
    errorString_.append(text, 0, lastNewline);
    if (kw::loggingLevel() > 0) kw::logFailure("KWConnection", "appendErrorStringWithString:", "REMOTE ERROR:|" + errorString_ + "|\n");
    return 2;
}

// Raw bytes from the host go through the connection's own conversion first, since their encoding
// is the host's; without a connection object they are taken as they are.
int KWConnection::appendErrorStringWithData(const std::string& bytes) {
    if (bytes.empty()) return 1;
    std::string text = connectionObject_ ? connectionObject_->displayStringFor(bytes) : bytes;
    return appendErrorStringWithString(text);
}

// ---- Handles -------------------------------------------------------------------------------

int KWConnection::allocateHandle() {
    // A session that is still valid is kept, so calling this again costs nothing.
    if (targetHandle_ && targetHandle_->isValidHandle()) return 1;
    reportProgress(KWProgressText, "Allocating connection to remote host");
    return awaitHandle(connectionObject_, false);
}

// Blocks until the source or target slot holds a session. It returns 1 with a session, 4 when the
// operation is aborted and 6 when waiting would be pointless. An attempt that yields no handle and
// no error text is read as "all connections busy" and repeated.
int KWConnection::awaitHandle(KWFileSystemRep* doc, bool source) {
    // A reference, not a copy: the setters below change the member, and the test after them sees
    // the new value.
    auto& slot = source ? srcHandle_ : targetHandle_;
    for (;;) {
        if (slot && slot->isValidHandle()) return 1;
        size_t errorsBefore = errorString_.size();
        std::shared_ptr<KWFileHandle> handle = doc ? doc->getFileHandle(errorString_) : nullptr;
        source ? setSrcHandle(handle) : setTargetHandle(handle);
        if (slot) return 1;
        // Only what this attempt said decides; earlier per-file failures do not.
        if (errorString_.size() > errorsBefore || !doc) return 6;
        const int max = doc->maxConnections();
        // What this operation holds itself never comes back while it waits.
        const auto& other = source ? targetHandle_ : srcHandle_;
        const bool ownOther = other && other->isValidHandle() && (source ? connectionObject_ : srcConnectionObject_) == doc;
        // With a limit of 1 and this operation holding that one session on the same connection,
        // the wait could never end, so it fails at once.
        if (ownOther && max < 2) {
            errorString_ += "\nThis needs two connections to " + doc->remoteHostName() +
                            " at once, and the connection allows only one (max connections: 1)";
            return 6;
        }
        reportProgress(KWProgressText, "Waiting for connection, (max connections:" + std::to_string(max) + ") ");
        if (connStatus_ != 1) return 4;
        // The wait is cut into 20 ms naps so that an abort is noticed quickly: with the default
        // interval of 2 seconds, an abort ends it after about one nap instead of the full time.
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(gRetryInterval.load());
        while (std::chrono::steady_clock::now() < until) {
            if (connStatus_ != 1) return 4;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

// The lock is needed because deallocateHandle copies the handles while the worker may be replacing
// them.
void KWConnection::setSrcHandle(std::shared_ptr<KWFileHandle> h) {
    std::lock_guard lock(handleMutex_);
    srcHandle_ = std::move(h);
}

void KWConnection::setTargetHandle(std::shared_ptr<KWFileHandle> h) {
    std::lock_guard lock(handleMutex_);
    targetHandle_ = std::move(h);
}

void KWConnection::releaseHandle() {
    // The members are emptied under the lock, but handleReleased runs after it is dropped, so the
    // connection object is not called with handleMutex_ held. A second call finds both slots empty
    // and does nothing.
    std::shared_ptr<KWFileHandle> src, target;
    {
        std::lock_guard lock(handleMutex_);
        src.swap(srcHandle_);
        target.swap(targetHandle_);
    }
    if (src) {
        // A source session belongs to the source connection when there is a separate one,
        // otherwise to the same connection as the target.
        KWFileSystemRep* owner = srcConnectionObject_ ? srcConnectionObject_ : connectionObject_;
        if (owner) owner->handleReleased(src);
    }
    if (target && connectionObject_) connectionObject_->handleReleased(target);
}

// Setting connStatus_ to 0 is what stops the work: the walk, the transfer and the wait for a
// session test it between steps and return 4. The progress fields are changed as well, so the
// display shows the abort.
void KWConnection::flagAborted() {
    connStatus_ = 0;
    std::lock_guard lock(kw::globalLock());
    opMSGInd_ = KWProgressAborted;
    percentArg_ = -1;
    totalArg_ = -1.0;
}

void KWConnection::deallocateHandle() {
    // Flagged first: a worker woken by the interruption must see that it was aborted, not
    // take it for a broken connection.
    flagAborted();
    // The worker still owns the handles: interrupt their I/O, never close them from here.
    std::shared_ptr<KWFileHandle> src, target;
    {
        // The copied pointers keep the handles alive during interrupt() even if the worker
        // releases them at the same moment.
        std::lock_guard lock(handleMutex_);
        src = srcHandle_;
        target = targetHandle_;
    }
    if (target) target->interrupt();
    if (src) src->interrupt();
}

void KWConnection::reallyDeallocateHandle() { deallocateHandle(); }

// Does nothing and reports success, unlike the protocol steps below, which report failure.
int KWConnection::executeThreadCommand(const std::string&, int, KWData&) { return 1; }

// Chooses the mode for an uploaded file. A save back keeps the mode of the file it replaces, so
// the local copy's mode does not leak to the host; other uploads use localMode.
int KWConnection::uploadMode(const KWFileRep& local, int localMode) const {
    // Only the nine rwx bits are carried over: 04755 gives 0755. A replaced file with permissions
    // 0 counts as unknown and localMode is used.
    if (op_ == KWOpSaveBack && targetRep_)
        if (KWFileRepPtr replaced = targetRep_->fileWithName(local.filename()); replaced && replaced->permissions() > 0)
            return replaced->permissions() & 0777;
    return localMode;
}

// Asks through the operation's cell in the process panel. Callers here read the answer as the
// button's position, 1 to 4, pass "" for an unused button, and take a nonzero `repeat` as "same
// answer from now on".
int KWConnection::warning(const std::string& message, const std::string& b1, const std::string& b2,
                          const std::string& b3, const std::string& b4, int* repeat) {
    return KWProcessPanelManager::shared().warningForOpKey(connectionKey_, message, b1, b2, b3, b4, repeat);
}

// ---- Protocol steps: the base fails them ---------------------------------------------------

int KWConnection::synchronousValidate(const KWFileRepPtr&, int, int) { return 2; }
// Result 2 makes an operation fail cleanly where a subclass lacks a step. Callers in the walk
// compare some of these with 1 and others with 2, so an override should return exactly those
// codes.
int KWConnection::cdToDir(const std::string&, const std::shared_ptr<KWFileHandle>&) { return 2; }
int KWConnection::setPremissions(int, const KWFileRepPtr&) { return 2; }
int KWConnection::transferLocalToRemote(const KWFileRepPtr&, double, int) { return 2; }
int KWConnection::transferRemoteToLocal(const KWFileRepPtr&) { return 2; }
int KWConnection::transferRemoteToRemote(const KWFileRepPtr&) { return 2; }
int KWConnection::copyRep(const KWFileRepPtr&, const std::string&) { return 2; }
int KWConnection::removeRep(const KWFileRepPtr&, const std::shared_ptr<KWFileHandle>&) { return 2; }
int KWConnection::makeRemoteDirectory(const std::string&) { return 2; }

// ---- The walk ------------------------------------------------------------------------------

namespace {
bool isSameHostCopy(int op) { return op == KWOpMove || op == KWOpCopy || op == KWOpDuplicate; }
// Tests the planning codes, while hasLocalTarget tests the execution codes. The two are used in
// different stages and are not interchangeable.
bool hasRemoteSource(int op) { return op == KWOpDownloadPlan || op == KWOpOpenDocumentPlan || op == KWOpHostToHostPlan; }
bool hasLocalTarget(int op) { return op == KWOpDownload || op == KWOpOpenDocument; }
}  // namespace

// Makes sure a directory's children are known before the walk goes through them.
int KWConnection::loadForWalk(const KWFileRepPtr& rep, int op) {
    if (rep->isLocal()) {
        // The disk is read here, on the worker; the tree is the main thread's, so what was
        // read becomes the children there.
        std::function<void(bool)> apply = rep->readContents();
        // Capturing by reference is fine because the worker waits here until the main thread has
        // run the block. Without prepared contents the rep validates itself there.
        kw::runOnMainAndWait([&]() {
            if (apply)
                apply(false);
            else
                rep->validateNow(false);
        });
        return 1;
    }
    // Plans for downloads and host-to-host copies list the directory again even if it is already
    // valid, so they work from the host's present state; other operations reuse a valid listing.
    if (op == KWOpDownloadPlan || op == KWOpHostToHostPlan || rep->repStatus() != KWStatusValid) return synchronousValidate(rep, 0, 0);
    return 1;
}

// Entry point of the walk. It resets the state left by an earlier walk, then visits the one
// selected item or, for a multiple selection, each item in turn.
int KWConnection::recursiveOp(int op, const std::shared_ptr<KWFileHandle>& handle) {
    if (connStatus_ == 0) return 4;
    if (!srcRep_) return 2;
    if (hasRemoteSource(op)) {
        KWFileRep* parent = srcRep_->parent();
        if (parent) {
            // The directory holding the selection is validated first; if that fails, nothing is
            // planned and its code is returned.
            int r = synchronousValidate(parent->self(), 0, 1);
            if (r != 1) return r;
        }
    }
    if (kwIsTransferPlan(op)) {
        // The plan starts empty, otherwise records of an earlier run would be transferred again.
        transferObjects_.clear();
        currentTransfer_ = nullptr;
    }
    walkVisited_.clear();
    walkDepth_ = 0;
    if (!srcRep_->isMultiple()) return recursiveOp(op, srcRep_, nullptr, handle);
    int result = 1;
    for (const KWFileRepPtr& item : srcRep_->assembleFiles()) {
        // A failed item does not stop the remaining ones; the last result other than 1 is
        // returned. Only an abort or a 7 ends the loop early.
        int r = recursiveOp(op, item, nullptr, handle);
        if (connStatus_ == 0) return 4;
        if (r == 7) return 7;
        if (r != 1) result = r;
    }
    return result;
}

// Visits one item, children before the directory itself. `newName` renames just this item on the
// target side: with "a" renamed to "b", srcDir_ grows by "a" and targetDir_ by "b", while the
// children are visited without a new name.
int KWConnection::recursiveOp(int op, const KWFileRepPtr& rep, const std::string* newName,
                              const std::shared_ptr<KWFileHandle>& handle) {
    int status = connStatus_;
    if (status == 0) return 4;
    if (status != 1) return 1;
    if (errorCount_ > 5) return 2;  // more than five failed files end the operation
    const char sep = separator();
    const std::string name = newName ? *newName : rep->filename();

    // A symlinked directory is handled as the link itself, never entered.
    bool enter = rep->isDirectory() && !rep->isLink() && (op != KWOpSetPermissions || recursiveFlag_);
    if (enter) {
        // walkVisited_ holds just the directories between the start and this one, since each is
        // erased on leaving. Meeting one again therefore means a cycle. The depth limit catches
        // loops that produce new reps each time: 256 nested directories are entered, the next is
        // refused.
        if (walkDepth_ >= kMaxWalkDepth || !walkVisited_.insert(rep.get()).second) {
            errorString_ += "\n" + rep->fullPath() + ": directory loop, not entered";
            ++errorCount_;
            return 2;
        }
        int r = loadForWalk(rep, op);
        if (r != 1) {
            walkVisited_.erase(rep.get());
            return r;
        }
        // Remembered so that both paths and the current record can be put back exactly, whichever
        // way the directory is left.
        const std::string rememberedTarget = targetDir_;
        const std::string rememberedSrc = srcDir_;
        KWFileTransfer* parentRecord = currentTransfer_;
        // A directory left early puts the walk back where it was: the next selected item
        // must not land inside it.
        auto leaveEarly = [&](int result, bool changeBack) {
            walkVisited_.erase(rep.get());
            currentTransfer_ = parentRecord;
            targetDir_ = rememberedTarget;
            srcDir_ = rememberedSrc;
            // The sessions have their own current directory, so restoring the strings is not
            // enough; a same-host copy uses two sessions, a delete only the target one.
            if (changeBack && isSameHostCopy(op)) {
                cdToDir(srcDir_, srcHandle_);
                cdToDir(rememberedTarget, targetHandle_);
            } else if (changeBack && op == KWOpDelete) {
                cdToDir(srcDir_, targetHandle_);
            }
            return result;
        };
        // A size walk only needs the children loaded, so it touches no paths, sessions or records.
        if (op != KWOpSize) {
            targetDir_ = targetDir_ + sep + name;
            srcDir_ = srcDir_ + sep + rep->filename();
            if (isSameHostCopy(op)) {
                // The source session enters the directory while the target session goes to the
                // parent, because a new name is given to makeRemoteDirectory relative to it.
                if (cdToDir(srcDir_, srcHandle_) != 1 || cdToDir(rememberedTarget, targetHandle_) != 1) {
                    updateErrorString();
                    return leaveEarly(2, true);
                }
                // The result is not tested here: whether the directory can be entered, just below,
                // decides. A directory that already exists is thus accepted and merged into.
                makeRemoteDirectory(newName ? *newName : targetDir_);
                if (cdToDir(targetDir_, targetHandle_) != 1) {
                    updateErrorString();
                    return leaveEarly(2, true);
                }
            } else if (op == KWOpDelete) {
                if (cdToDir(srcDir_, targetHandle_) != 1) {
                    updateErrorString();
                    return leaveEarly(2, true);
                }
            } else if (kwIsTransferPlan(op)) {
                reportProgress(KWProgressText, "Checking " + rep->filename());
                auto record = KWFileTransfer::newWithRep(rep);
                if (currentTransfer_)
                    currentTransfer_->addTransferObject(record);
                else
                    transferObjects_.push_back(record);
                // Children attach their records to this one, so the plan mirrors the tree. The raw
                // pointer stays valid because the parent record or transferObjects_ owns the
                // record.
                currentTransfer_ = record.get();
            }
        }
        ++walkDepth_;
        for (const KWFileRepPtr& child : rep->fileArray()) {
            int cr = recursiveOp(op, child, nullptr, handle);
            // 2 and 7 end this directory and, through the same test one level up, the directories
            // around it.
            if (cr == 2 || cr == 7) {
                --walkDepth_;
                return leaveEarly(cr, op != KWOpSize);
            }
        }
        --walkDepth_;
        walkVisited_.erase(rep.get());
        currentTransfer_ = parentRecord;
        if (op == KWOpSize) return 1;
        targetDir_ = rememberedTarget;
        srcDir_ = rememberedSrc;
        if (isSameHostCopy(op)) {
            // The sessions return to the parent directory before the next sibling is handled,
            // since copyRep and removeRep for it count on that place.
            if (cdToDir(srcDir_, srcHandle_) != 1 || cdToDir(rememberedTarget, targetHandle_) != 1) {
                updateErrorString();
                return 2;
            }
        } else if (op == KWOpDelete && cdToDir(srcDir_, targetHandle_) != 1) {
            updateErrorString();
            return 2;
        }
    }

    // Reached after the children, so a mode that takes away access to the directory is set only
    // once its contents are done.
    if (op == KWOpSetPermissions) return setPremissions(perms_, rep);
    if (isSameHostCopy(op)) {
        if (enter) return 1;
        if (copyRep(rep, name) == 2) {
            ++errorCount_;
            return 2;
        }
        return 1;
    }
    if (op == KWOpDelete) {
        // The children are gone by now, so the directory is empty when its own removal is asked
        // for, with the session back in its parent.
        if (removeRep(rep, handle) == 2) {
            ++errorCount_;
            return 2;
        }
        return 1;
    }
    // Directories that were entered already have their record; this adds one for files, and for
    // links, which are recorded without being followed.
    if (kwIsTransferPlan(op) && !enter) {
        auto record = KWFileTransfer::newWithRep(rep);
        if (currentTransfer_)
            currentTransfer_->addTransferObject(record);
        else
            transferObjects_.push_back(record);
    }
    return 1;
}

// Goes over the finished plan before execution: it marks what replaces an existing item, drops
// what the user skips, and sums up the size. It returns 7 when the user aborts or nothing remains.
int KWConnection::assembleFinalTransferObjects(int op) {
    // No session is taken here, on the main thread: the execution takes its own.
    totalTransferSize_ = 0;
    if (op == KWOpSaveBack) {
        // A save back replaces the file its copy stands for, without asking.
        for (const auto& record : transferObjects_)
            if (targetRep_ && targetRep_->fileWithName(targetNameFor(*record->fileRep()))) record->setReplaces(true);
        return 1;
    }
    if (op != KWOpDownload && op != KWOpUpload && op != KWOpOpenDocument && op != KWOpHostToHost) return 1;

    char sourceSep = srcConnectionObject_ ? srcConnectionObject_->separatorChar()
                                          : (srcRep_ && srcRep_->fsRep() ? srcRep_->fsRep()->separatorChar() : '/');
    // An explicit targetDir_ wins; otherwise the path of the target rep is used.
    std::string targetPath = targetDir_.empty() && targetRep_ ? targetRep_->fullPath() : targetDir_;
    int repeatConflict = 0;  // 0 ask, 1 replace all, 2 skip all, 3 resume all
    const bool resumable = canResume();
    int result = 1;
    // Skipped records are collected and erased after the loop, because erasing inside it would
    // invalidate the iterators.
    std::vector<KWFileTransfer*> removed;
    // A local directory rep that was never read knows no names; the disk does.
    bool localTarget = hasLocalTarget(op) && targetRep_ && targetRep_->isLocal();
    auto exists = [&](const std::string& name) {
        if (targetRep_ && targetRep_->fileWithName(name)) return true;
        return localTarget && kw::isPlainName(name) && kw::pathExists(kw::stringByAppendingPathComponent(targetPath, name, '/'));
    };
    for (auto it = transferObjects_.rbegin(); it != transferObjects_.rend(); ++it) {
        KWFileTransfer& record = **it;
        const std::string fileName = targetNameFor(*record.fileRep());
        if (exists(fileName)) {
            if (repeatConflict == 2) {
                removed.push_back(&record);
                continue;
            }
            if (repeatConflict == 3) record.resumeAll();
            if (repeatConflict == 0) {
                int repeat = 0;
                int answer = warning(targetPath + sourceSep + fileName + " already exist", "Replace", "Skip this file",
                                     "Abort all", resumable ? "Resume" : "", &repeat);
                // Buttons count from 1: Replace, Skip, Abort all, Resume. With "repeat" the answer
                // goes into repeatConflict, which lasts for this call only and spares the later
                // questions.
                if (answer == 2) {
                    removed.push_back(&record);
                    if (repeat) repeatConflict = 2;
                    continue;
                }
                if (answer == 3) return 7;
                if (answer == 4 && resumable) {
                    record.resumeAll();
                    if (repeat) repeatConflict = 3;
                } else if (repeat) {
                    repeatConflict = 1;
                }
            }
            // Set for Replace and Resume alike, since both write to a name that is already taken.
            record.setReplaces(true);
        }
        // Asked only for records that stay, so no question appears about a file already skipped.
        result = checkFileAttribs(record);
        if (result == 7) return 7;
    }
    std::erase_if(transferObjects_, [&](const auto& r) {
        return std::find(removed.begin(), removed.end(), r.get()) != removed.end();
    });
    // Items skipped at the attribute questions stay in the plan, but a plan of nothing else
    // has nothing to transfer either.
    if (std::all_of(transferObjects_.begin(), transferObjects_.end(),
                    [](const auto& r) { return r->opNeeded() == KWFileTransfer::Skip; }))
        return 7;
    return result;
}

// Settles unreadable items and links for a record and, before it, for its children. Repeated
// answers are kept in repeatUnrOp_ and repeatLinkOp_, so they reach across the whole tree and the
// other records. It returns 7 on "Abort all", otherwise 1.
int KWConnection::checkFileAttribs(KWFileTransfer& record) {
    for (const auto& child : record.transferObjects())
        if (checkFileAttribs(*child) == 7) return 7;
    const KWFileRepPtr& rep = record.fileRep();
    if (!rep->isReadable()) {
        if (repeatUnrOp_ == KWFileTransfer::Copy) {
            record.setOpNeeded(KWFileTransfer::Copy);
        } else if (repeatUnrOp_ == KWFileTransfer::Skip) {
            record.setOpNeeded(KWFileTransfer::Skip);
            return 1;
        } else {
            int repeat = 0;
            int answer = warning(rep->fullPath() + " is not readable.Copying is likely to fail", "Abort all",
                                 "Skip this file", "Try anyway", "", &repeat);
            // Here "Abort all" is the first button, and an answer that is neither Skip nor Try
            // anyway also ends the operation with 7.
            if (answer == 2) {
                record.setOpNeeded(KWFileTransfer::Skip);
                if (repeat) repeatUnrOp_ = KWFileTransfer::Skip;
                return 1;
            }
            if (answer != 3) return 7;
            record.setOpNeeded(KWFileTransfer::Copy);
            if (repeat) repeatUnrOp_ = KWFileTransfer::Copy;
        }
    }
    auto addSize = [&]() {
        // Directories and unknown or zero sizes add nothing to the total.
        if (!rep->isDirectory() && rep->fSize() > 0) totalTransferSize_ += rep->fSize();
    };
    if (rep->isLink()) {
        int choice = repeatLinkOp_;
        if (choice == 0) {
            int repeat = 0;
            int answer = warning(rep->fullPath() + " is a symbolic link", "Copy", "Abort all", "Skip", "New Link", &repeat);
            if (answer == 2) return 7;
            // Turns button positions into choices: 1 copies, 2 makes a new link, 3 skips. The
            // order differs from the buttons: button 4, "New Link", becomes choice 2, and an
            // unexpected answer becomes a skip.
            choice = answer == 1 ? 1 : answer == 3 ? 3 : answer == 4 ? 2 : 3;
            if (repeat) repeatLinkOp_ = choice;
        }
        if (choice == 1) {
            record.setOpNeeded(KWFileTransfer::Copy);
            addSize();
        } else if (choice == 2) {
            record.setOpNeeded(KWFileTransfer::NewLink);
        } else {
            record.setOpNeeded(KWFileTransfer::Skip);
        }
        return 1;
    }
    addSize();
    return 1;
}

// Carries out the plan record by record and stops at the first failure; records finished before it
// stay in place. Each replaced local item is moved aside first and is deleted or brought back
// depending on the result.
int KWConnection::executeFileTransfer() {
    KWFileRep* parent = srcRep_ ? srcRep_->parent() : nullptr;
    srcDir_ = parent ? parent->fullPath() : std::string();
    targetDir_ = targetRep_ ? targetRep_->fullPath() : std::string();
    int r = 1;
    if (hasLocalTarget(op_)) {
        // In a download the remote session is the target handle, although it reads the source; the
        // local side needs no session.
        r = cdToDir(srcDir_, targetHandle_);
    } else if (op_ == KWOpHostToHost || op_ == KWOpUpload || op_ == KWOpSaveBack) {
        if (op_ == KWOpHostToHost) cdToDir(srcDir_, srcHandle_);
        r = cdToDir(targetDir_, targetHandle_);
    }
    if (r != 1) return r;
    for (const auto& record : transferObjects_) {
        // Cleared for each record, so undoing a failed one removes only what that record made.
        madeLocally_.clear();
        std::optional<std::string> backup;
        // Nothing is moved aside for an item that is skipped anyway, nor for one that goes on
        // from the copy in its place.
        const bool resumed = record->opNeeded() == KWFileTransfer::Resume;
        if (record->opNeeded() != KWFileTransfer::Skip && !resumed) {
            KWBackupResult b = backupFileTransfer(*record);
            if (b.failed) return 2;
            // Must be taken before the transfer starts, while the old item still has its name; an
            // empty value means there was nothing to move.
            backup = b.path;
        }
        r = recursiveFileTransfer(*record);
        if (r == 1) {
            removeBackupFile(backup);
            // A move takes the source away only once all of it arrived.
            if (mode_ == KWOpMove && record->copiesWholeTree() && removeTransferredSource(record->fileRep()) != 1) return 2;
        } else {
            // A resumed copy stays as far as it got, to be resumed again.
            if (!resumed) restoreBackup(backup, record->fileRep());
            return r;
        }
    }
    return 1;
}

// Transfers one record with its children. Files go to the protocol step for the operation; for a
// directory, srcDir_ and targetDir_ move down together and come back at the end.
int KWConnection::recursiveFileTransfer(KWFileTransfer& record) {
    if (connStatus_ == 0) return 4;
    const KWFileRepPtr& rep = record.fileRep();
    if (record.opNeeded() == KWFileTransfer::Skip) return 1;
    bool local = hasLocalTarget(op_);
    // A listed name becomes part of a local path only when it is one plain name.
    if (local && !kw::isPlainName(rep->filename())) {
        errorString_ += "\n" + rep->fullPath() + ": unusable name";
        return 2;
    }
    if (record.opNeeded() == KWFileTransfer::NewLink) return createSymbolicLinkFor(rep);
    const std::string targetName = targetNameFor(*rep);
    if (local && !kw::isPlainName(targetName)) {
        errorString_ += "\n" + targetName + ": unusable name";
        return 2;
    }
    reportProgress(KWProgressText, "Transferring  " + rep->filename());
    int r = 1;
    if (rep->isDirectory() && !rep->isLink()) {
        const std::string savedSrc = srcDir_, savedTarget = targetDir_;
        // Left early, the directories are put back too: a backup is restored relative to them.
        struct Restore {
            KWConnection& c;
            const std::string &src, &target;
            ~Restore() {
                c.srcDir_ = src;
                c.targetDir_ = target;
            }
        } restore{*this, savedSrc, savedTarget};
        char sep = local ? '/' : separator();
        // Checked against the target's separator, which may differ from "/", so that the name adds
        // exactly one level.
        if (!kw::isPlainName(targetName, sep)) {
            errorString_ += "\n" + rep->fullPath() + ": unusable name";
            return 2;
        }
        srcDir_ = rep->fullPath();
        targetDir_ = kw::stringByAppendingPathComponent(targetDir_, targetName, sep);
        if (local) {
            cdToDir(srcDir_, targetHandle_);
            struct stat st;
            // Only a directory made here is recorded, so undoing leaves one that was there before.
            // An existing one is accepted if lstat sees a real directory; a link to a directory
            // does not count.
            if (::mkdir(targetDir_.c_str(), 0777) == 0) {
                madeLocally(targetDir_);
            } else if (!(errno == EEXIST && ::lstat(targetDir_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
                errorString_ += "Could not create " + targetDir_ + ", aborting...";
                // Clearing connStatus_ ends the whole operation, not just this directory.
                connStatus_ = 0;
                return 2;
            }
        } else {
            if (op_ == KWOpHostToHost && (r = cdToDir(srcDir_, srcHandle_)) != 1) return r;
            // Into a directory of its own making only: one already there was moved aside when
            // the user chose to replace it, or the item fails.
            if (makeRemoteDirectory(targetDir_) != 1) {
                errorString_ += "\nCould not create " + targetDir_;
                return 2;
            }
            // The session has to stand in the new directory before the children are sent.
            if ((r = cdToDir(targetDir_, targetHandle_)) != 1) return r;
        }
        for (const auto& child : record.transferObjects()) {
            r = recursiveFileTransfer(*child);
            if (r != 1) return r;
        }
        // Set back by hand because the cdToDir calls below need the old values now, and `restore`
        // acts only when the block ends.
        srcDir_ = savedSrc;
        targetDir_ = savedTarget;
        if (local) {
            cdToDir(srcDir_, targetHandle_);
        } else if (op_ == KWOpUpload || op_ == KWOpSaveBack) {
            cdToDir(targetDir_, targetHandle_);
        } else if (op_ == KWOpHostToHost) {
            if ((r = cdToDir(srcDir_, srcHandle_)) != 1) return r;
            cdToDir(targetDir_, targetHandle_);
        }
        r = 1;
    } else if (local) {
        // resuming_ is a member that the protocol step can read; it is set just for this call so
        // that the next file does not inherit it.
        resuming_ = record.opNeeded() == KWFileTransfer::Resume;
        r = transferRemoteToLocal(rep);
        resuming_ = false;
    } else if (op_ == KWOpUpload || op_ == KWOpSaveBack) {
        if (rep->isReadable()) {
            resuming_ = record.opNeeded() == KWFileTransfer::Resume;
            r = transferLocalToRemote(rep, -1.0, 0);
            resuming_ = false;
        } else {
            errorString_ += "\n" + rep->fullPath() + " is not readable";
            r = 2;
        }
    } else if (op_ == KWOpHostToHost) {
        r = transferRemoteToRemote(rep);
    }
    // An abort during a step may surface as a plain failure, so the flag decides and the caller
    // gets 4.
    return connStatus_ == 0 ? 4 : r;
}

// ---- Replacing local files -----------------------------------------------------------------

KWBackupResult KWConnection::backupFileTransfer(KWFileTransfer& record) {
    // Only local targets are moved aside here; for remote ones this reports success without a
    // backup.
    if (!hasLocalTarget(op_)) return {};
    const std::string name = targetNameFor(*record.fileRep());
    if (!kw::isPlainName(name)) {
        errorString_ += "\n" + name + ": unusable name";
        return {true, std::nullopt};
    }
    std::string target = kw::stringByAppendingPathComponent(targetDir_, name, '/');
    // Nothing under that name means nothing to protect: not failed, and no path.
    if (!kw::pathExists(target)) return {};
    // The old file is moved aside whole; it comes back if the new one does not arrive.
    std::string error;
    std::optional<std::string> backup = kw::moveAsideToBackup(target, &error);
    if (!backup) {
        errorString_ += "Could not remove " + error + "\n";
        return {true, std::nullopt};
    }
    return {false, backup};
}

// Deletes the old item once the new one has arrived. Without a backup it is a success with nothing
// to do.
int KWConnection::removeBackupFile(const std::optional<std::string>& path) {
    if (!path) return 1;
    std::string error;
    if (!kw::removeRecursively(*path, &error)) {
        errorString_ += "Could not remove " + *path + "\n";
        return 2;
    }
    return 1;
}

// Undoes a failed local transfer: first removes what it made, then gives the old item its name
// back. It builds the path from targetDir_, so that must again be the directory the backup was
// taken in.
int KWConnection::restoreBackup(const std::optional<std::string>& path, const KWFileRepPtr& rep) {
    const std::string name = targetNameFor(*rep);
    if (!hasLocalTarget(op_) || !kw::isPlainName(name)) return 1;
    std::string target = kw::stringByAppendingPathComponent(targetDir_, name, '/');
    // What another program put under the name meanwhile is no part of the failed copy.
    removeWhatWasMade(target);
    if (!path) return 1;
    // Does not overwrite: if the name is occupied after the cleanup, the message names both paths
    // so the old item can be found under its backup name.
    if (!kw::renameNoReplace(*path, target))
        errorString_ += "Could not restore " + target + " from " + *path + ": " + std::strerror(errno) + "\n";
    return 1;
}

// Remembers a created item by device and inode as well as by path, which lets the cleanup
// recognize it later. Uses lstat, so a new link is recorded itself and not what it points to.
void KWConnection::madeLocally(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) madeLocally_.push_back({path, st.st_dev, st.st_ino, S_ISDIR(st.st_mode)});
}

void KWConnection::removeWhatWasMade(const std::string& target) {
    // The trailing "/" limits the match to contents: for "/d/a" it covers "/d/a/x" but not
    // "/d/ab".
    const std::string inside = target + "/";
    // Newest first, so the contents of a directory go before the directory, which rmdir removes
    // only when empty.
    for (auto it = madeLocally_.rbegin(); it != madeLocally_.rend(); ++it) {
        if (it->path != target && it->path.rfind(inside, 0) != 0) continue;
        // Only the very item made: a name taken over since then is another's.
        struct stat st;
        if (::lstat(it->path.c_str(), &st) != 0 || st.st_dev != it->device || st.st_ino != it->inode ||
            S_ISDIR(st.st_mode) != it->directory)
            continue;
        // rmdir fails on a directory where something else has been put meanwhile, so that content
        // stays.
        if (it->directory)
            ::rmdir(it->path.c_str());
        else
            ::unlink(it->path.c_str());
    }
    // The records are dropped whether or not the removal worked; a second cleanup for this target
    // finds nothing.
    std::erase_if(madeLocally_, [&](const LocalItem& i) { return i.path == target || i.path.rfind(inside, 0) == 0; });
}

int KWConnection::createSymbolicLinkFor(const KWFileRepPtr& rep) {
    if (!hasLocalTarget(op_)) return 1;
    if (rep->linkTo().empty()) return 1;
    const std::string name = targetNameFor(*rep);
    if (!kw::isPlainName(name)) {
        errorString_ += "\n" + name + ": unusable name";
        return 2;
    }
    std::string link = kw::stringByAppendingPathComponent(targetDir_, name, '/');
    // symlink() fails on a name that exists, so whatever is there has to go first.
    if (kw::pathExists(link) && !kw::removeRecursively(link)) {
        errorString_ += "Could not remove " + link + "\n";
        return 2;
    }
    // The link text is stored exactly as the host gave it, and its destination need not exist; a
    // relative one is resolved from the directory the new link is in.
    if (::symlink(rep->linkTo().c_str(), link.c_str()) != 0) {
        errorString_ += "Could not create symbolic link " + link + " -> " + rep->linkTo() + "\n";
        return 2;
    }
    madeLocally(link);
    return 1;
}

std::string KWConnection::targetNameFor(const KWFileRep& rep) const {
    // Only the one selected item is renamed; what is inside it keeps its names.
    if (!targetNewName_.empty() && srcRep_.get() == &rep && !rep.isMultiple()) return targetNewName_;
    return rep.filename();
}

// Last step of a move, run after the record has arrived. Only a local source can be removed here;
// a remote one gives an error and the copied data stays on the target.
int KWConnection::removeTransferredSource(const KWFileRepPtr& rep) {
    if (!rep->isLocal()) {
        errorString_ += "\n" + rep->fullPath() + ": the source of a move cannot be removed on this connection";
        return 2;
    }
    std::string error;
    if (!kw::removeRecursively(rep->fullPath(), &error)) {
        errorString_ += "\nCould not remove " + rep->fullPath() + ": " + error;
        return 2;
    }
    return 1;
}
