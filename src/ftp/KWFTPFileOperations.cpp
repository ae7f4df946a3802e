// What an FTP operation does to the server's files: permissions, renaming, deleting whole
// trees, new directories and empty files, sizes, and the backups the transfer walk asks for
// when a file is replaced. Every name goes out as the server spells it.
#include "ftp/KWFTPOperation.h"

#include "ftp/KWFTPFileHandle.h"
#include "ftp/KWFTPFileRep.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "model/KWOpCode.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "util/PathAdditions.h"

#include <cstdio>
#include <functional>

namespace {
// Deeper than any real tree: a removal that goes further is caught in a loop.
constexpr int kMaxRemoveDepth = 256;
// Nine rwx bits plus set-user-ID, set-group-ID and sticky; anything higher is cut off before a
// mode is sent.
constexpr int kPermissionBits = 07777;

}  // namespace

// Bits set in `keep` come from the old mode, all others from the wanted one. Old 0644, wanted 0700
// and keep 0077 give 0044 | 0700 = 0744.
int KWFTPOperation::mergedMode(int old, int wanted, int keep) {
    return ((old & keep) | (wanted & ~keep)) & kPermissionBits;
}

bool KWFTPOperation::relaysServerCopies() { return kw::UserDefaults::standard().boolForKey("KWFTPRelayServerCopies"); }

// On refusal the reason is already in errorString_, so callers just return their failure without
// asking for the server's reply text.
std::optional<std::string> KWFTPOperation::hostName(const std::string& name, KWFTPFileSystemRep*) {
    // Names are kept as the server's own bytes, and go back as they came; only a name that
    // would end the command line is refused.
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        errorString_ += "\nA name holding a line break or NUL byte is not sent";
        return std::nullopt;
    }
    return name;
}

// Most cases leave their result code to finish(); a completed size, the server copies and the
// host-to-host steps fill returnObject themselves and return directly.
int KWFTPOperation::runFileOperation(int op, KWData& returnObject) {
    int r = 2;
    switch (op) {
    case KWOpSetPermissions: r = changePermissions(); break;
    case KWOpRename: r = renameFile(); break;
    case KWOpDelete: r = deleteFiles(); break;
    case KWOpNewFolder: r = makeDirectory(); break;
    case KWOpNewFile: r = makeEmptyFile(); break;
    case KWOpSize:
        r = sizeTree();
        // A walk that ran to its end may still have gathered errors on the way. Then the total
        // would be incomplete, so the error text is returned with code 2 instead of the number.
        if (r == 1) {
            returnObject = errorString_.empty() ? std::optional<std::string>(std::to_string(static_cast<long long>(transferSize_)))
                                                : std::optional<std::string>(errorString_);
            return errorString_.empty() ? 1 : 2;
        }
        break;
    case KWOpMove:
    case KWOpCopy:
    case KWOpDuplicate: return sameServerCopy(op, returnObject);
    case KWOpHostToHostPlan:
    case KWOpHostToHost: return hostToHost(op, returnObject);
    default:
        errorString_ += "Unknown operation!!!";
        returnObject = errorString_;
        return 2;
    }
    return finish(r, returnObject);
}

// ---- Permissions -----------------------------------------------------------------------------

int KWFTPOperation::changePermissions() {
    if (!srcRep_) return 2;
    // One file, or with the recursive flag a whole tree, each file through its own directory.
    return recursiveOp(KWOpSetPermissions, targetHandle_);
}

// Handles one file. It changes into the parent directory first, because the command then carries
// only the bare filename. Failures of the change or the command are counted in errorCount_ as well
// as returned.
int KWFTPOperation::setPremissions(int perms, const KWFileRepPtr& rep) {
    // Transfers do not carry permissions over FTP; only the permission operation sets them.
    if (op_ != KWOpSetPermissions || stopped()) return 2;
    KWFileRep* parent = rep->parent();
    if (!parent) return 2;
    if (cdToDir(parent->fullPath(), targetHandle_) != 1) {
        updateErrorString();
        ++errorCount_;
        return 2;
    }
    std::optional<std::string> name = hostName(rep->filename());
    if (!name) return 2;
    // The merge starts from this file's own bits, so one request can give different modes within a
    // tree. With perms 0644 and changedFlag_ 0111, a 0755 file stays 0755 while a 0600 file
    // becomes 0644.
    const int mode = mergedMode(rep->permissions(), perms, changedFlag_);
    // The mask in mergedMode() limits the mode to four octal digits, which fit here with the
    // terminating NUL.
    char octal[8];
    std::snprintf(octal, sizeof octal, "%o", mode);
    if (!command("SITE CHMOD " + std::string(octal) + " " + *name).completed()) {
        updateErrorString();
        ++errorCount_;
        return 2;
    }
    return 1;
}

// ---- Renaming ----------------------------------------------------------------------------------

