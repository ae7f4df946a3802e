// What a rep does when the user acts on it: each command becomes an operation in the
// process panel that its document carries out, and the result updates the tree.
#include "model/KWFileRep.h"

#include "engine/KWProcessPanelManager.h"
#include "model/KWDocumentController.h"
#include "model/KWFSInfo.h"
#include "model/KWFileSystemRep.h"
#include "model/KWMultipleRep.h"
#include "model/KWOpCode.h"
#include "model/KWViewer.h"
#include "platform/Alert.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "util/CollectionAdditions.h"
#include "util/PathAdditions.h"
#include "util/StringAdditions.h"

#include <sys/stat.h>

namespace {

// The notification is posted from the queued callback, not from the caller's own code. Each
// request is queued under the same target and the same name, "update".
void askInspectorToUpdate() {
    static const char* target = "KWInspector";
    kw::queueSelector(target, "update", []() { kw::privateNotificationCenter().post("KWInspectorUpdate", nullptr); });
}

// The execution code that follows a planning phase, or 0.
int nextPhase(int op) { return kwIsTransferPlan(op) ? op + 1 : 0; }

// The size of the local file a save-back sends, which the remote file has once it arrived.
void recordSaveBackSize(KWProcessCell& cell) {
    // lstat measures the entry itself, not what a symbolic link points to. When there is no source
    // or the call fails, saveBackNewSize keeps the value it had, and a negative one makes
    // operationFinished leave the rep's size alone.
    struct stat st;
    const std::shared_ptr<KWOpTarget>& local = cell.srcRep();
    if (local && ::lstat(local->fullPath().c_str(), &st) == 0) cell.infoDict().saveBackNewSize = static_cast<double>(st.st_size);
}

}  // namespace

// ---- Registering and finishing -------------------------------------------------------------

std::optional<std::string> KWGenericRep::startOperation(int op, const std::shared_ptr<KWOpTarget>& source,
                                                        const KWOpInfo& info, bool needKillButton, bool needProgressBar) {
    // This registers the operation but does not run it. The caller hands the key to its file
    // system next, and an answer of 0 from there means that nothing will report back, so the
    // caller must close the operation itself, mostly through finishUnstarted. The cell is listed
    // twice, in the panel and in the connection, and operationFinished takes it out of both.
    KWProcessPanelManager& panel = KWProcessPanelManager::shared();
    auto key = panel.addOp(op, source, shared_from_this(), info, needKillButton, needProgressBar);
    if (key && !key->empty() && fsRep_) fsRep_->addOpCell(panel.processCellWithKey(*key));
    kw::trace(3, "KWGenericRep:startOperation - %s %s\n", opName(op).c_str(), key ? key->c_str() : "(refused)");
    return key;
}

void KWGenericRep::operationFinished(const std::string& key, const KWData&, int retCode) {
    auto self = shared_from_this();  // alive until the tail ends, even when the result deleted it
    KWProcessPanelManager& panel = KWProcessPanelManager::shared();
    auto cell = panel.processCellWithKey(key);
    // For the two loading operations the status notification goes out for this rep, and also for
    // the source when that is another rep, so that observers of either one hear of it. Codes above
    // 4 post nothing here.
    if (cell && (cell->op() == KWOpLoadDirectory || cell->op() == KWOpLoadLinkTarget) && retCode <= 4) {
        kw::privateNotificationCenter().post(statusNotificationName(), this);
        if (auto* source = dynamic_cast<KWGenericRep*>(cell->srcRep().get()); source && source != this)
            kw::privateNotificationCenter().post(source->statusNotificationName(), source);
    }
    updated_ = 0;
    askInspectorToUpdate();
    if (!cell) return;
    // A copy, taken before the cell leaves both lists: the viewer and the callback below run when
    // the operation is no longer registered, and still get its details.
    KWOpInfo info = cell->infoDict();
    if (fsRep_) fsRep_->removeOpCell(cell.get());
    panel.removeProcessCell(cell);
    if (retCode == 1)
        if (auto viewer = info.sourceViewer.lock()) viewer->operationFinished(info);
    // This comes last, after the bookkeeping, so a callback that starts another operation finds
    // this one gone. Result code 1 alone counts as success.
    if (info.whenEnded) info.whenEnded(retCode == 1);
}

