// Copies that never pass through this machine's disk: between two FTP servers, and on one
// server (FTP has no copy command) between two connections to it. The operation's main
// connection is the destination, the second connection the source.
#include "ftp/KWFTPOperation.h"

#include "ftp/FtpServerCopy.h"
#include "ftp/KWFTPFileHandle.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "model/KWOpCode.h"
#include "platform/RunLoop.h"
#include "util/PathAdditions.h"

#include <cerrno>
#include <cstdlib>

namespace {
// Two documents count as one server when they are the same object or agree in host name and port,
// so connections opened separately still match. A null on either side matches nothing. The casts
// are unchecked: two different documents passed here must both be remote ones.
bool sameServer(KWFileSystemRep* a, KWFileSystemRep* b) {
    if (!a || !b) return false;
    if (a == b) return true;
    return a->remoteHostName() == b->remoteHostName() && static_cast<KWRemoteFileSystemRep*>(a)->protocolPort() ==
                                                             static_cast<KWRemoteFileSystemRep*>(b)->protocolPort();
}

// Whether `path` is `dir` or lies inside it.
bool isWithin(const std::string& path, const std::string& dir, char sep) {
    // The character after the prefix must be a separator, so "/pub/ab" is not inside "/pub/a". A
    // `dir` that itself ends in the separator, such as the root "/", has used it up already, hence
    // the second test.
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           (path[dir.size()] == sep || (!dir.empty() && dir.back() == sep)));
}
}  // namespace

// Works on paths alone and sends nothing, so it can run before a second connection is taken.
// Directory /pub/a copied into /pub/a/sub as "a" lands at /pub/a/sub/a, inside itself, and is
// refused; a file or a link is refused only when the landing path is exactly its own.
bool KWFTPOperation::landsOnItself(const KWFileRepPtr& item, const std::string& into, const std::string& name) {
    if (!sameServer(item->fsRep(), connectionObject_)) return false;
    const char sep = separator();
    const std::string landing = kw::stringByAppendingPathComponent(into, name, sep);
    // A directory copied into itself would never end.
    if (landing != item->fullPath() && !(item->isDirectory() && !item->isLink() && isWithin(landing, item->fullPath(), sep)))
        return false;
    addServerText("\n" + item->fullPath() + " cannot be copied onto itself");
    return true;
}

// With neither a source document nor a source rep, the operation's own document lends the second
// connection. Every outcome of the wait other than 1 is reported to callers as 2.
int KWFTPOperation::allocateSourceHandle() {
    if (!srcConnectionObject_ && srcRep_) srcConnectionObject_ = srcRep_->fsRep();
    KWFileSystemRep* doc = srcConnectionObject_ ? srcConnectionObject_ : connectionObject_;
    if (!doc) return 2;
    // The length is noted so that the heading can go in front of the reason the wait appended, and
    // is added only when there is such a reason.
    const size_t errorsBefore = errorString_.size();
    const int r = awaitHandle(doc, true);
    if (r == 6 && errorString_.size() > errorsBefore)
        errorString_.insert(errorsBefore, "\nNo second connection to " + doc->remoteHostName() + " could be had:");
    return r == 1 ? 1 : 2;
}

// What the server answers is remembered in its document: 2 means SIZE is not offered and is not
// sent again, 1 means it has worked. No value means the size is unknown, never that the file is
// empty.
std::optional<uint64_t> KWFTPOperation::sizeOn(const std::shared_ptr<KWFileHandle>& handle, const std::string& name) {
    KWFTPFileSystemRep* doc = documentOf(handle);
    if (!doc || doc->hasSizeCommand() == 2) return std::nullopt;
    kw::ftp::Reply r = commandOn(handle, "SIZE " + name);
    // These codes reject the command itself. Other failures, such as 550 for one file, say nothing
    // about SIZE in general and leave the document's mark alone.
    if (r.code == 500 || r.code == 502 || r.code == 504) {
        doc->hasSizeCommand() = 2;
        return std::nullopt;
    }
    // For "213 1048576" the blank is at index 3 and the number is read from index 4.
    size_t blank = r.line.find(' ');
    if (!r.completed() || blank == std::string::npos) return std::nullopt;
    char* end = nullptr;
    // strtoull reports overflow only through errno, which it never clears, so an old error would
    // otherwise be taken for one of this number. An `end` that has not moved means there were no
    // digits.
    errno = 0;
    unsigned long long size = std::strtoull(r.line.c_str() + blank + 1, &end, 10);
    if (errno != 0 || end == r.line.c_str() + blank + 1) return std::nullopt;
    doc->hasSizeCommand() = 1;
    return static_cast<uint64_t>(size);
}

