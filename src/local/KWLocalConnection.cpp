/*
 * Carries out operations on local files, from making, moving and deleting them to changing
 * permissions and unpacking archives. The entry points gather settings and files into a connection
 * and call start; executeThreadCommand later runs executeFileOp, which takes the files of
 * srcFileReps_ one after another. A failure does not end that loop: fail adds its text to
 * errorString_, and any text there turns the result into 2. Move, copy, link and rename go through
 * placeReplacing when a destination may be taken, and a Stop answered there sets stopped_, which
 * ends the loop.
 */
#include "local/KWLocalConnection.h"

#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "local/KWLocalFileSystemRep.h"
#include "model/KWMultipleRep.h"
#include "model/KWOpCode.h"
#include "platform/ChildProcess.h"
#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "util/PathAdditions.h"
#include "util/StringAdditions.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace {

std::string directoryOf(const KWFileRepPtr& rep) {
    KWFileRep* parent = rep ? rep->parent() : nullptr;
    return parent ? parent->fullPath() : std::string();
}

// Whether the directory lists both names as entries of their own (hard links), and not one
// entry found under either spelling (a file system that ignores case).
bool bothNamesListed(const std::string& dir, const std::string& a, const std::string& b) {
    // A directory that cannot be opened answers false, and rename then treats the two names as one
    // entry.
    bool foundA = false, foundB = false;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            foundA = foundA || a == e->d_name;
            foundB = foundB || b == e->d_name;
        }
        ::closedir(d);
    }
    return foundA && foundB;
}

// The answers to "already exist".
enum ReplaceAnswer { kReplace = 1, kSkip = 2, kStop = 3 };

// The result of a command the user stopped at a question: not a success, and nothing to show.
constexpr int kStoppedByUser = 4;

// The program a local command needs, or empty with the reason in `error`.
std::string program(const char* name, std::string& error) {
    std::string path = kw::findExecutable(name);
    if (path.empty()) error = std::string("Cannot find local ") + name + " program";
    return path;
}

}  // namespace

// ---- Starting ------------------------------------------------------------------------------

int KWLocalConnection::start(const std::string& key) {
    // The connection must already be owned by a shared_ptr, or shared_from_this fails. The 1
    // returned means that the work was handed over, not that it succeeded.
    KWThreadArgument::newThreadForOp(op_, shared_from_this(), key);
    return 1;
}

// Returns 0 only without a source; a selection that is empty or was cancelled returns 1 without
// starting a worker. For a foreign source the parameter op is changed along with the connection's
// own, so the choice of how to assemble the files and the clash check below go by the new value
// too.
int KWLocalConnection::fileOp(KWLocalFileSystemRep* doc, int op, const KWFileRepPtr& target, const KWFileRepPtr& source,
                              const std::string& key) {
    if (!source) return 0;
    auto conn = newConnectionForKey<KWLocalConnection>(key, doc);
    conn->setOp(op);
    conn->setTargetRep(target);
    // Files dropped from another viewer are always copied.
    if (source->isForeign())
        conn->setOp(op = 14);
    else
        conn->setSrcDir(directoryOf(source));
    conn->setSrcRep(source);
    if (auto cell = KWProcessPanelManager::shared().processCellWithKey(key)) conn->setNewName(cell->infoDict().newName);
    std::optional<std::vector<KWFileRepPtr>> files;
    // These three write their result beside the source under a name of their own, so no target is
    // needed to assemble the files.
    if (op == KWOpCompress || op == KWOpDecompress || op == KWOpDuplicate)
        files = source->assembleFiles();
    else
        files = source->assembleFilesForOp(op, target.get(), key);
    // No worker is started on this path, so the target has to be told of the end from here.
    if (!files || files->empty()) {
        // Stopped by the user, or nothing to do: done at once.
        if (auto cell = KWProcessPanelManager::shared().processCellWithKey(key))
            if (auto receiver = cell->targetRep()) receiver->operationFinished(key, std::nullopt, 1);
        return 1;
    }
    // A clash the tree knew of was asked about just now; the disk may know of others.
    if (target && (op == KWOpMove || op == KWOpCopy || op == KWOpLink))
        for (const KWFileRepPtr& file : *files)
            if (target->fileWithName(file->filename())) conn->confirmedNames_.insert(file->filename());
    // The move empties files, so the names for confirmedNames_ have to be collected before it.
    conn->setSrcFileReps(std::move(*files));
    return conn->start(key);
}