int KWFTPOperation::renameFile() {
    if (!srcRep_) return 2;
    if (cdToDir(srcDir_, targetHandle_) != 1) {
        updateErrorString();
        return 2;
    }
    std::optional<std::string> from = hostName(srcRep_->filename());
    // For a rename targetDir_ holds the new name, not a directory; changeName() puts it there.
    std::optional<std::string> to = hostName(targetDir_);
    if (!from || !to) return 2;
    // RNFR must get an intermediate 3xx reply before RNTO may follow. The || stops after a refused
    // RNFR, so RNTO is never sent without its first half.
    if (command("RNFR " + *from).result != 3 || !command("RNTO " + *to).completed()) {
        updateErrorString();
        return 2;
    }
    return 1;
}

// ---- Deleting ----------------------------------------------------------------------------------

int KWFTPOperation::deleteFiles() {
    if (!srcRep_) return 2;
    // A directory that cannot be entered ends the operation here, before anything has been
    // removed.
    if (cdToDir(srcDir_, targetHandle_) != 1) {
        updateErrorString();
        return 2;
    }
    return recursiveOp(KWOpDelete, targetHandle_);
}

// Sends the bare filename without changing directory, so the connection must already stand in the
// directory that holds `rep`. removeTree() differs in making that change itself.
int KWFTPOperation::removeRep(const KWFileRepPtr& rep, const std::shared_ptr<KWFileHandle>& handle) {
    std::optional<std::string> name = hostName(rep->filename(), documentOf(handle));
    if (!name) return 2;
    // A link to a directory is removed as the link.
    const bool directory = rep->isDirectory() && !rep->isLink();
    if (!commandOn(handle, (directory ? "RMD " : "DELE ") + *name).completed()) {
        updateErrorString();
        return 2;
    }
    return 1;
}

// Reads `path` into a new directory rep instead of the one in the document's tree, so callers can
// compare names with what the server has now. Null means the listing could not be fetched or read,
// which is different from an empty directory.
KWFileRepPtr KWFTPOperation::scratchListing(const std::shared_ptr<KWFileHandle>& handle, const std::string& path) {
    std::string data;
    if (listDirectoryOn(handle, path, data) != kw::ftp::TransferDone) return nullptr;
    KWFTPFileSystemRep* doc = documentOf(handle);
    KWFileRepPtr dir;
    int parsed = 0;
    std::string error;
    // Reps are built on the main thread while this worker waits, which is why the lambda can fill
    // the locals by reference. `parsed` stays 0 if the document hands back a rep of another class.
    kw::runOnMainAndWait([&]() {
        dir = doc->newDirectoryRep(KWTypeDirectory, kw::lastPathComponent(path, doc->separatorChar()));
        if (auto* ftp = dynamic_cast<KWFTPFileRep*>(dir.get())) parsed = ftp->parseData(data, KWOpLoadDirectory, doc, path, true, &error);
    });
    if (parsed != 1) {
        addServerText("\nFailed to load " + path + "\n" + error);
        return nullptr;
    }
    return dir;
}

// Finds a name not in the directory's current listing: for "a.txt" it tries "a.txt_", then
// "a.txt_1", "a.txt_2" and so on. Without a listing it returns nothing rather than a name that may
// be taken.
std::optional<std::string> KWFTPOperation::freeName(const std::shared_ptr<KWFileHandle>& handle, const std::string& dir,
                                                    const std::string& base) {
    KWFileRepPtr listing = scratchListing(handle, dir);
    if (!listing) return std::nullopt;
    std::string name = base + "_";
    for (int n = 1; listing->fileWithName(name); ++n) name = base + "_" + std::to_string(n);
    return name;
}

// Removes depth first, since RMD generally needs an empty directory. Returns 1 when removed, 2 on
// failure and 4 when stopped. The first result other than 1 ends the whole walk, and what was
// removed before that stays removed.
int KWFTPOperation::removeTree(const std::shared_ptr<KWFileHandle>& handle, const std::string& dir, const std::string& name,
                               bool isDirectory, int depth) {
    if (stopped()) return 4;
    KWFTPFileSystemRep* doc = documentOf(handle);
    const char sep = doc ? doc->separatorChar() : '/';
    if (isDirectory) {
        // Only directories are limited: one at depth 255 is still listed, one at 256 is refused,
        // while a plain file at depth 256 can still be deleted.
        if (depth >= kMaxRemoveDepth) {
            addServerText("\n" + dir + ": too deep to remove");
            return 2;
        }
        const std::string path = kw::stringByAppendingPathComponent(dir, name, sep);
        KWFileRepPtr listing = scratchListing(handle, path);
        if (!listing) return 2;
        for (const KWFileRepPtr& child : listing->fileArray()) {
            // A link is passed on as a non-directory, so it gets DELE and the tree it points to is
            // not entered.
            int r = removeTree(handle, path, child->filename(), child->isDirectory() && !child->isLink(), depth + 1);
            if (r != 1) return r;
        }
    }
    // This has to come after the loop. Removing children moves the connection into `path`, and the
    // bare name sent below would then be looked up in the wrong directory.
    if (cdToDir(dir, handle) != 1) {
        updateErrorString();
        return 2;
    }
    std::optional<std::string> host = hostName(name, doc);
    if (!host) return 2;
    if (!commandOn(handle, (isDirectory ? "RMD " : "DELE ") + *host).completed()) {
        updateErrorString();
        return 2;
    }
    return 1;
}