// The connection is closed before it is handed back, so the pool does not get one still inside a
// transfer. The fresh one starts in the server's login directory, so it must change to the target
// directory before names relative to it are used.
int KWFTPOperation::replaceTargetConnection() {
    if (KWFTPFileHandle* h = control()) h->closeFile();
    if (connectionObject_) connectionObject_->handleReleased(targetHandle_);
    setTargetHandle(nullptr);
    if (allocateHandle() != 1) return 2;
    return cdToDir(targetDir_, targetHandle_);
}

// ---- One file ------------------------------------------------------------------------------

int KWFTPOperation::copyOneFile(const std::string& sourceName, const std::string& name, const KWFileRepPtr& rep) {
    // Both ends must be FTP connections; a missing handle or one of another kind ends the copy
    // before any command is sent.
    auto* source = dynamic_cast<KWFTPFileHandle*>(srcHandle_.get());
    KWFTPFileHandle* target = control();
    if (!source || !target) return 2;
    kw::ftp::ServerCopy copy;
    copy.sourceName = sourceName;
    copy.targetName = name;
    if (commandOn(srcHandle_, "TYPE I").completed()) copy.expectedSize = sizeOn(srcHandle_, sourceName);
    copy.idleTimeout = KWFTPFileSystemRep::replyTimeout();
    const double total = copy.expectedSize ? static_cast<double>(*copy.expectedSize) : rep->fSize();
    const std::string shown = rep->filename();
    copy.progress = [this, total, shown](uint64_t done) {
        // 500 of 2000 bytes gives 25. A total of zero would divide by zero, so it shows 100.
        int percent = total > 0 ? static_cast<int>(static_cast<double>(done) * 100.0 / total) : 100;
        reportProgress(KWProgressCopyingUnknown, total, percent, &shown);
    };
    std::string error;
    kw::ftp::ServerCopyResult r;
    if (relaysServerCopies()) {
        // Each side has its own route and passive setting, since the two documents may differ;
        // both share the one stop flag. The routes must outlive the relay call that uses them.
        auto sourceRoute = routeOn(srcHandle_), targetRoute = route();
        if (!sourceRoute || !targetRoute) return 2;
        kw::ftp::TransferContext from{source->control(), *sourceRoute, documentOf(srcHandle_)->isPassive() != 0, &connStatus_};
        kw::ftp::TransferContext to{target->control(), *targetRoute, ftpDocument()->isPassive() != 0, &connStatus_};
        r = kw::ftp::relayBetweenServers(from, to, copy, error);
    } else {
        // The destination's size says how far the copy is, asked over a further connection
        // when the document has one to spare.
        if (!sizeProbe_ && connectionObject_) {
            // Failing to get this connection is no error: the copy runs without a known size at
            // the destination. Once found, it is kept for the files that follow.
            std::string ignored;
            std::shared_ptr<KWFileHandle> probe = connectionObject_->getFileHandle(ignored);
            // SIZE is asked with a bare name, so the probe has to stand in the target directory
            // and in binary type; one that cannot is given back at once.
            if (probe && (cdToDir(targetDir_, probe) != 1 || !commandOn(probe, "TYPE I").completed())) {
                connectionObject_->handleReleased(probe);
                probe.reset();
            }
            // A stop may come from another thread and reaches for this same pointer, so it is set
            // under the lock.
            std::lock_guard lock(probeMutex_);
            sizeProbe_ = probe;
        }
        if (sizeProbe_) copy.targetSize = [this, name]() { return sizeOn(sizeProbe_, name); };
        r = kw::ftp::copyBetweenServers(target->control(), source->control(), copy, &connStatus_, error);
    }
    // Asked before the result, so that a copy broken off by the user returns 4 and does not add
    // the interrupted connection's error to the text.
    if (stopped()) return 4;
    if (r != kw::ftp::ServerCopyDone) {
        addServerText("\n" + error);
        return 2;
    }
    return 1;
}