int KWLocalConnection::changeName(KWLocalFileSystemRep* doc, const KWFileRepPtr& rep, const std::string& newName,
                                  const std::string& key) {
    // No clash is looked for here: rename finds one on the disk and asks then.
    auto conn = newConnectionForKey<KWLocalConnection>(key, doc);
    conn->setOp(KWOpRename);
    conn->setNewName(newName);
    conn->setSrcRep(rep);
    conn->setSrcFileReps({rep});
    return conn->start(key);
}

int KWLocalConnection::setGroup(KWLocalFileSystemRep* doc, const std::string& group, const KWFileRepPtr& rep,
                                const std::string& key) {
    auto conn = newConnectionForKey<KWLocalConnection>(key, doc);
    conn->setOp(KWOpSetGroup);
    conn->setGroupName(group);
    conn->setSrcRep(rep);
    auto files = rep->assembleFilesForOp(20, nullptr, key);
    // Without a list nothing is started and the caller gets 0. An empty list is different: the
    // worker starts, finds no files and ends with success.
    if (!files) return 0;
    conn->setSrcFileReps(std::move(*files));
    return conn->start(key);
}

int KWLocalConnection::setPerms(KWLocalFileSystemRep* doc, int mode, const KWFileRepPtr& rep, int recursive,
                                int changedFlag, int directories, int files, const std::string& key) {
    // A mode of 0 starts nothing, and no connection is made for it.
    if (mode == 0) return 0;
    auto conn = newConnectionForKey<KWLocalConnection>(key, doc);
    conn->setOp(KWOpSetPermissions);
    // The class's own setPerms hides the inherited setter of the same name, so the base class has
    // to be named.
    conn->KWConnection::setPerms(mode);
    conn->setRecursiveFlag(recursive);
    conn->setChangedFlag(changedFlag);
    conn->setDirectoryFlag(directories);
    conn->setFileFlag(files);
    conn->setSrcRep(rep);
    auto reps = rep->assembleFilesForOp(8, nullptr, key);
    if (!reps) return 0;
    conn->setSrcFileReps(std::move(*reps));
    return conn->start(key);
}

// ---- On the worker -------------------------------------------------------------------------

kw::CopyProgress KWLocalConnection::copyProgress() {
    // "Copying <name> (<size> bytes)" with the share of the file done so far.
    return [this](const std::string& path, uint64_t done, uint64_t total) {
        // An empty file counts as complete, which also avoids dividing by zero; 1 MiB done of 4
        // MiB gives 25.
        int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
        std::string name = kw::lastPathComponent(path, '/');
        reportProgress(KWProgressCopying, static_cast<double>(total), percent, &name);
    };
}

int KWLocalConnection::executeThreadCommand(const std::string&, int, KWData& returnObject) {
    // The result is 1 for success, 2 when there is error text and 4 when the user stopped at a
    // question. returnObject is left untouched when there is no text.
    int result = executeFileOp();
    if (!errorString_.empty()) returnObject = errorString_;
    return result;
}

// Records one failure and returns, leaving it to the caller whether to go on. Without a reason the
// text is taken from errno, so such a call belongs directly after the system call that failed.
// Texts add up, so one run can report several files.
void KWLocalConnection::fail(const std::string& what, const std::string& path, const std::string& reason) {
    // A failure without a system error text is a failure all the same.
    std::string why = reason.empty() ? (errno ? std::string(std::strerror(errno)) : std::string("unknown error")) : reason;
    errorString_ += what + " " + path + "\n" + why + "\n";
    returnValue_ = 2;
}