void KWFileRep::finishUnstarted(const std::string& key) {
    // Only the bookkeeping: the success path (deleting, renaming, selecting) must not run.
    std::function<void(bool)> whenEnded;
    // The base class is called below with result code 1, which it takes for success. Everything it
    // would do on success therefore has to be taken out of the cell first: the viewer is cleared,
    // and the callback is moved aside to be told false afterwards.
    if (auto cell = KWProcessPanelManager::shared().processCellWithKey(key)) {
        // setupForFileOp had put the placeholder into the tree before the operation was
        // registered. Nothing was made on the host, so it is removed again and its observers see
        // it as deleted.
        if (KWFileRepPtr placeholder = cell->infoDict().targetRep) {
            if (KWFileRep* dir = placeholder->parent()) dir->removeRep(*placeholder);
            placeholder->setRepStatus(KWStatusDeleted, true);
        }
        cell->infoDict().sourceViewer.reset();
        whenEnded = std::move(cell->infoDict().whenEnded);
        cell->infoDict().whenEnded = nullptr;
    }
    // The qualified call goes past KWFileRep's own override, whose switch would apply a result of
    // 1 to the tree, for example by giving the rep its new name.
    KWGenericRep::operationFinished(key, std::nullopt, 1);
    if (whenEnded) whenEnded(false);
}

// ---- Commands ------------------------------------------------------------------------------

int KWFileRep::changeNameTo(const std::string& newName) {
    char sep = fsRep_ ? fsRep_->separatorChar() : '/';
    const std::string shown = displayStringFor(newName);
    // The check runs on the host's bytes, with the connection's own separator, while the alert
    // shows the decoded text.
    if (!kw::isPlainName(newName, sep)) {
        kw::runAlert("Alert", "\"" + shown + "\" cannot be a file name: a name must not be empty, \".\" or \"..\", nor contain \"" +
                                  std::string(1, sep) + "\"");
        return 0;
    }
    // A local rename asks itself, when the disk has the name; elsewhere the tree is what is known.
    if (!isLocal() && parent() && parent()->fileWithName(newName) &&
        kw::runAlert("Alert", shown + " already exist!", "Cancel", "Overwrite") != kw::AlertAlternate)
        return 0;
    if (kw::hasUpperAscii(newName)) setIsUpperAscii(1);
    KWOpInfo info;
    // The new name travels with the operation, and filename_ stays as it is until the host has
    // agreed. changeNameFinished reads it from the cell and makes the change in the tree.
    info.newName = newName;
    auto key = startOperation(KWOpRename, self(), info);
    if (!key || !fsRep_) return 0;
    if (fsRep_->changeName(self(), newName, *key) == 0) finishUnstarted(*key);
    return 1;
}

// fileGroup_ is not touched here. When the operation ends, operationFinished invalidates the
// parent directory and loads it again, or this rep when it has no parent.
void KWFileRep::setGroup(const std::string& group) {
    auto key = startOperation(KWOpSetGroup, self(), KWOpInfo{});
    if (!key || !fsRep_) return;
    updated_ = 0;
    if (fsRep_->setGroup(group, self(), *key) == 0) finishUnstarted(*key);
}

// permissions_ keeps its old value here too. On completion the parent and this rep are both
// refreshed; a multiple selection has its status invalidated instead of being the second rep to
// refresh.
int KWFileRep::setPerms(int mode, int recursive, int changedFlag, int directories, int files) {
    auto key = startOperation(KWOpSetPermissions, self(), KWOpInfo{}, true);
    if (!key || !fsRep_) return 1;
    if (fsRep_->setPerms(mode, self(), recursive, changedFlag, directories, files, *key) == 0) finishUnstarted(*key);
    return 1;
}