// Returns 1 when copied, 2 on failure and 4 when stopped. A link the source's document does not
// copy counts as done. Both connections must already stand in their directories, since the
// commands carry bare names.
int KWFTPOperation::copyFileBetweenServers(const KWFileRepPtr& rep, const std::string& targetName) {
    if (stopped()) return 4;
    KWFTPFileSystemRep* sourceDoc = documentOf(srcHandle_);
    if (!sourceDoc) return 2;
    if (rep->isLink() && !sourceDoc->shouldCopyLinks()) return 1;
    std::optional<std::string> from = hostName(rep->filename(), sourceDoc), to = hostName(targetName);
    if (!from || !to) return 2;
    bool exists = false;
    // The viewers' tree is read on the main thread. This is a look at the entries held in memory,
    // not a question to the server.
    kw::runOnMainAndWait([&]() {
        KWFileRepPtr dir = connectionObject_->existingDirectoryForPath(targetDir_);
        KWFileRepPtr there = dir ? dir->fileWithName(targetName) : nullptr;
        // A duplicate's placeholder is no file on the server yet.
        exists = there && there != targetRep_;
    });
    // What has the name stays until the copy is complete: the copy goes to a free name
    // first and takes the name only then.
    std::string storeAs = targetName;
    if (exists) {
        std::optional<std::string> free = freeName(targetHandle_, targetDir_, targetName);
        if (!free) return 2;
        storeAs = *free;
        // Finding the free name lists the directory over this same connection, so the current
        // directory is set again before the bare name is stored.
        if (cdToDir(targetDir_, targetHandle_) != 1) {
            updateErrorString();
            return 2;
        }
    }
    std::optional<std::string> storeHost = hostName(storeAs);
    if (!storeHost) return 2;
    int r = copyOneFile(*from, *storeHost, rep);
    if (r != 1) {
        // Only what this copy made goes, after a stop too; the connection left inside the
        // transfer is replaced.
        evenIfStopped([&]() {
            // DELE can only be sent on a connection that still answers, so an unusable one is
            // replaced first. If that fails, the partial file cannot be removed and the clean-up
            // gives up.
            if (control() && control()->control().unusable() && replaceTargetConnection() != 1) return 2;
            command("DELE " + *storeHost);
            return 1;
        });
        return r == 4 ? 4 : 2;
    }
    // RNFR must get an intermediate reply (3xx) before RNTO may follow. If either is refused, the
    // finished copy is not deleted; the user is told the name it has.
    if (storeAs != targetName && (command("RNFR " + *storeHost).result != 3 || !command("RNTO " + *to).completed())) {
        updateErrorString();
        addServerText("\nThe copy of " + rep->filename() + " is kept as " + storeAs);
        return 2;
    }
    return 1;
}

int KWFTPOperation::copyRep(const KWFileRepPtr& rep, const std::string& newName) {
    return copyFileBetweenServers(rep, newName.empty() ? rep->filename() : newName);
}

int KWFTPOperation::transferRemoteToRemote(const KWFileRepPtr& rep) { return copyFileBetweenServers(rep, targetNameFor(*rep)); }