int KWLocalConnection::askToReplace(const std::string& dest) {
    // Once an answer was given with repeat set, it holds for the remaining files of this
    // connection, whether it was Replace, Skip or Stop.
    if (rememberedReplace_) return rememberedReplace_;
    std::string message = dest + " already exist";
    // For one file, stopping is skipping it; of several, each can be skipped and the answer kept.
    if (srcFileReps_.size() < 2) return warning(message, "Replace", "Stop") == kReplace ? kReplace : kStop;
    int repeat = 0;
    int answer = warning(message, "Replace", "Skip", "Stop", "", &repeat);
    // An unexpected value counts as Stop, so it can never lead to a file being replaced.
    if (answer != kReplace && answer != kSkip) answer = kStop;
    if (repeat) rememberedReplace_ = answer;
    return answer;
}

// Tries to put source at dest, and touches an existing file there only after consent. The attempt
// must refuse a destination that exists and set taken; a failure without taken is final. The old
// file is then moved aside, the attempt made again, and the backup removed only after success. If
// the second attempt fails, the old file is renamed back.
KWLocalConnection::Placement KWLocalConnection::placeReplacing(const char* verb, const std::string& source,
                                                               const std::string& dest, bool confirmed,
                                                               const PlaceAttempt& attempt) {
    std::string error;
    bool taken = false;
    if (attempt(error, taken)) return Placement::Done;
    if (!taken) {
        fail(verb, source, error);
        return Placement::Failed;
    }
    // The disk decides what is in the way, whatever the tree showed.
    if (!confirmed) {
        int answer = askToReplace(dest);
        if (answer == kSkip) return Placement::Skipped;
        if (answer != kReplace) return Placement::Stopped;
    }
    std::string why;
    std::optional<std::string> backup = kw::moveAsideToBackup(dest, &why);
    if (!backup) {
        fail("Could not back up", dest, why);
        return Placement::Failed;
    }
    // The first attempt may have left its text about the taken name here, which must not be
    // reported for the second.
    error.clear();
    if (attempt(error, taken)) {
        // The new file is in place by now, so a backup that cannot be removed is reported but the
        // result stays Done.
        if (!kw::removeRecursively(*backup, &why)) fail("Could not remove", *backup, why);
        return Placement::Done;
    }
    fail(verb, source, error);
    // If something stands at dest again, such as part of a failed copy, it is not overwritten: the
    // backup stays, and the message says where.
    if (!kw::renameNoReplace(*backup, dest)) fail("Could not restore", dest, "the original is kept as " + *backup);
    return Placement::Failed;
}

// Runs the whole operation and gives its result code. New folders and files are made from
// targetRep_ and return early, the size works on srcRep_, and the other operations go through
// srcFileReps_.
int KWLocalConnection::executeFileOp() {
    returnValue_ = 1;
    if (!isRunning()) return 1;
    if (op_ == KWOpNewFolder || op_ == KWOpNewFile) {
        std::string path = targetRep_ ? targetRep_->fullPath() : std::string();
        errno = 0;
        bool ok;
        std::string reason;
        if (op_ == KWOpNewFolder) {
            // The umask takes bits away from 0777. mkdir fails on a name that exists, so nothing
            // is replaced.
            ok = ::mkdir(path.c_str(), 0777) == 0;
            if (!ok) reason = path + ": " + kw::lastSystemErrorText();
        } else {
            ok = kw::createEmptyFileAtPath(path, kw::UserDefaults::standard().boolForKey("KWFMFix1"), &reason);
        }
        if (!ok) {
            // Never an empty text (nor "Success"): the failure must show as one.
            errorString_ += "\n" + (reason.empty() || kw::hasSuffix(reason, ": ") ? path + ": could not be made" : reason);
            return 2;
        }
        return 1;
    }
    if (op_ == KWOpSize) {
        getSize();
    } else {
        for (const KWFileRepPtr& file : srcFileReps_) {
            // Looked at between files; what was done to earlier files is not undone.
            if (!isRunning() || stopped_) break;
            returnValue_ = 1;
            // fail reads errno when it is given no reason, so a value left by an earlier file must
            // not survive into this one.
            errno = 0;
            switch (op_) {
            case KWOpDelete: {
                std::string error;
                if (!kw::removeRecursively(file->fullPath(), &error)) fail("Could not remove", file->fullPath(), error);
                break;
            }
            case KWOpMove:
            case KWOpCopy:
            case KWOpLink: moveCopyOrLink(file); break;
            case KWOpRename: rename(file); break;
            case KWOpSetPermissions: execPerms(file); break;
            case KWOpSetGroup: setGroupOf(file); break;
            case KWOpDuplicate: duplicate(file); break;
            case KWOpCompress: compress(file); break;
            case KWOpDecompress: decompress(file); break;
            default:
                if (!kw::pathExists(file->fullPath()))
                    kw::logFailure("KWLocalConnection", "executeFileOp", file->fullPath() + " does not exist!");
            }
        }
    }
    // Errors outrank a stop: if one file fails and the user stops at the next, the result is 2 and
    // the text is shown. returnValue_ cannot decide this, because it is set back to 1 for each
    // file.
    if (!errorString_.empty()) return 2;
    return stopped_ ? kStoppedByUser : 1;
}