// ---- Making ------------------------------------------------------------------------------------

int KWFTPOperation::makeDirectory() {
    // targetRep_ is the placeholder for the new folder itself; its parent is the directory the
    // folder is made in.
    KWFileRep* parent = targetRep_ ? targetRep_->parent() : nullptr;
    if (!parent) return 2;
    if (cdToDir(parent->fullPath(), targetHandle_) != 1) {
        updateErrorString();
        return 2;
    }
    std::optional<std::string> name = hostName(targetRep_->filename());
    if (!name) return 2;
    if (!command("MKD " + *name).completed()) {
        updateErrorString();
        return 2;
    }
    return 1;
}

// Sends the path as given, without changing directory. A refusal adds no error text, because it
// may only mean that the directory is there already.
int KWFTPOperation::makeRemoteDirectory(const std::string& path) {
    std::optional<std::string> host = hostName(path);
    if (!host) return 2;
    // An existing directory is no failure here: the change into it that follows decides.
    return command("MKD " + *host).completed() ? 1 : 2;
}

// FTP has no command that creates a file, so an empty one is stored. The name is checked against a
// fresh listing first, since STOR would normally overwrite a file of that name.
int KWFTPOperation::makeEmptyFile() {
    KWFileRep* parent = targetRep_ ? targetRep_->parent() : nullptr;
    if (!parent) return 2;
    std::optional<std::string> name = hostName(targetRep_->filename());
    if (!name) return 2;
    // A new file never replaces one: what has the name now (the tree may not know it yet) stays.
    KWFileRepPtr listing = scratchListing(targetHandle_, parent->fullPath());
    if (!listing) return 2;
    if (listing->fileWithName(targetRep_->filename())) {
        addServerText(targetRep_->filename() + " already exists");
        return 2;
    }
    auto r = route();
    if (!r || !command("TYPE I").completed()) {
        updateErrorString();
        return 2;
    }
    // The status is passed by address, so a change made to connStatus_ during the transfer can be
    // seen from inside it.
    kw::ftp::TransferContext t{control()->control(), *r, ftpDocument()->isPassive() != 0, &connStatus_};
    kw::ftp::FileTransfer file;
    file.name = *name;
    file.expectedSize = 0;
    std::string error;
    // No source descriptor (-1) goes with the expected size of 0: there is no local file behind
    // this upload.
    if (kw::ftp::storeFile(t, file, -1, error) != kw::ftp::TransferDone) {
        addServerText(error);
        return 2;
    }
    return 1;
}

// ---- Sizes ---------------------------------------------------------------------------------------

int KWFTPOperation::sizeTree() {
    // Works in two steps: recursiveOp() walks the tree on the server, then the sizes held by the
    // reps below srcRep_ are added up.
    if (!srcRep_) return 2;
    int r = recursiveOp(KWOpSize, targetHandle_);
    if (r != 1) return r;
    double total = 0;
    // A std::function, because the lambda has to call itself by name for subdirectories.
    std::function<void(const KWFileRep&)> add = [&](const KWFileRep& rep) {
        for (const KWFileRepPtr& child : rep.fileArray()) {
            // A link counts with its own size and is not followed, so a link back to a parent
            // cannot cause endless recursion. The test for sizes above 0 keeps out the -1 used for
            // an unset size. Files of 100 and 50 bytes and a 7-byte link give 157.
            if (child->isDirectory() && !child->isLink())
                add(*child);
            else if (child->fSize() > 0)
                total += child->fSize();
        }
    };
    // The tree is read on the main thread, as it is built there; the worker waits for the sum.
    kw::runOnMainAndWait([&]() { add(*srcRep_); });
    transferSize_ = total;
    return 1;
}

// ---- Backups while replacing ---------------------------------------------------------------------

