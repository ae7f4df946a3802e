// The transfers of a shell connection: planning and running them, the steps of the walk on
// a remote target (directories, backups, links) and what they share. The bytes travel in
// KWRexecUpload.cpp, KWRexecDownload.cpp and KWRexecHostToHost.cpp.
#include "shell/KWRexecOperation.h"

#include "model/KWOpCode.h"
#include "platform/Locks.h"
#include "shell/KWRexecFileSystemRep.h"
#include "shell/TransferNames.h"
#include "util/ShellQuoting.h"
#include "shell/ShellStream.h"

#include <chrono>

namespace {
// Seconds over which a transfer's speed is measured.
constexpr double kRateWindowSeconds = 1.0;
}  // namespace

KWRexecFileSystemRep* KWRexecOperation::documentOf(const std::shared_ptr<KWFileHandle>& handle) const {
    if (handle && handle == srcHandle_ && srcConnectionObject_) return dynamic_cast<KWRexecFileSystemRep*>(srcConnectionObject_);
    return shellDocument();
}

int KWRexecOperation::allocateSourceHandle() {
    auto* source = dynamic_cast<KWRexecFileSystemRep*>(srcConnectionObject_);
    if (!source) {
        errorString_ += "\nThe source of the copy is not a shell connection";
        return 6;
    }
    return awaitHandle(source, true);
}

int KWRexecOperation::runTransfer(int op, KWData& returnObject) {
    const bool remoteSourcePlan = op == KWOpDownloadPlan || op == KWOpOpenDocumentPlan || op == KWOpHostToHostPlan;
    auto failWith = [&](int code) {
        returnObject = errorString_;
        return connStatus_ == 0 ? 4 : code;
    };
    if (kwIsTransferPlan(op)) {
        // Only a remote source is listed on a session; a local tree is read on the disk.
        if (remoteSourcePlan && allocateHandle() != 1) return failWith(6);
        targetDir_ = targetRep_ ? targetRep_->fullPath() : std::string();
        KWFileRep* parent = srcRep_ ? srcRep_->parent() : nullptr;
        srcDir_ = parent ? parent->fullPath() : std::string();
        int r = recursiveOp(op, targetHandle_);
        returnObject = errorString_;
        return r;
    }
    if (allocateHandle() != 1) return failWith(6);
    if (op == KWOpHostToHost) {
        int r = allocateSourceHandle();
        if (r != 1) return failWith(r == 4 ? 4 : 6);
    }
    int r = executeFileTransfer();
    if (r != 1 && connStatus_ != 0) tellLostSessions();
    returnObject = errorString_;
    if (connStatus_ == 0) return 4;
    return r == 1 && errorString_.empty() ? 1 : (r == 1 ? 2 : r);
}

void KWRexecOperation::tellLostSessions() {
    const std::pair<const std::shared_ptr<KWFileHandle>*, KWRexecFileSystemRep*> sessions[] = {
        {&targetHandle_, shellDocument()}, {&srcHandle_, dynamic_cast<KWRexecFileSystemRep*>(srcConnectionObject_)}};
    for (const auto& [handle, doc] : sessions) {
        if (!*handle || (*handle)->isValidHandle() || !doc) continue;
        const std::string said = doc->sessionEndText(**handle);
        if (!said.empty()) errorString_ += "\n" + said;
    }
}

void KWRexecOperation::deallocateHandle() {
    if (kwIsTransferExecution(op_))
        flagAborted();
    else
        KWConnection::deallocateHandle();
}

void KWRexecOperation::reallyDeallocateHandle() { KWConnection::deallocateHandle(); }

bool KWRexecOperation::replacesTarget(const KWFileRep& rep) const {
    return currentRecord_ && currentRecord_->fileRep().get() == &rep && currentRecord_->replaces();
}

void KWRexecOperation::reportBytes(const std::string& name, double done, double total, double factor) {
    int percent = total > 0 ? static_cast<int>(done * factor * 100.0 / total) : (done > 0 ? 100 : 0);
    reportProgress(KWProgressCopying, total, std::min(percent, 100), &name);
    // The speed over the last second or so, smoothed; a new file starts afresh.
    const auto now = std::chrono::steady_clock::now();
    if (name != rateFile_ || done < rateMarkBytes_) {
        rateFile_ = name;
        rateMark_ = now;
        rateMarkBytes_ = done;
        rate_ = -1;
        return;
    }
    double seconds = std::chrono::duration<double>(now - rateMark_).count();
    if (seconds < kRateWindowSeconds) return;
    double recent = (done - rateMarkBytes_) * factor / seconds;
    rate_ = rate_ < 0 ? recent : (rate_ + recent) / 2;
    rateMark_ = now;
    rateMarkBytes_ = done;
    reportRate(rate_);
}

// ---- Steps of the walk on a remote target --------------------------------------------------

int KWRexecOperation::makeRemoteDirectory(const std::string& path) {
    KWRexecFileSystemRep* doc = shellDocument();
    if (!doc || !targetHandle_) return 2;
    CommandResult answer;
    int r = doc->run(*targetHandle_, &answer, "newfolder", {path});
    if (r == 1 && answer.text.empty()) return 1;
    appendErrorStringWithData(answer.text + "\n");
    return 2;
}