// Handles one file of a move, copy or link. What would destroy the source or never end is turned
// down first, and the rest is left to placeReplacing with an attempt that fits the operation.
void KWLocalConnection::moveCopyOrLink(const KWFileRepPtr& file) {
    const char* verb = op_ == KWOpMove ? "Could not move" : op_ == KWOpCopy ? "Could not copy" : "Could not link";
    std::string source = file->fullPath();
    std::string targetDir = targetRep_ ? targetRep_->fullPath() : std::string();
    const std::string& name = newName_.empty() ? file->filename() : newName_;
    if (!kw::isPlainName(name)) {
        fail(verb, source, "not a usable file name");
        return;
    }
    std::string dest = kw::stringByAppendingPathComponent(targetDir, name, '/');
    // This has to come before placeReplacing, which would move dest aside as a backup and with it
    // the very file that is to be copied.
    if (dest == source || kw::isSameFile(source, dest)) {
        fail(verb, source, "the source and the destination are the same file");
        return;
    }
    struct stat st;
    // Copying /a into /a/b would keep meeting its own output. A symbolic link placed there only
    // points back up, so links are exempt, and lstat keeps a link to a directory from counting as
    // a directory.
    if (op_ != KWOpLink && ::lstat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && kw::isInsideDirectory(targetDir, source)) {
        fail(verb, source, "a directory cannot go into itself");
        return;
    }
    auto attempt = [&](std::string& error, bool& taken) {
        if (op_ == KWOpMove) {
            bool arrived = false;
            if (kw::movePath(source, dest, &error, &connStatus_, &arrived, copyProgress(), &taken)) return true;
            // Everything is at the destination and part of the source could not go: the copy
            // is what the user has now, so it stays and the file it replaced goes.
            if (arrived) fail("Could not remove", source, error);
            // Returning true here makes placeReplacing drop the backup instead of restoring it.
            // The operation still ends with 2, because fail has added its text.
            return arrived;
        }
        if (op_ == KWOpCopy) return kw::copyPath(source, dest, &error, &connStatus_, copyProgress(), &taken);
        // symlink refuses an existing name with EEXIST, which gives placeReplacing the taken it
        // needs.
        if (::symlink(source.c_str(), dest.c_str()) == 0) return true;
        taken = errno == EEXIST;
        error = dest + ": " + std::strerror(errno);
        return false;
    };
    // Names that fileOp found in the target were asked about already and are not asked about
    // again. After a skipped or failed file the loop goes on; only Stop ends it.
    if (placeReplacing(verb, source, dest, confirmedNames_.count(file->filename()) > 0, attempt) == Placement::Stopped)
        stopped_ = true;
}