// A file returns at once without an operation. For a directory the completion asks the inspector
// to update and reloads nothing.
void KWFileRep::getSizeInfo() {
    if (!isDirectory()) return;
    auto key = startOperation(KWOpSize, self(), KWOpInfo{}, true);
    if (!key || !fsRep_) return;
    if (fsRep_->getSizeInfoFor(self(), *key) == 0) finishUnstarted(*key);
}

// A load starts from status -1 alone: a directory at 1 (valid) or 17 (loading) answers 0 and
// nothing happens. Besides the answers 1 and 0 there is -1, given when the file system could not
// start the load.
int KWFileRep::validate() {
    if (!isDirectory()) return 1;
    if (repStatus() != KWStatusInvalid || !fsRep_) return 0;
    // Set before the operation is registered, so that a second validate during the load sees 17
    // instead of -1 and does not start another one.
    setRepStatus(KWStatusLoading, false);
    auto key = startOperation(KWOpLoadDirectory, self(), KWOpInfo{}, true);
    if (!key) return 0;
    // The repeating timer holds the rep weakly, so the animation does not keep a directory alive.
    // Once the rep is gone, lock() gives null and the tick does nothing.
    std::weak_ptr<KWGenericRep> weak = weak_from_this();
    kw::performAfterDelay(this, "animateIcon", nullptr, 1.0, true, [weak]() {
        if (auto rep = std::static_pointer_cast<KWFileRep>(weak.lock())) rep->animateIcon();
    });
    if (fsRep_->validateDirectory(this, *key, 3) == 0) {
        // The status goes back to -1 after the bookkeeping, written straight to the field and so
        // without a notification. With 17 left in place, later calls of validate would take the
        // directory for one still loading.
        KWGenericRep::operationFinished(*key, std::nullopt, 1);
        repStatus_ = KWStatusInvalid;
        return -1;
    }
    return 0;
}

// Answers other than 1 and 100 lead to the removal below. The caller must therefore pass a final
// answer and not KWExistenceChecking, which is -1 and would take the entry out of the tree.
void KWFileRep::existenceChecked(int answer) {
    KWFileRep* dir = parent();
    // The directory's map may hold the last reference to this rep. Without this one, removeRep
    // could destroy the object before deleteSelf runs on it.
    auto keep = self();
    if (answer == KWTypeDirectory || (answer == KWTypeFile && !isDirectory())) return;  // as shown
    if (answer == KWTypeFile) {
        setFileType(KWTypeFile);
    } else {
        if (dir) dir->removeRep(*this);
        deleteSelf();
    }
    if (dir && fsRep_) fsRep_->updateDisplaysFor(dir);
}

void KWFileRep::reloadSelf() {
    // Nothing is loaded here. Status -1 is what validate needs to see before it starts a load, so
    // both the rep and its directory become loadable again.
    setRepStatus(KWStatusInvalid);
    if (parent()) parent()->setRepStatus(KWStatusInvalid);
    kw::trace(2, "INVALIDATING in %s\n", filename_.c_str());
    if (fsRep_) fsRep_->updateDisplaysFor(this);
}

void KWFileRep::invalidateFSInfo() {
    if (fsInfo_) fsInfo_->setRepStatus(KWStatusInvalid);
}

std::optional<std::string> KWFileRep::availSpace() {
    // The nearest rep that has file system information answers, starting with this one and going
    // up through the parents. Where none has any, the result is empty.
    for (KWFileRep* r = this; r; r = r->parent())
        if (r->fsInfo()) return r->fsInfo()->availSpace();
    return std::nullopt;
}

// With "NewFile" and "NewFile1" already in the directory, the base "NewFile" gives "NewFile2";
// numbering starts at 1 and takes the first gap. The test covers the children known to the tree,
// not the host's disk.
std::string KWFileRep::newNameForBase(const std::string& base, const KWFileRep& dir) {
    if (!dir.fileWithName(base)) return base;
    for (int i = 1;; ++i) {
        std::string candidate = base + std::to_string(i);
        if (!dir.fileWithName(candidate)) return candidate;
    }
}

std::string KWFileRep::nextDuplicateName(const std::string& name) { return "CopyOf" + name; }