int KWFTPOperation::removeTransferredSource(const KWFileRepPtr& rep) {
    // A local source has no server to ask, so the base class removes it.
    if (rep->isLocal()) return KWConnection::removeTransferredSource(rep);
    KWFileRep* parent = rep->parent();
    // Copies between servers hold the source's own connection; a download's source is the
    // operation's main one.
    const bool betweenServers = op_ == KWOpHostToHost || op_ == KWOpMove;
    // The parent's path is needed because the removal goes by name within a directory. Taking the
    // source connection here also covers a call made when none is held yet.
    if (!parent || (betweenServers && allocateSourceHandle() != 1)) return 2;
    // A link is removed as a plain entry, even one to a directory, so the contents it points to
    // are not touched.
    int r = removeTree(betweenServers ? srcHandle_ : targetHandle_, parent->fullPath(), rep->filename(),
                       rep->isDirectory() && !rep->isLink());
    if (r != 1) addServerText("\n" + rep->fullPath() + " was copied but could not be removed: it is kept");
    return r;
}

// ---- Copy, move and duplicate on one server ----------------------------------------------------

int KWFTPOperation::sameServerCopy(int op, KWData& returnObject) {
    // The first item of an explicit list stands in for a missing source rep, because the source
    // document is taken from it.
    if (!srcRep_) {
        if (srcFileReps_.empty()) return finish(2, returnObject);
        srcRep_ = srcFileReps_.front();
    }
    srcConnectionObject_ = srcRep_->fsRep();
    // Set before the names are worked out, since `itemName` treats a duplicate differently.
    op_ = op;
    const std::vector<KWFileRepPtr> items = srcFileReps_.empty() ? srcRep_->assembleFiles() : srcFileReps_;
    const std::string into = targetDir_.empty() && targetRep_ ? targetRep_->fullPath() : targetDir_;
    // All items are checked before the first is copied, so one refused item means that nothing on
    // the server has changed.
    for (const KWFileRepPtr& item : items)
        if (landsOnItself(item, into, itemName(item, items.size()))) return finish(2, returnObject);
    if (allocateSourceHandle() != 1) return finish(2, returnObject);
    int r = servToServCopy();
    reportProgress(KWProgressDone, -1, 100, nullptr);
    return finish(r, returnObject);
}

std::string KWFTPOperation::itemName(const KWFileRepPtr& item, size_t count) const {
    // A new name applies only to a single item: with three items, one shared name would put each
    // on top of the last, so they keep their own.
    if (op_ == KWOpDuplicate && targetRep_) return targetRep_->filename();
    return count == 1 && !targetNewName_.empty() ? targetNewName_ : item->filename();
}

int KWFTPOperation::servToServCopy() {
    if (!targetRep_) {
        errorString_ += "Internal Error: No Target Rep";
        return 2;
    }
    // A duplicate's target is its placeholder, in the source's own directory.
    KWFileRepPtr targetDirRep = op_ == KWOpDuplicate && targetRep_->parent() ? targetRep_->parent()->self() : targetRep_;
    if (targetDir_.empty()) targetDir_ = targetDirRep->fullPath();
    // A duplicate's placeholder stands in the viewers' tree for the copy to come: its
    // directory is listed apart, since a listing into the tree would drop the placeholder.
    KWFileRepPtr listed = targetDirRep;
    if (op_ == KWOpDuplicate) {
        // The destination connection is needed already for this listing, so it is taken here.
        listed = allocateHandle() == 1 ? scratchListing(targetHandle_, targetDir_) : nullptr;
        if (!listed) return 2;
    } else if (synchronousValidate(targetDirRep, 0, 0) != 1) {
        addServerText("Failed to load " + targetDir_ + "\n");
        return 2;
    }
    // Items are addressed by bare names, so each connection must stand in its own directory before
    // the first one.
    if (cdToDir(srcDir_, srcHandle_) != 1 || cdToDir(targetDir_, targetHandle_) != 1) {
        updateErrorString();
        return 2;
    }
    std::vector<KWFileRepPtr> items = srcFileReps_.empty() ? srcRep_->assembleFiles() : srcFileReps_;
    int result = 1;
    for (const KWFileRepPtr& item : items) {
        if (stopped()) return 4;
        std::string name = itemName(item, items.size());
        const bool directory = item->isDirectory() && !item->isLink();
        bool exists = false;
        kw::runOnMainAndWait([&]() { exists = listed->fileWithName(name) != nullptr; });
        if (exists && op_ == KWOpDuplicate) {
            // A duplicate makes a new file; it replaces nothing.
            addServerText("\n" + name + " already exists");
            result = 2;
            continue;
        }
        // Only a directory meeting an existing entry needs the swap of whole trees; a single file
        // is put in place safely by `copyFileBetweenServers`.
        int r = directory && exists ? copyTreeOver(item, name) : recursiveOp(op_, item, &name, targetHandle_);
        if (r == 4 || stopped()) return 4;
        if (r != 1) {
            // One failed item does not end the run: the rest are still copied, and the 2 is kept
            // for the end. A stop, in contrast, returns at once.
            result = 2;
            continue;
        }
        // A move takes the source away only once every part of it arrived.
        if (op_ == KWOpMove && removeTransferredSource(item) != 1) result = 2;
        // Walking into a directory or removing a source can leave either connection elsewhere, so
        // both go back before the next item.
        cdToDir(srcDir_, srcHandle_);
        cdToDir(targetDir_, targetHandle_);
    }
    return result;
}