void KWLocalConnection::rename(const KWFileRepPtr& file) {
    std::string source = file->fullPath();
    if (!kw::isPlainName(newName_)) {
        fail("Could not rename", source, "\"" + newName_ + "\" is not a usable file name");
        return;
    }
    // Three cases follow: two hard links of one file, one entry under another spelling, and a name
    // that is free or belongs to a different file. Only the last can replace anything, so only it
    // goes through placeReplacing.
    std::string dest = kw::stringByAppendingPathComponent(directoryOf(file), newName_, '/');
    // A new name for the very same file (another spelling or a hard link) removes nothing.
    bool sameFile = kw::isSameFile(source, dest);
    // Unlinking is right only if both names are listed. For "a.txt" and "A.txt" on a file system
    // that ignores case there is a single entry, and unlink would delete the file itself.
    if (sameFile && source != dest && bothNamesListed(directoryOf(file), file->filename(), newName_)) {
        // Two hard links of one file: rename would leave both names; the old name goes.
        if (::unlink(source.c_str()) != 0) fail("Could not rename", source);
        return;
    }
    // An unchanged name ends up here as well; renaming a path to itself succeeds and changes
    // nothing.
    if (sameFile) {
        // The same entry under another spelling (a file system that ignores case): nothing is replaced.
        if (::rename(source.c_str(), dest.c_str()) != 0) fail("Could not rename", source);
        return;
    }
    auto attempt = [&](std::string& error, bool& taken) {
        if (kw::renameNoReplace(source, dest)) return true;
        taken = errno == EEXIST;
        error = std::strerror(errno);
        return false;
    };
    // confirmed is false because changeName has not asked the user anything.
    if (placeReplacing("Could not rename", source, dest, false, attempt) == Placement::Stopped) stopped_ = true;
}

// Sets the permissions of one selected file or, with recursiveFlag_, of everything below it first.
// The selected entry itself is changed last and whatever directoryFlag_ and fileFlag_ say, as
// these filter only what the walk finds.
void KWLocalConnection::execPerms(const KWFileRepPtr& file) {
    std::string path = file->fullPath();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        fail("Could not set permissions of", path);
        return;
    }
    kw::trace(3, "setPerms %s\n", path.c_str());
    if (recursiveFlag_ && S_ISDIR(st.st_mode)) {
        // Depth first, so that taking away a directory's bits does not lock the walk out.
        static thread_local KWLocalConnection* self;
        // nftw hands its callback no pointer of the caller's, so the connection is passed through
        // a static. Being thread_local, it keeps connections on different threads apart.
        self = this;
        auto visit = [](const char* p, const struct stat* s, int kind, struct FTW* where) -> int {
            // A value other than 0 ends the walk.
            if (!self->isRunning()) return 1;
            // Level 0 is the selected directory, which is left to the chmod after the walk. Links
            // are passed over because chmod would follow them and change their targets, perhaps
            // outside the tree.
            if (where->level == 0 || kind == FTW_SL || kind == FTW_SLN || S_ISLNK(s->st_mode)) return 0;
            bool isDir = S_ISDIR(s->st_mode);
            if ((isDir && !self->directoryFlag_) || (!isDir && !self->fileFlag_)) return 0;
            kw::trace(5, "filepath;%s\n", p);
            if (::chmod(p, self->modeFor(s->st_mode)) != 0) self->fail("Could not set permissions of", p);
            return 0;
        };
        ::nftw(path.c_str(), visit, 32, FTW_PHYS | FTW_DEPTH);
        // After a stop the selected directory keeps its old mode.
        if (!isRunning()) return;
    }
    if (S_ISLNK(st.st_mode)) return;  // a link's own bits mean nothing; its target is not touched
    if (::chmod(path.c_str(), modeFor(st.st_mode)) != 0) fail("Could not set permissions of", path);
}

// Joins a file's own bits under changedFlag_ with those of perms_ outside it. With changedFlag_
// 0022 and perms_ 0750, a file of mode 0664 keeps 0020 and takes 0750, which makes 0770. The mask
// 07777 drops the file type but keeps setuid, setgid and sticky.
mode_t KWLocalConnection::modeFor(mode_t own) const {
    // The bits the mask names stay as each file has them, in a tree as in a selection.
    return static_cast<mode_t>((static_cast<int>(own) & changedFlag_ & 07777) | (perms_ & ~changedFlag_ & 07777));
}