std::string KWFileRep::duplicateName() {
    // For "a.txt" beside an existing "CopyOfa.txt" this gives "CopyOfCopyOfa.txt". A rep without a
    // parent gets one prefix and no test.
    std::string name = nextDuplicateName(filename_);
    while (parent() && parent()->fileWithName(name)) name = nextDuplicateName(name);
    if (kw::hasUpperAscii(name)) setIsUpperAscii(1);
    return name;
}

KWFileRepPtr KWFileRep::setupForFileOp(int code, const KWFileRepPtr&, const std::string& name) {
    if (!fsRep_) return nullptr;
    // A duplicate belongs beside its original, so it goes into the parent even when the original
    // is itself a directory. New files and folders go into the directory the command was aimed at.
    KWFileRep* dir = code == KWOpDuplicate ? parent() : directoryAncestor();
    if (!dir) return nullptr;
    KWFileRepPtr placeholder;
    if (code == KWOpNewFile) {
        placeholder = fsRep_->newFileRep(KWTypeFile, name.empty() ? newNameForBase("NewFile", *dir) : name);
    } else if (code == KWOpNewFolder) {
        placeholder = fsRep_->newDirectoryRep(KWTypeDirectory, name.empty() ? newNameForBase("NewFolder", *dir) : name);
        placeholder->setPermissions(0777);
    } else if (code == KWOpDuplicate) {
        std::string copyName = duplicateName();
        placeholder = isDirectory() ? fsRep_->newDirectoryRep(fileType(), copyName) : fsRep_->newFileRep(fileType(), copyName);
    } else {
        // Other commands get no placeholder. fileOp then passes this rep itself as the target.
        return nullptr;
    }
    placeholder->setRepStatus(KWStatusValid, false);
    // The map is keyed by name and puts a new child in the place of one with the same name. The
    // name must therefore be free by now: fileOp has refused a taken one, and newNameForBase and
    // duplicateName pick names the directory does not have.
    dir->addFileRep(placeholder);
    placeholder->setParent(dir);
    return placeholder;
}

void KWFileRep::fileOp(int code, const KWFileRepPtr& source, const std::shared_ptr<KWViewer>& viewer,
                       const std::string& name) {
    if ((code == KWOpNewFolder || code == KWOpNewFile) && !name.empty()) {
        char sep = fsRep_ ? fsRep_->separatorChar() : '/';
        KWFileRep* dir = directoryAncestor();
        if (!kw::isPlainName(name, sep) || (dir && dir->fileWithName(name))) {
            kw::runAlert("Alert", kw::isPlainName(name, sep) ? displayStringFor(name) + " already exists"
                                                             : "\"" + displayStringFor(name) + "\" cannot be a file name");
            return;
        }
    }
    // A move, copy or link of one source to a new name in this directory.
    bool renamed = (code == KWOpMove || code == KWOpCopy || code == KWOpLink) && !name.empty();
    // One name cannot serve several files, so a multiple selection is refused before anything is
    // registered. A name already taken in this directory is not refused here; assembleFilesForOp
    // is where replacing is asked about.
    if (renamed && (source->isMultiple() || !kw::isPlainName(name, fsRep_ ? fsRep_->separatorChar() : '/'))) {
        kw::runAlert("Alert", source->isMultiple() ? "Several files cannot take the one name \"" + displayStringFor(name) + "\""
                                                   : "\"" + displayStringFor(name) + "\" cannot be a file name");
        return;
    }
    if (code == KWOpDelete && !isMultiple() &&
        kw::runAlert("Kelpwire", "Do you really want to destroy " + displayPath() + " ?", "Destroy", "Cancel") != kw::AlertDefault)
        return;
    KWOpInfo info;
    info.argument = source;
    if (renamed) info.newName = name;
    // This comes after all the questions, because it changes the tree: a command that was refused
    // or cancelled above leaves no placeholder to clean up.
    KWFileRepPtr placeholder = setupForFileOp(code, source, name);
    if (viewer && (code == KWOpNewFolder || code == KWOpNewFile || code == KWOpDuplicate)) {
        info.sourceViewer = viewer;
        if (placeholder) {
            info.targetRep = placeholder;
            // New folders and files ask to be selected once made, while a duplicate does not.
            info.targetNeedsSelect = code != KWOpDuplicate;
        }
    } else if (placeholder) {
        info.targetRep = placeholder;
    }
    // Copies and moves can take long: their rows show how far they are.
    bool progressBar = code == KWOpMove || code == KWOpCopy || code == KWOpDuplicate;
    auto key = startOperation(code, source, info, true, progressBar);
    if (!key) {
        // With no key there is no cell through which finishUnstarted could find the placeholder,
        // so it is removed directly.
        if (placeholder && placeholder->parent()) placeholder->parent()->removeRep(*placeholder);
        return;
    }
    // The file system works on the placeholder when there is one, but the operation was registered
    // on this rep, so the completion is handled here and finds the placeholder through targetRep.
    if (!fsRep_ || fsRep_->fileOp(code, placeholder ? placeholder : self(), source, *key) == 0) finishUnstarted(*key);
}