// Both names are relative to the destination connection's current directory, which the caller must
// have set. A name that cannot be sent has already left its reason in the error text.
bool KWFTPOperation::renameOnTarget(const std::string& from, const std::string& to) {
    std::optional<std::string> a = hostName(from), b = hostName(to);
    if (!a || !b) return false;
    if (command("RNFR " + *a).result == 3 && command("RNTO " + *b).completed()) return true;
    updateErrorString();
    return false;
}

// For an existing "docs", the copy is built under a free name, "docs" is renamed to a second free
// name, the copy becomes "docs", and only then is the old tree removed. Until the first rename,
// the old tree is untouched.
int KWFTPOperation::copyTreeOver(const KWFileRepPtr& item, const std::string& name) {
    // A tree replaces the one of its name only once it is complete.
    std::optional<std::string> temp = freeName(targetHandle_, targetDir_, name);
    if (!temp || cdToDir(targetDir_, targetHandle_) != 1) return 2;
    int r = recursiveOp(op_, item, &*temp, targetHandle_);
    if (r != 1) {
        if (r == 4 || stopped()) return 4;
        removeTree(targetHandle_, targetDir_, *temp, true);
        return 2;
    }
    // The directory is listed afresh, so the finished copy is seen there and the backup gets a
    // different name.
    std::optional<std::string> backup = freeName(targetHandle_, targetDir_, name);
    if (!backup || cdToDir(targetDir_, targetHandle_) != 1 || !renameOnTarget(name, *backup)) {
        addServerText("\nThe copy of " + item->filename() + " is kept as " + *temp);
        return 2;
    }
    if (!renameOnTarget(*temp, name)) {
        // The old tree gets its name back, so a failed swap does not leave the name empty.
        renameOnTarget(*backup, name);
        addServerText("\nThe copy of " + item->filename() + " is kept as " + *temp);
        return 2;
    }
    // A failed removal of the old tree makes the item count as failed, though the new one is in
    // place; a move then keeps its source.
    return removeTree(targetHandle_, targetDir_, *backup, true);
}

// ---- Between two servers -----------------------------------------------------------------------

int KWFTPOperation::hostToHost(int op, KWData& returnObject) {
    // Planning and running both need the source connection. The plan refuses items that would land
    // on themselves and walks the tree; any other `op` runs the transfer.
    if (allocateSourceHandle() != 1) return finish(2, returnObject);
    if (op == KWOpHostToHostPlan) {
        const std::string into = targetRep_ ? targetRep_->fullPath() : targetDir_;
        for (const KWFileRepPtr& item : srcRep_ ? srcRep_->assembleFiles() : std::vector<KWFileRepPtr>{})
            if (landsOnItself(item, into, targetNameFor(*item))) return finish(2, returnObject);
        return finish(recursiveOp(op, targetHandle_), returnObject);
    }
    int r = executeFileTransfer();
    if (r == 7) r = 1;  // stopped at a question: nothing more to do
    return finish(r, returnObject);
}