void KWLocalConnection::setGroupOf(const KWFileRepPtr& file) {
    std::string path = file->fullPath();
    errno = 0;
    const group* gr = ::getgrnam(groupName_.c_str());
    // getgrnam need not set errno for an unknown name, so the reason is given in words.
    if (!gr) {
        fail("Could not set group of", path, "unknown group \"" + groupName_ + "\"");
        return;
    }
    // A user id of -1 leaves the owner as it is, and lchown changes a link itself, not its target.
    if (::lchown(path.c_str(), static_cast<uid_t>(-1), gr->gr_gid) != 0) fail("Could not set group of", path);
}

// Adds up the sizes below srcRep_ and hands the sum to the main thread. As in execPerms, the
// callback reaches its state through thread-local statics, which have to be set anew before each
// walk.
void KWLocalConnection::getSize() {
    if (!srcRep_) return;
    std::string path = srcRep_->fullPath();
    static thread_local KWLocalConnection* self;
    static thread_local double total;
    static thread_local std::set<std::pair<dev_t, ino_t>>* counted;
    std::set<std::pair<dev_t, ino_t>> linked;
    self = this;
    total = 0;
    // Points to a local set, so it is valid only until this call returns.
    counted = &linked;
    // Apparent bytes, as du -sb counts them: every entry's own size, links not followed, a
    // file of several names once.
    auto visit = [](const char* p, const struct stat* s, int kind, struct FTW*) -> int {
        if (!self->isRunning()) return 1;
        // With FTW_NS the stat failed and s holds nothing usable, so the entry is left before its
        // size is read. With FTW_DNR only the directory's contents are out of reach, and its own
        // size still counts.
        if (kind == FTW_NS || kind == FTW_DNR) {
            self->errorString_ += std::string("\nCannot read ") + p;
            if (kind == FTW_NS) return 0;
        }
        // The set takes in only files with several links. A 10-byte file found under three names
        // adds 10, not 30. The device belongs to the key because inode numbers repeat between file
        // systems.
        if (!S_ISDIR(s->st_mode) && s->st_nlink > 1 && !counted->emplace(s->st_dev, s->st_ino).second) return 0;
        total += static_cast<double>(s->st_size);
        kw::trace(2, "filepath:%s\n, size:%lld", p, static_cast<long long>(s->st_size));
        return 0;
    };
    ::nftw(path.c_str(), visit, 32, FTW_PHYS);
    // total is thread-local, so the main thread would read its own copy; the value is put into a
    // local that the closure can carry across.
    double size = total;
    KWFileRepPtr rep = srcRep_;
    kw::runOnMain([rep, size]() { rep->setFSize(size); });
}

void KWLocalConnection::duplicate(const KWFileRepPtr& file) {
    std::string source = file->fullPath();
    std::string dir = directoryOf(file);
    // The placeholder made for this copy suggests its name; the disk has the last word.
    bool placeholder = targetRep_ && !targetRep_->isMultiple() && targetRep_ != file;
    std::string name = placeholder ? targetRep_->filename() : KWFileRep::nextDuplicateName(file->filename());
    std::string error;
    // Starts as true to enter the loop. Each round in which copyPath leaves it true tries the next
    // name; any other failure leaves the loop and is reported below.
    bool taken = true;
    // Ends at the latest when the name grows too long for the file system.
    while (taken) {
        std::string dest = kw::stringByAppendingPathComponent(dir, name, '/');
        if (kw::copyPath(source, dest, &error, &connStatus_, copyProgress(), &taken)) return;
        name = KWFileRep::nextDuplicateName(name);
    }
    fail("Could not duplicate", source, error);
}