// When the target already has a child of the final name, the user decides. For a copy of "a" given
// the new name "b", the test is for "b", because the operation's newName goes before the rep's own
// name. Operations outside the list of checks are not asked about.
std::optional<std::vector<KWFileRepPtr>> KWFileRep::assembleFilesForOp(int code, KWFileRep* target, const std::string& key) {
    bool checks = code == KWOpMove || code == KWOpCopy || code == KWOpLink || code == KWOpCheckedReplace || code == KWOpRefresh;
    std::string name = filename_;
    if (auto cell = KWProcessPanelManager::shared().processCellWithKey(key); cell && !cell->infoDict().newName.empty())
        name = cell->infoDict().newName;
    if (checks && target && target->fileWithName(name)) {
        char sep = fsRep_ ? fsRep_->separatorChar() : '/';
        std::string path = kw::stringByAppendingPathComponent(target->fullPath(), name, sep);
        int answer = KWProcessPanelManager::shared().warningForOpKey(key, displayStringFor(path) + " already exist", "Replace", "Stop", "",
                                                                     "", nullptr);
        // The first button, "Replace", answers 1. Any other answer stops the whole operation,
        // which callers see as an empty optional.
        if (answer != 1) return std::nullopt;
    }
    return std::vector<KWFileRepPtr>{self()};
}

std::optional<std::vector<std::string>> KWFileRep::assembleFileNamesForOp(int code, KWFileRep* target, const std::string& key) {
    auto reps = assembleFilesForOp(code, target, key);
    // An empty list is turned into no result as well, so a caller that gets a list can rely on at
    // least one name in it.
    if (!reps || reps->empty()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& r : *reps) names.push_back(r->opfilename());
    return names;
}

KWFileRep::DocumentOpener& KWFileRep::documentOpener() {
    // Built on first use, so the opener can be set from any start-up code without regard to the
    // order of static initialisation. The one opener serves all connections, and setDocumentOpener
    // assigns through the returned reference.
    static DocumentOpener opener;
    return opener;
}

void KWFileRep::setDocumentOpener(DocumentOpener opener) { documentOpener() = std::move(opener); }

bool KWFileRep::mayOpenDocument() {
    if (!isReadable()) {
        kw::runAlert("Alert", "Cannot open this file because it is not readable");
        return false;
    }
    if (!isOpenable()) {
        kw::runAlert("Alert", "Cannot open this type of file");
        return false;
    }
    kw::UserDefaults& defaults = kw::UserDefaults::standard();
    if (isUpperAscii() && !defaults.boolForKey("SeenIntlOpenWarning")) {
        int answer = kw::runAlert("Alert",
                                  "This file contains international characters wich may not translate correctly to the local "
                                  "system. For that reason, local editing of this document may fail",
                                  "Try anyway", "Abort", "Abort and don't show me this message any more");
        if (answer == kw::AlertOther) kw::writePersistentDefaults("SeenIntlOpenWarning", "YES");
        // Both abort buttons refuse this opening. The third one also stores the default, after
        // which later openings skip the question and go ahead.
        if (answer != kw::AlertDefault) return false;
    }
    return true;
}