KWBackupResult KWFTPOperation::backupFileTransfer(KWFileTransfer& record) {
    // These three operations replace files on the server; for others the base class makes the
    // backup. In the result, true reports a failure, an empty result means nothing had the name,
    // and otherwise the name of the backup is returned.
    if (op_ != KWOpUpload && op_ != KWOpSaveBack && op_ != KWOpHostToHost) return KWConnection::backupFileTransfer(record);
    const std::string name = targetNameFor(*record.fileRep());
    KWFileRepPtr listing = scratchListing(targetHandle_, targetDir_);
    // An unreadable directory counts as a failure, not as "no such file"; otherwise an existing
    // file could be replaced without a backup.
    if (!listing) return {true, std::nullopt};
    KWFileRepPtr existing = listing->fileWithName(name);
    // Done before the test for an existing file, so the connection stands in targetDir_ whether or
    // not there is something to move aside.
    if (cdToDir(targetDir_, targetHandle_) != 1) {
        updateErrorString();
        return {true, std::nullopt};
    }
    if (!existing) return {};
    // The old one is moved aside under a name nothing else has; it comes back if the new
    // one does not arrive, and goes once it did.
    std::string backup = name + "_";
    // Same naming as freeName(), but using the listing already at hand instead of fetching
    // another.
    for (int n = 1; listing->fileWithName(backup); ++n) backup = name + "_" + std::to_string(n);
    std::optional<std::string> from = hostName(name), to = hostName(backup);
    if (!from || !to) return {true, std::nullopt};
    if (command("RNFR " + *from).result != 3 || !command("RNTO " + *to).completed()) {
        errorString_ += "Could not make backup:\n";
        updateErrorString();
        return {true, std::nullopt};
    }
    return {false, backup};
}

int KWFTPOperation::removeBackupFile(const std::optional<std::string>& path) {
    if (op_ != KWOpUpload && op_ != KWOpSaveBack && op_ != KWOpHostToHost) return KWConnection::removeBackupFile(path);
    // No path means that no backup was made, so there is nothing to remove and that is a success.
    if (!path) return 1;
    KWFileRepPtr listing = scratchListing(targetHandle_, targetDir_);
    KWFileRepPtr backup = listing ? listing->fileWithName(*path) : nullptr;
    if (!backup) return 1;
    // What was replaced may have been a directory, so its backup can be a whole tree. A link is
    // again removed as the link.
    if (removeTree(targetHandle_, targetDir_, *path, backup->isDirectory() && !backup->isLink()) != 1) {
        addServerText("Could not remove backup file:\n" + *path + "\n");
        return 2;
    }
    return 1;
}

// Restoring is often needed because of a stop, so it runs through evenIfStopped(); otherwise
// removeTree() would return 4 at once.
int KWFTPOperation::restoreBackup(const std::optional<std::string>& path, const KWFileRepPtr& rep) {
    if (op_ != KWOpUpload && op_ != KWOpSaveBack && op_ != KWOpHostToHost) return KWConnection::restoreBackup(path, rep);
    return evenIfStopped([&]() { return restoreOnServer(path, rep); });
}

int KWFTPOperation::evenIfStopped(const std::function<int()>& cleanUp) {
    // A stop ends the transfer, not the cleaning up after it; a second stop interrupts that.
    const bool wasStopped = stopped();
    // 1 lets the checks in stopped() pass while cleanUp() runs. Afterwards 0 is put back, so the
    // caller still sees the operation as stopped.
    if (wasStopped) connStatus_ = 1;
    int r = cleanUp();
    if (wasStopped) connStatus_ = 0;
    return r;
}

// The order matters: first a connection that can take commands, then removal of the partial file,
// then the rename. The partial file occupies the very name that the backup has to get back.
int KWFTPOperation::restoreOnServer(const std::optional<std::string>& path, const KWFileRepPtr& rep) {
    // A connection left inside a failed transfer cannot say RNFR; a fresh one can.
    if (control() && control()->control().unusable() && replaceTargetConnection() != 1) {
        // The original still exists under its backup name, so the message gives that name for the
        // user to find it.
        if (path) addServerText("Could not restore original:\n" + *path + " is kept\n");
        return 2;
    }
    const std::string name = targetNameFor(*rep);
    KWFileRepPtr listing = scratchListing(targetHandle_, targetDir_);
    // Nothing had the name before, or the old one is back in a moment: what the failed
    // transfer left there goes.
    if (KWFileRepPtr partial = listing ? listing->fileWithName(name) : nullptr)
        removeTree(targetHandle_, targetDir_, name, partial->isDirectory() && !partial->isLink());
    // Without a backup, removing the partial file was the whole job.
    if (!path) return 1;
    // The rename uses bare names, and the listing and removal above may have left the connection
    // in another directory.
    if (cdToDir(targetDir_, targetHandle_) != 1) return 2;
    // The reverse of backupFileTransfer(): "a.txt_" becomes "a.txt" again.
    std::optional<std::string> from = hostName(*path), to = hostName(name);
    if (!from || !to) return 2;
    if (command("RNFR " + *from).result != 3 || !command("RNTO " + *to).completed()) {
        errorString_ += "Could not restore original:\n";
        updateErrorString();
        return 2;
    }
    return 1;
}