// Writes name.Z or, for a directory, name.tar.Z next to the source, which is left in place because
// the compressor writes to standard output.
void KWLocalConnection::compress(const KWFileRepPtr& file) {
    std::string name = file->filename();
    std::string dir = directoryOf(file);
    std::string error;
    std::string compressor = program("compress", error);
    if (compressor.empty()) {
        fail("Could not compress", file->fullPath(), error);
        return;
    }
    struct stat st;
    // compress takes a single stream, so a directory has to go through tar first. lstat keeps a
    // link to a directory from being treated as one.
    bool isDir = ::lstat(file->fullPath().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    std::string output = kw::stringByAppendingPathComponent(dir, name + (isDir ? ".tar.Z" : ".Z"), '/');
    kw::ProcessOptions options;
    // Running in the source's directory lets the tools take the bare name, so a tar archive holds
    // relative paths.
    options.workingDirectory = dir;
    options.stdoutPath = output;
    options.keepRunning = &connStatus_;
    kw::ProcessResult r;
    if (isDir) {
        std::string tar = program("tar", error);
        if (tar.empty()) {
            fail("Could not compress", file->fullPath(), error);
            return;
        }
        r = kw::runPipeline({{tar, "-cf", "-", "--", name}, {compressor, "-c"}}, options);
    } else {
        // The "--" ends the options, so a name that begins with a dash is still read as a file.
        r = kw::runProcess({compressor, "-c", "--", name}, options);
    }
    if (!r.ok()) {
        bool existed = kw::pathExists(output) && !r.started;
        fail("Could not compress", file->fullPath(), !r.reason.empty() ? r.reason : r.errorOutput);
        // Once a process has started, the output may hold part of a result and is removed. If none
        // started, whatever bears that name is left alone.
        if (!existed && r.started) kw::removeRecursively(output);
    }
}

// Unpacks next to the source, which stays. The suffix decides the program and whether the stream
// goes on to tar or straight into a file.
void KWLocalConnection::decompress(const KWFileRepPtr& file) {
    std::string name = file->filename();
    std::string dir = directoryOf(file);
    std::string error;
    // The first match wins, so the archive suffixes must stand before the plain ones: "a.tar.gz"
    // also ends in ".gz" and would otherwise be unpacked only to "a.tar".
    struct Kind {
        const char* suffix;
        const char* program;
        bool archive;
    } kinds[] = {{".tar.Z", "uncompress", true}, {".taz", "uncompress", true}, {".tar.gz", "gzip", true},
                 {".tgz", "gzip", true},         {".Z", "uncompress", false},  {".gz", "gzip", false}};
    const Kind* kind = nullptr;
    // The name must be longer than the suffix: a file called just ".gz" would leave an empty
    // output name.
    for (const Kind& k : kinds)
        if (kw::hasSuffix(name, k.suffix) && name.size() > std::strlen(k.suffix)) {
            kind = &k;
            break;
        }
    if (!kind) {
        fail("Could not decompress", file->fullPath(), "not a compressed file");
        return;
    }
    std::string unpacker = program(kind->program, error);
    if (unpacker.empty()) {
        fail("Could not decompress", file->fullPath(), error);
        return;
    }
    // gzip needs -d to unpack, while uncompress does so by itself. The comparison goes through
    // std::string because == on two char pointers would compare addresses.
    std::vector<std::string> first = {unpacker, kind->program == std::string("gzip") ? "-dc" : "-c", "--", name};
    kw::ProcessOptions options;
    options.workingDirectory = dir;
    options.keepRunning = &connStatus_;
    kw::ProcessResult r;
    std::string output;
    if (kind->archive) {
        std::string tar = program("tar", error);
        if (tar.empty()) {
            fail("Could not decompress", file->fullPath(), error);
            return;
        }
        // Files already there are never replaced by what the archive holds.
        r = kw::runPipeline({first, {tar, "-xf", "-", "--keep-old-files", "--no-same-owner"}}, options);
    } else {
        // "report.txt.gz" loses three characters and becomes "report.txt".
        output = kw::stringByAppendingPathComponent(dir, name.substr(0, name.size() - std::strlen(kind->suffix)), '/');
        // Checked before output becomes the target of standard output, so an existing file is
        // neither written over nor removed by the clean-up below.
        if (kw::pathExists(output)) {
            fail("Could not decompress", file->fullPath(), output + " already exists");
            return;
        }
        options.stdoutPath = output;
        r = kw::runProcess(first, options);
    }
    if (!r.ok()) {
        // The runner's own reason comes before what the program printed; if both are empty, fail
        // falls back on errno.
        fail("Could not decompress", file->fullPath(), !r.reason.empty() ? r.reason : r.errorOutput);
        // output is empty for an archive, so files that tar had already unpacked stay after a
        // failure. For a single file the partial result is removed.
        if (!output.empty() && r.started) kw::removeRecursively(output);
    }
}