int KWFileRep::openDocument() {
    if (!mayOpenDocument()) return 0;
    if (!documentOpener()) {
        kw::runAlert("Alert", "Opening remote documents is not supported by this program");
        return 0;
    }
    // A rep without a file system is opened with monitoring on.
    return documentOpener()(self(), fsRep_ ? fsRep_->monitoresDocs() : 1) ? 1 : 0;
}

int KWFileRep::transferCode(bool sourceLocal, bool targetLocal) {
    if (sourceLocal) return targetLocal ? KWOpCopy : KWOpUploadPlan;
    return targetLocal ? KWOpDownloadPlan : KWOpHostToHostPlan;
}

void KWFileRep::remoteFileDropped(const KWFileRepPtr& source, int mode, const std::string& newName,
                                  std::function<void(bool)> whenEnded) {
    if (needsRelay(*source, *this)) {
        relayFileDropped(source, mode, newName);
        return;
    }
    int code = transferCode(source->isLocal(), isLocal());
    KWOpInfo info;
    info.argument = source;
    info.whenEnded = std::move(whenEnded);
    info.newName = newName;
    info.transferMode = mode;
    // The operation is registered on the target directory, with the dropped rep as its source, so
    // operationFinished runs on the target and refreshes it.
    auto key = startOperation(code, source, info, true, true);
    if (!key || !fsRep_) {
        if (info.whenEnded) info.whenEnded(false);
        return;
    }
    if (fsRep_->remoteCopyRep(source, self(), mode, code, *key) == 0) finishUnstarted(*key);
}

void KWFileRep::copyLocalPath(const std::vector<std::string>& paths, int op, std::function<void(bool)> whenEnded) {
    KWDocumentController* controller = KWDocumentController::shared();
    std::shared_ptr<KWFileSystemRep> local = controller ? controller->localViewerDocument() : nullptr;
    if (!local) {
        if (whenEnded) whenEnded(false);
        return;
    }
    std::vector<KWFileRepPtr> collected;
    KWFileRepPtr last;
    for (const std::string& path : paths) {
        struct stat st;
        last = nullptr;
        // stat follows symbolic links, so a link to a directory is handled as a directory, while a
        // path that cannot be read goes on to the lookup in its parent.
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            last = local->directoryForPath(path);
            if (last) {
                last->setFileType(KWTypeDirectory);
                last->validateNow(false);
            }
        } else if (auto parentPath = kw::stringByDeletingLastPathComponent(path, '/')) {
            if (KWFileRepPtr dir = local->directoryForPath(*parentPath)) {
                // The parent may have been listed before the file existed. Invalidating it first
                // makes validateNow read it again, so that a file just written is found by name.
                dir->invalidateStatus();
                dir->validateNow(false);
                last = dir->fileWithName(kw::lastPathComponent(path, '/'));
            }
        }
        if (!last) continue;
        last->setIsForeign(1);
        if (last->parent()) last->parent()->setIsForeign(1);
        collected.push_back(last);
    }
    if (!last) {
        if (whenEnded) whenEnded(false);
        return;
    }
    if (op == KWOpSaveBackPlan) {
        KWOpInfo info;
        info.argument = last;
        // Copied rather than moved, because the refusal below still has to call it.
        info.whenEnded = whenEnded;
        auto key = startOperation(KWOpSaveBackPlan, last, info, true, true);
        if (!key) {
            if (whenEnded) whenEnded(false);
            return;
        }
        // The file goes into the directory that holds this rep, yet the operation stays registered
        // on the rep itself. That is how the completion can give the new size to the right file.
        KWFileRepPtr into = parent() ? parent()->self() : self();
        if (!fsRep_ || fsRep_->localToRemote(last, into, KWOpSaveBackPlan, *key) == 0) finishUnstarted(*key);
        return;
    }
    auto selection = local->newMultipleRep(collected);
    if (!selection) {
        if (whenEnded) whenEnded(false);
        return;
    }
    selection->setIsForeign(1);
    // Mode 0 makes this a copy; 13 would move the originals.
    remoteFileDropped(selection, 0, {}, std::move(whenEnded));
}