KWBackupResult KWRexecOperation::backupFileTransfer(KWFileTransfer& record) {
    currentRecord_ = &record;
    if (!kwIsTransferExecution(op_) || op_ == KWOpDownload || op_ == KWOpOpenDocument) return KWConnection::backupFileTransfer(record);
    // Asked about or not, a name the user did not agree to replace is never touched here:
    // the transfer then finds it taken and fails.
    if (!record.replaces()) return {};
    KWRexecFileSystemRep* doc = shellDocument();
    const KWFileRepPtr& rep = record.fileRep();
    const std::string name = targetNameFor(*rep);
    const std::string backup = kw::transferBackupName(name);
    CommandResult answer;
    int r = doc->run(*targetHandle_, &answer, "backup_file",
                     {targetDir_, name, backup, rep->isDirectory() && !rep->isLink() ? "directory" : "file"});
    if (r == 1 && !answer.text.empty() && answer.text[0] == '0') return {false, backup};
    if (r == 1 && !answer.text.empty() && answer.text[0] == '2') return {};
    errorString_ += doc->displayStringFor(name) + " is not writable, backup failed\n";
    return {true, std::nullopt};
}

int KWRexecOperation::removeBackupFile(const std::optional<std::string>& path) {
    if (!path) return 1;
    if (!kwIsTransferExecution(op_) || op_ == KWOpDownload || op_ == KWOpOpenDocument) return KWConnection::removeBackupFile(path);
    CommandResult answer;
    int r = shellDocument()->run(*targetHandle_, &answer, "remove_backup", {targetDir_, *path});
    if (r == 1 && answer.text.empty()) return 1;
    errorString_ += "Could not remove backup file " + shellDocument()->displayStringFor(*path) + "\n";
    return 2;
}

int KWRexecOperation::restoreBackup(const std::optional<std::string>& path, const KWFileRepPtr& rep) {
    if (!kwIsTransferExecution(op_) || op_ == KWOpDownload || op_ == KWOpOpenDocument) return KWConnection::restoreBackup(path, rep);
    // A directory that failed half-way is the transfer's own making; a file never reached
    // its name.
    bool madeDirectory = rep->isDirectory() && !rep->isLink();
    if (!path && !madeDirectory) return 1;
    KWRexecFileSystemRep* doc = shellDocument();
    CommandResult answer;
    // A session that died in the transfer leaves the original aside: another one puts it back.
    int r = runOnWorkingSession(*doc, targetHandle_, &answer, "restore_backup",
                                {targetDir_, targetNameFor(*rep), path.value_or(std::string()), madeDirectory ? "yes" : "no"});
    if (r < 0) {
        if (path) errorString_ += "\nThe original is kept as " + doc->displayStringFor(*path) + " in " + doc->displayStringFor(targetDir_);
        return 1;
    }
    if (r != 1 || !answer.text.empty()) appendErrorStringWithData(answer.text + "\n");
    return 1;
}

int KWRexecOperation::createSymbolicLinkFor(const KWFileRepPtr& rep) {
    if (op_ != KWOpUpload && op_ != KWOpSaveBack && op_ != KWOpHostToHost) return KWConnection::createSymbolicLinkFor(rep);
    if (rep->linkTo().empty()) return 1;
    KWRexecFileSystemRep* doc = shellDocument();
    CommandResult answer;
    const std::string path = targetDir_ + "/" + targetNameFor(*rep);
    int r = doc->run(*targetHandle_, &answer, "linkfile", {ShellArg::words(kw::bourneString(rep->linkTo())), path});
    if (r == 1 && answer.text.empty()) return 1;
    appendErrorStringWithData(answer.text + "\n");
    return 2;
}

int KWRexecOperation::removeTransferredSource(const KWFileRepPtr& rep) {
    if (rep->isLocal()) return KWConnection::removeTransferredSource(rep);
    // The remote source: the main session of a download, the source session of a copy
    // between hosts.
    const std::shared_ptr<KWFileHandle>& handle = op_ == KWOpHostToHost ? srcHandle_ : targetHandle_;
    KWRexecFileSystemRep* doc = documentOf(handle);
    KWFileRep* parent = rep->parent();
    if (!doc || !handle || !parent) return 2;
    return deleteOnHost(*doc, *handle, parent->fullPath(), rep->filename());
}

int KWRexecOperation::runOnWorkingSession(KWRexecFileSystemRep& doc, const std::shared_ptr<KWFileHandle>& handle,
                                          CommandResult* answer, const std::string& command, const std::vector<ShellArg>& args) {
    // Never run twice: a command whose answer was lost may have been carried out, and again
    // it could undo itself (a restored original taken for what the transfer made).
    if (handle && handle->isValidHandle()) return doc.run(*handle, answer, command, args);
    std::string errors;
    std::shared_ptr<KWFileHandle> fresh = doc.getFileHandle(errors);
    if (!fresh) return -1;
    int r = doc.run(*fresh, answer, command, args);
    doc.handleReleased(fresh);
    return r;
}

void KWRexecOperation::removeTemporary(KWRexecFileSystemRep& doc, const std::shared_ptr<KWFileHandle>& handle,
                                       const std::string& tmp) {
    if (runOnWorkingSession(doc, handle, nullptr, "remove_temporary", {targetDir_, tmp}) < 0)
        errorString_ += "\nThe temporary file " + tmp + " is left in " + doc.displayStringFor(targetDir_);
}