void KWFileRep::changeNameFinished(KWProcessCell& cell) {
    KWFileRep* dir = parent();
    auto keep = self();
    // The map hashes a child by its current filename. If the name changed while the child was
    // inside, the lookup would search under the wrong hash and the entry could no longer be found,
    // so it leaves first. `keep` holds the rep while no map does.
    if (dir) dir->removeRep(*this);
    setFilename(cell.infoDict().newName);
    if (dir) dir->addFileRep(keep);
}

// ---- Completion ----------------------------------------------------------------------------

void KWFileRep::operationFinished(const std::string& key, const KWData& data, int retCode) {
    auto keepAlive = self();
    KWProcessPanelManager& panel = KWProcessPanelManager::shared();
    auto cell = panel.processCellWithKey(key);
    if (!cell) {
        KWGenericRep::operationFinished(key, data, retCode);
        return;
    }
    int op = cell->op();
    bool beepAfter = kw::UserDefaults::standard().boolForKey("BeepAfterFileOp");

    if (retCode == 6 || (retCode == 2 && op != KWOpLoadDirectory)) {
        // The text sent with the result is shown, or the operation's name and " Failed" when there
        // is none. A text of a single character shows nothing. A directory load ending with code 2
        // skips this message.
        std::string message = data && !data->empty() ? std::string(data->c_str()) : opName(op) + " Failed";
        if (message.size() > 1) panel.warningForOpKey(key, message, "", "", "", "", nullptr);
    }
    if (retCode == 6) {
        // Code 6 keeps what was loaded but marks it with status 2, and returns before the switch,
        // so no refresh throws the contents away.
        setRepStatus(KWStatusLoadedWithErrors, true);
        KWGenericRep::operationFinished(key, data, retCode);
        return;
    }

    bool success = retCode == 1;
    KWFileRep* refresh = nullptr;
    KWFileRep* secondRefresh = nullptr;
    bool invalidateSpace = false;
    bool beepDue = false;
    // A rep without a parent, such as a root, is refreshed itself.
    auto refreshParent = [&]() { refresh = parent() ? parent() : this; };

    if (int next = nextPhase(op)) {
        // Only a check phase that succeeded goes on: a failed or aborted one ends here, and
        // so does one whose second phase cannot start, as a failure.
        int plan = retCode;
        auto worker = cell->opObject();
        // Code 2 stands for failure from here on: a missing worker, a refused assembly or a second
        // phase that did not start all end in the base call below instead of the switch.
        if (plan == 1 && !worker) plan = 2;
        if (plan == 1) {
            worker->preTransferFinished();
            if (next == KWOpSaveBack) recordSaveBackSize(*cell);
            // The execution code is the plan's code plus one. It must be in the cell before the
            // second phase starts, because that phase reports to this same method, where nextPhase
            // then gives 0 and the switch handles the result.
            cell->setOp(next);
            if (next == KWOpDownload || next == KWOpUpload || next == KWOpSaveBack || next == KWOpHostToHost)
                plan = worker->assembleFinalTransferObjects(next);
        }
        if (plan == 1) {
            cell->setDisplayString();
            panel.updateDisplay();
            if (fsRep_) fsRep_->displayMessage();
            KWFileSystemRep* far = nullptr;
            int started = 0;
            // Transfers toward the local side are concluded by the source's file system, as that
            // is the remote one. In the other two branches this rep's own file system does it.
            if (next == 40 || next == 45) {
                far = cell->srcFSRep();
                if (far) started = far->concludeRemoteToLocal(worker, next);
            } else if (next == 42 || next == 47) {
                far = fsRep_;
                if (far) started = far->concludeLocalToRemote(worker, next);
            } else {
                far = fsRep_;
                if (far) started = far->concludeRemoteToRemote(worker, next);
            }
            // The second phase reports back when it ends.
            if (started == 1) return;
            plan = 2;
        }
        if (fsRep_) fsRep_->displayAvailSpace();
        KWGenericRep::operationFinished(key, data, plan);
        return;
    }

    switch (op) {
    case KWOpSetPermissions:
        refreshParent();
        if (isMultiple())
            invalidateStatus();  // a selection is not loaded itself
        else
            secondRefresh = this;
        break;
    case KWOpRename:
        // The tree takes the new name before the refresh, and only when the host accepted it.
        if (success) changeNameFinished(*cell);
        refreshParent();
        secondRefresh = this;
        break;
    case KWOpSize: askInspectorToUpdate(); break;
    case KWOpMove:
        // A move changes two directories: the one the source left and the one it went into. Both
        // are reloaded.
        if (cell->infoDict().argument && cell->infoDict().argument->parent()) refresh = cell->infoDict().argument->parent();
        secondRefresh = directoryAncestor();
        invalidateSpace = true;
        break;
    case KWOpCopy:
    case KWOpLink:
        refresh = directoryAncestor();
        invalidateSpace = true;
        break;
    case KWOpDelete:
        refreshParent();
        invalidateSpace = true;
        // The parent to refresh has been picked above, before the deleted reps leave the tree.
        if (success && cell->infoDict().argument) cell->infoDict().argument->deleteSelf();
        break;
    case KWOpCompress:
    case KWOpDuplicate:
    case KWOpDecompress:
        refreshParent();
        invalidateSpace = true;
        break;
    case KWOpNewFolder:
    case KWOpNewFile:
        if (KWFileRepPtr placeholder = cell->infoDict().targetRep) {
            KWFileRep* dir = placeholder->parent();
            if (!success) {
                // A folder or file that could not be made leaves no placeholder behind.
                if (dir) dir->removeRep(*placeholder);
                placeholder->setRepStatus(KWStatusDeleted, true);
                refresh = dir;
            } else if (dir) {
                // The new entry is in the tree already: every column listing its directory
                // shows it, not just the viewer it was made from.
                kw::privateNotificationCenter().post(dir->statusNotificationName(), dir);
            }
        }
        break;
    case KWOpSetGroup: refreshParent(); break;
    case KWOpRefresh: refresh = this; break;
    case KWOpDownload:
        cell->setOp(KWOpDownloadPlan);
        // A download that ends with code 7 neither refreshes the target nor beeps.
        if (retCode != 7) {
            refresh = this;
            beepDue = success;
        }
        break;
    case KWOpUpload:
        cell->setOp(KWOpUploadPlan);
        refresh = this;
        beepDue = success;
        break;
    case KWOpOpenDocument:
        cell->setOp(KWOpOpenDocumentPlan);
        if (success) kw::privateNotificationCenter().post("KW_INIT_" + std::to_string(identity()), this);
        break;
    case KWOpSaveBack:
        // The size is set directly and no refresh is asked for, so the directory is not listed
        // again after each save. A negative value means that no size was recorded.
        if (success && cell->infoDict().saveBackNewSize >= 0) setFSize(cell->infoDict().saveBackNewSize);
        break;
    case KWOpHostToHost:
        cell->setOp(KWOpHostToHostPlan);
        refresh = this;
        beepDue = success;
        break;
    default: break;
    }

    // Invalidating has to come first, since validate starts a load from status -1 alone. Failed
    // operations come through here too wherever their case named a rep. For a file, validate
    // returns without loading.
    for (KWFileRep* r : {refresh, secondRefresh}) {
        if (!r) continue;
        r->invalidateStatus();
        r->validate();
    }
    if (invalidateSpace && fsRep_) fsRep_->invalidateFSInfo();
    if (beepDue && beepAfter) kw::beep();
    if (fsRep_) fsRep_->displayAvailSpace();
    // Last, because it removes the cell that the switch reads from, and then runs the viewer's and
    // the caller's completion with the tree already updated.
    KWGenericRep::operationFinished(key, data, retCode);
}
