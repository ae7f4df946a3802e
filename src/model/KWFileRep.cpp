/*
 * Represents files and directories as a tree in which a directory owns its children by name and a
 * child points back to its parent without owning it. Status changes run through setRepStatus() and
 * recursiveStatus(), which tell observers when a rep has loaded, failed or gone. Changes to a
 * child map are made under one shared lock, while notifications and the release of old children
 * happen outside it, because observers may read the tree. Paths, sizes, permissions and icons are
 * worked out from the node, its parents and its document.
 */
#include "model/KWFileRep.h"

#include "model/KWFSInfo.h"
#include "model/KWFileSystemRep.h"
#include "model/KWIconLookup.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "util/PathAdditions.h"
#include "util/StringAdditions.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

KWFileRep::KWFileRep(int type, std::string name, KWFileSystemRep* fs) : filename_(std::move(name)) {
    setFsRep(fs);
    fileType_ = type;
    repStatus_ = KWStatusValid;
    // Other types start with no map; addFileRep() makes one if a child is added.
    if (isDirectory()) fileDict_ = std::make_unique<KWChildMap>();
}

KWFileRepPtr KWFileRep::newWithType(int type, std::string name, KWFileSystemRep* fs) {
    return make<KWFileRep>(type, std::move(name), fs);
}

namespace {

std::atomic<bool> gLeavingTrees{false};

// The children of the directories gone at the program's end. Never freed, and reachable, so
// that a leak checker does not count them.
struct LeftTrees {
    std::mutex mutex;
    std::vector<std::unique_ptr<KWChildMap>> maps;
};
LeftTrees& leftTrees() {
    static auto* left = new LeftTrees();
    return *left;
}

}  // namespace

// While this is set, a dying directory hands its map to leftTrees() instead of freeing it. The
// children keep their references there, so the teardown does not go down into their subtrees.
void KWFileRep::leaveTreesAtExit(bool leave) { gLeavingTrees = leave; }

KWFileRep::~KWFileRep() {
    // A pending animateIcon() call is registered under this address, so it must go before the
    // address can be reused.
    kw::cancelAllPerforms(this);
    if (!fileDict_) return;
    // Children that outlive their directory (held by a view) are gone from the tree.
    bool notify = kw::isMainThread();
    for (const KWFileRepPtr& child : *fileDict_) {
        // The parent link is a plain pointer and would dangle once this directory is gone.
        child->setParent(nullptr);
        // A child held by this map alone is about to be freed with it, so nobody is left to see a
        // status.
        if (!onlyHeldOnce(child)) child->setRepStatus(KWStatusDeleted, notify);
    }
    if (gLeavingTrees && !fileDict_->empty()) {
        LeftTrees& left = leftTrees();
        std::lock_guard lock(left.mutex);
        left.maps.push_back(std::move(fileDict_));
    }
}

// ---- Fields --------------------------------------------------------------------------------

void KWFileRep::setFilename(std::string name) {
    // The setters reset updated_ for a real change only, so storing the same value again leaves it
    // alone. The parent's child map finds a rep by this name, so a rep must be taken out of the
    // map before it is renamed and added again afterwards.
    if (name == filename_) return;
    filename_ = std::move(name);
    updated_ = 0;
}

void KWFileRep::setFileOwner(std::string_view owner) {
    if (fileOwner_ == owner) return;
    fileOwner_.assign(owner);
    updated_ = 0;
}

void KWFileRep::setFileGroup(std::string_view group) {
    if (fileGroup_ == group) return;
    fileGroup_.assign(group);
    updated_ = 0;
}

KWDate KWFileRep::dateFromTicks(int64_t ticks) {
    // kNoDate stands for a missing date. The ticks are in the system clock's own unit, so a date
    // converted to ticks and back is unchanged.
    if (ticks == kNoDate) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(ticks));
}

int64_t KWFileRep::ticksFromDate(const KWDate& date) { return date ? date->time_since_epoch().count() : kNoDate; }

void KWFileRep::setCreationDate(KWDate d) {
    if (ticksFromDate(d) == creationTicks_) return;
    creationTicks_ = ticksFromDate(d);
    updated_ = 0;
}

void KWFileRep::setModifyDate(KWDate d) {
    if (ticksFromDate(d) == modifyTicks_) return;
    modifyTicks_ = ticksFromDate(d);
    updated_ = 0;
}

void KWFileRep::setFsInfo(std::shared_ptr<KWFSInfo> info) { fsInfo_ = std::move(info); }

// ---- Status --------------------------------------------------------------------------------

bool KWFileRep::isRoot() const { return fsRep_ && fsRep_->rootRep().get() == this; }

// Asks the ancestors, not the rep itself: one remote ancestor with a status at or below Unreadable
// blocks everything under it. A local rep, or one without a parent, is loadable.
bool KWFileRep::isLoadable() const {
    if (isLocal()) return true;
    if (!parent_) return true;
    if (parent_->repStatus() <= KWStatusUnreadable) return false;
    return parent_->isLoadable();
}

void KWFileRep::setRepStatus(int status, bool notify) {
    // The icon may depend on the state, so the cached name is dropped even when the status stays
    // the same.
    fileIcon_.clear();
    kw::trace(3, "in:%s repStatus:%d\n", filename_.c_str(), status);
    // A rep that is no directory has no listing to load, so Invalid and Loading both turn into
    // Valid for it. If it was Valid already, nothing is posted; failures and Deleted still pass
    // through.
    if (!isDirectory() && status >= KWStatusInvalid) {
        status = KWStatusValid;
        if (repStatus_ == KWStatusValid) return;
    }
    repStatus_ = status;
    updated_ = 0;
    // Invalid and Loading are passing states and are not announced; finished loads and failures
    // are.
    if (notify && (status == KWStatusValid || status == KWStatusLoadedWithErrors || status < KWStatusInvalid)) {
        kw::trace(3, "NOTIFYING FOR:%s repStatus:%d\n", filename_.c_str(), status);
        kw::privateNotificationCenter().post(statusNotificationName(), this);
    }
}

// Sets the status on a subtree, children first, and can drop those nobody else holds. The result
// tells the caller whether this rep may be dropped too: its children must all be prunable, its
// status no higher than Invalid and its one owner the parent's map. For example, a directory with
// a child that a view still holds answers false and stays, and so do the directories above it.
bool KWFileRep::recursiveStatus(int status, bool needPruning, bool notify) {
    kw::trace(3, "RECURSIVE STATUS %s\n", filename_.c_str());
    bool allPrunable = true;
    std::vector<std::string> prunable;
    if (fileDict_) {
        // Names are copied first because an observer may add or remove children during the walk,
        // which would break an iterator.
        std::vector<std::string> names;
        names.reserve(fileDict_->size());
        for (const KWFileRepPtr& entry : *fileDict_) names.push_back(entry->filename());
        for (const std::string& name : names) {
            // Look the child up again: observers called on the way may change the children.
            // The dictionary's own reference, so that one held nowhere else counts once.
            const KWFileRepPtr* slot = fileDict_->slot(name);
            if (!slot) continue;
            KWFileRep* child = slot->get();
            bool childPrunable;
            if (child->isDirectory()) {
                childPrunable = child->recursiveStatus(status, needPruning, notify);
            } else {
                childPrunable = onlyHeldOnce(*slot);
                // A plain file has no loaded state to invalidate, so of the statuses passed down
                // only Deleted reaches it.
                if (status == KWStatusDeleted) child->setRepStatus(KWStatusDeleted, notify);
            }
            if (childPrunable)
                prunable.push_back(name);
            else
                allPrunable = false;
        }
    }
    // KWStatusNew leaves the statuses as they are, so a call with it and needPruning does nothing
    // but prune.
    if (status != KWStatusNew) setRepStatus(status, notify);
    if (needPruning && !prunable.empty() && fileDict_) {
        kw::trace(3, "PRUNING %s\n", filename_.c_str());
        std::vector<KWFileRepPtr> pruned;  // released outside the lock
        std::unique_lock lock(childrenMutex());
        for (const std::string& name : prunable) {
            KWFileRepPtr child = fileDict_->erase(name);
            // An observer may have removed this child since its name was noted.
            if (!child) continue;
            child->setParent(nullptr);
            pruned.push_back(std::move(child));
        }
        lock.unlock();
    }
    // Held only by the parent's dictionary, which reached us through its own reference.
    return allPrunable && repStatus_ <= KWStatusInvalid && weak_from_this().use_count() <= 1;
}

void KWFileRep::invalidateStatus() {
    // Acts on loaded and failed states. A rep that is already Invalid (-1) or Loading (9) is left
    // alone, so a running load is not reset. The subtree is marked without pruning.
    switch (repStatus_) {
    case -4: case -3: case -2: case 1: case 2: case 4:
        recursiveStatus(KWStatusInvalid, false, true);
        break;
    default:
        break;
    }
}

int KWFileRep::errorStatusForString(const std::string& text) const {
    // Unreadable texts are tried first, so a message that matches both lists counts as Unreadable.
    // The answer 0 means that neither list matched.
    std::string lower = kw::lowercaseString(text);
    for (const std::string& s : unreadableStrings())
        if (kw::containsString(lower, s, true)) return KWStatusUnreadable;
    for (const std::string& s : nonexistStrings())
        if (kw::containsString(lower, s, true)) return KWStatusDeleted;
    return 0;
}

void KWFileRep::setFailureStatus(const std::string& errorText) {
    // The root stays Valid whatever the error says: an Unreadable root would make the remote reps
    // below it unloadable in isLoadable().
    if (isRoot()) {
        repStatus_ = KWStatusValid;
        return;
    }
    int status = errorStatusForString(errorText);
    if (status == 0) status = KWStatusFailed;
    bool notify = kw::isMainThread();
    // An unreadable directory still exists, so the mark stays on it and its known children keep
    // their status.
    if (status == KWStatusUnreadable) {
        setRepStatus(status, notify);
        return;
    }
    // A missing or failed directory takes its whole subtree with it, and the parent is then asked
    // to validate its own listing.
    recursiveStatus(status, false, notify);
    if (parent_) parent_->validate();
}

void KWFileRep::animateIcon() {
    // This check ends the animation: the call below repeats once a second until the status is no
    // longer Loading.
    if (repStatus_ != KWStatusLoading) return;
    // Runs through 0, 1, 2, 3 and back to 0.
    animationState_ = (animationState_ + 1) % 4;
    kw::privateNotificationCenter().post("KW_ANIMATE_" + std::to_string(identity()), this);
    // The timer holds a weak reference, so a waiting animation does not keep a discarded rep
    // alive.
    std::weak_ptr<KWGenericRep> weak = weak_from_this();
    kw::performAfterDelay(this, "animateIcon", nullptr, 1.0, true, [weak]() {
        if (auto rep = std::static_pointer_cast<KWFileRep>(weak.lock())) rep->animateIcon();
    });
}

void KWFileRep::deleteSelf() {
    if (fsInfo_ && fsRep_) fsRep_->removeFSInfo(fsInfo_.get());
    setRepStatus(KWStatusDeleted, true);
    // fileArray() gives a copy, so no lock is held while observers run and they may change the
    // children meanwhile.
    for (const KWFileRepPtr& child : fileArray()) child->deleteSelf();
}

// ---- Children ------------------------------------------------------------------------------

std::shared_mutex& KWFileRep::childrenMutex() {
    // One mutex serves the children of all directories, not one mutex each. Code that holds it
    // must not call observers or release reps, since either can lead back to a method that locks
    // it again on the same thread.
    static std::shared_mutex mutex;
    return mutex;
}

void KWFileRep::addFileRep(const KWFileRepPtr& rep) {
    if (!rep) return;
    if (rep->filename().empty()) {
        kw::logFailure("KWFileRep", "addFileRep:", "Trying to add file without a name!");
        return;
    }
    KWFileRepPtr replaced;  // released outside the lock
    std::unique_lock lock(childrenMutex());
    if (!fileDict_) fileDict_ = std::make_unique<KWChildMap>();
    // A child of the same name is replaced, and the old one is kept until the lock is released.
    replaced = fileDict_->insert(rep);
}

void KWFileRep::removeRep(const KWFileRep& rep) {
    // Declared before the lock and so destroyed after it: the rep's destructor may post
    // notifications, and observers may ask for children.
    KWFileRepPtr removed;
    std::unique_lock lock(childrenMutex());
    if (!fileDict_) return;
    removed = fileDict_->erase(rep.filename());
}

KWFileRepPtr KWFileRep::fileWithName(const std::string& name) const {
    std::shared_lock lock(childrenMutex());
    if (name.empty() || !fileDict_) return nullptr;
    // Returns an owning reference, so the rep stays alive even if another thread removes it from
    // the map right after.
    return fileDict_->find(name);
}

bool KWFileRep::hasFileRep(const KWFileRep* rep) const {
    std::shared_lock lock(childrenMutex());
    if (!fileDict_ || !rep) return false;
    // Compares the object, not just the name: a newer rep that took over the same name gives
    // false.
    return fileDict_->find(rep->filename()).get() == rep;
}

std::vector<KWFileRepPtr> KWFileRep::fileArray() const {
    std::vector<KWFileRepPtr> out;
    std::shared_lock lock(childrenMutex());
    if (!fileDict_) return out;
    out.reserve(fileDict_->size());
    out.assign(fileDict_->begin(), fileDict_->end());
    return out;
}

void KWFileRep::setFileDict(KWChildMap newDict) {
    // Children that the new map does not hold as the same object are marked Deleted. Going from
    // {a, b} to {b, c} with the same b deletes a and leaves b alone; a new object named b would
    // make the old b vanish too. This happens before the swap, so observers still see the old
    // children.
    if (fileDict_) {
        bool notify = kw::isMainThread();
        std::vector<KWFileRepPtr> vanished;
        for (const KWFileRepPtr& child : *fileDict_)
            if (newDict.find(child->filename()) != child) vanished.push_back(child);
        for (const KWFileRepPtr& child : vanished) {
            child->recursiveStatus(KWStatusDeleted, false, notify);
            // An observer may have given the child another parent by now, and that link must stay.
            if (child->parent() == this) child->setParent(nullptr);
        }
    }
    // The new map is built before the lock and swapped in under it, so readers wait for a pointer
    // swap only.
    auto fresh = std::make_unique<KWChildMap>(std::move(newDict));
    std::unique_lock lock(childrenMutex());
    fileDict_.swap(fresh);
    lock.unlock();  // the old children go outside the lock
}

// ---- Names and paths -----------------------------------------------------------------------

std::string KWFileRep::fullPath() const {
    // Builds the path from the parents down: the root gives "/", its child "/usr", the next level
    // "/usr/lib". Children of the root are joined by hand because the root's path is the separator
    // itself. A rep without a parent gives its bare name.
    char sep = fsRep_ ? fsRep_->separatorChar() : '/';
    if (isRoot()) return fsRep_->separatorString();
    if (!parent_) return filename_;
    if (parent_->isRoot()) return std::string(1, sep) + filename_;
    std::string base = parent_->fullPath();
    if (base.empty()) return {};
    return kw::stringByAppendingPathComponent(base, filename_, sep);
}

std::optional<std::string> KWFileRep::fullLinkPath(const std::string& directory) const {
    if (linkTo_.empty()) return std::nullopt;
    char sep = fsRep_ ? fsRep_->separatorChar() : '/';
    if (linkTo().front() == sep) return linkTo();
    std::string dir = directory;
    std::string_view rest = linkTo();
    const std::string dot = std::string(".") + sep;
    const std::string dotdot = std::string("..") + sep;
    // Resolves leading "." and ".." steps only; later ones stay in the text. From "/usr/lib", the
    // link "../share/./x" first moves the directory up to "/usr" and then gives "/usr/share/./x".
    for (;;) {
        if (kw::hasPrefix(rest, dot)) {
            rest.remove_prefix(2);
        } else if (kw::hasPrefix(rest, dotdot) || rest == "..") {
            // Takes three characters for ".." with its separator, two for a bare ".." at the end.
            rest.remove_prefix(rest.size() > 2 ? 3 : 2);
            // Where no parent component is left, the path stays at the root.
            dir = kw::stringByDeletingLastPathComponent(dir, sep).value_or(std::string(1, sep));
        } else if (rest == ".") {
            rest = {};
        } else {
            break;
        }
    }
    if (rest.empty()) return dir;
    return kw::stringByAppendingPathComponent(dir, rest, sep);
}

std::string KWFileRep::displayName() const { return displayStringFor(filename_); }

std::string KWFileRep::displayStringFor(const std::string& bytes) const {
    return fsRep_ ? fsRep_->displayStringFor(bytes) : kwDisplayString(bytes, KWEncodingUTF8);
}

KWFileRep* KWFileRep::directoryAncestor() {
    // A file package is a directory on disk but is treated as a file here, so its parent is the
    // answer.
    if (isDirectory() && !isFilePackage()) return this;
    return parent_;
}

kw::PLDict KWFileRep::stateDict() const {
    kw::PLDict d;
    d.set("RepFullPath", fullPath());
    d.set("RepType", isDirectory() ? "YES" : "NO");
    return d;
}

// ---- Permissions ---------------------------------------------------------------------------

bool KWFileRep::permissionTest(int otherBit, int groupBit, int ownerBit) const {
    // One matching class is enough to grant access, and a file system without permissions grants
    // everything. With mode 0640 and group "staff", members of staff can read through 040, while
    // writing is left to the owner through 0200.
    if (!fsRep_ || !fsRep_->hasPermissions()) return true;
    if (permissions_ & otherBit) return true;
    if (permissions_ & groupBit) {
        const auto& groups = fsRep_->namedGroups();
        if (std::find(groups.begin(), groups.end(), fileGroup()) != groups.end()) return true;
    }
    return (permissions_ & ownerBit) && fileOwner() == fsRep_->remoteUserName();
}

bool KWFileRep::isReadable() const { return permissionTest(04, 040, 0400); }
bool KWFileRep::isWritable() const { return permissionTest(02, 020, 0200); }

// ---- Sizes ---------------------------------------------------------------------------------

std::string KWFileRep::stringForSize(double size, double divisor) {
    char buf[64];
    // The divisor says how many size units make a kilobyte: 1024 for sizes in bytes, 1 for sizes
    // in kilobytes. With 1024, 2097152 gives "2.000MB", 102400 gives "100.0KB" because the limit
    // itself is not exceeded, and 5000 is shown in bytes.
    if (size > 100 * divisor)
        std::snprintf(buf, sizeof buf, "%5.3fMB", size / (1024 * divisor));
    else if (size > 10 * divisor)
        std::snprintf(buf, sizeof buf, "%5.1fKB", size / divisor);
    else
        std::snprintf(buf, sizeof buf, "%5.0f bytes", size * 1024 / divisor);
    return buf;
}

// Adds up the children, or gives -1 as soon as one part is unknown, so a partial sum is never
// taken for the real size. A directory that is not Valid is unknown as a whole.
double KWFileRep::recursiveSize() const {
    if (repStatus() != KWStatusValid) return -1;
    double total = 0;
    if (fileDict_) {
        for (const KWFileRepPtr& child : *fileDict_) {
            double s = child->fSize();
            // A subdirectory is descended into only when it has no size of its own yet.
            if (s < 0 && child->isDirectory()) s = child->recursiveSize();
            if (s < 0) return -1;
            total += s;
        }
    }
    return total;
}

std::string KWFileRep::sizeString() {
    bool computed = false;
    // A negative size means unknown. While the sum cannot be completed it stays negative, the text
    // is empty and the next call tries again.
    if (fSize_ < 0 && isDirectory()) {
        fSize_ = recursiveSize();
        computed = true;
    }
    if (fSize_ < 0) return {};
    if (isDirectory() && !computed) return directorySizeString(fSize_);
    return stringForSize(fSize_, 1024);
}

// ---- Icons ---------------------------------------------------------------------------------

void KWFileRep::resetFlags() {
    fileIcon_.clear();
    altFileIcon_.clear();
    updated_ = 0;
}

// Picks an image name and caches it until the status changes or resetFlags() runs. The order
// matters: the root and a multiple selection come first, then the extension, then the local
// lookup, and last the table by type, which has a default and so ends the search.
std::string KWFileRep::fileIcon() {
    if (!fileIcon_.empty()) return fileIcon_.str();
    auto choose = [this](const char* icon, const char* open) {
        fileIcon_.assign(icon);
        // Types without an open variant leave altFileIcon_ untouched; altFileIcon() has a fallback
        // for an empty one.
        if (open) altFileIcon_.assign(open);
        return fileIcon_.str();
    };
    if (isRoot()) return choose("machine", "openMachine");
    if (fileType() == KWTypeMultiple) return choose("multiple", nullptr);

    KWIconLookup& icons = KWIconLookup::shared();
    std::string ext = kw::pathExtension(filename_);
    // A folder named like a file ("photos.zip") is still a folder; packages take their type's image.
    if (!ext.empty() && (!isDirectory() || isFilePackage())) {
        std::string image = icons.imageForExtension(ext);
        if (!image.empty()) {
            // Applications show their own icon; on this desktop an application is its entry.
            if (ext == "app" || ext == "debug" || ext == "desktop") {
                // The folder is passed for local files only, since a remote path means nothing on
                // this machine.
                std::string app = icons.imageForApp(filename_, isLocal() && parent_ ? parent_->fullPath() : "");
                if (!app.empty()) image = app;
            }
            fileIcon_.assign(image);
            return image;
        }
    }
    if (isLocal()) {
        switch (fileType()) {
        case KWTypeFloppy: return choose("floppy", "openFloppy");
        case KWTypeHome: return choose("homeFolder", "openHomeFolder");
        case KWTypeMachine: return choose("machine", "openMachine");
        case KWTypeDirectory: return choose("folderimage", nullptr);
        default: {
            // If the lookup by path finds nothing, the choice falls through to the table by type
            // below.
            std::string image = icons.imageForPath(fullPath());
            if (!image.empty()) {
                fileIcon_.assign(image);
                return image;
            }
        }
        }
    }
    switch (fileType()) {
    case KWTypeUnknownLink: return choose("unknownlink", nullptr);
    case -4: case KWTypeSocket: case KWTypeUnknownSpecial: case KWTypeDevice: return choose("defaultUnknownIcon", nullptr);
    case KWTypeDirectory: return choose("folderimage", nullptr);
    case KWTypeHome: return choose("homeFolder", "openHomeFolder");
    case KWTypeMachine: return choose("machine", "openMachine");
    case KWTypeLinkToDirectory: return choose("linkfolder", nullptr);
    case KWTypeUnreadableDirectory: return choose("badFolder", nullptr);
    case KWTypeCDROM: return choose("CDROM", nullptr);
    case KWTypeRemovable: return choose("scsi", "openScsi");
    case KWTypeHardDisk: return choose("winchester", "openWinchester");
    case KWTypeNetworkMount: return choose("nfsMount", "openNfsMount");
    case KWTypeNTFS: return choose("winchesterNTFS", "openWinchester");
    case KWTypeFAT: return choose("winchesterFAT", "openWinchester");
    case KWTypeExecutable: return choose("defaultUnixIcon", nullptr);
    case KWTypeScript: return choose("scriptfile", nullptr);
    case KWTypeLinkToFile: return choose("linkfile", nullptr);
    case KWTypeMultiple: return choose("multiple", nullptr);
    default: return choose("doc", nullptr);
    }
}

std::string KWFileRep::altFileIcon() {
    // Called for its side effect: choosing the icon also fills in the open variant.
    fileIcon();
    return altFileIcon_.empty() ? std::string("openFolder") : altFileIcon_.str();
}

// ---- KWChildMap ----------------------------------------------------------------------------

KWChildMap::KWChildMap(std::initializer_list<KWFileRepPtr> reps) {
    // Of two reps with the same name, the later one stays.
    for (const KWFileRepPtr& rep : reps) insert(rep);
}

KWFileRepPtr KWChildMap::find(std::string_view name) const {
    const KWFileRepPtr* rep = slot(name);
    return rep ? *rep : nullptr;
}

// Points at the map's own reference, so looking does not raise the use count that the pruning code
// tests. The pointer holds until that entry is erased.
const KWFileRepPtr* KWChildMap::slot(std::string_view name) const {
    auto it = reps_.find(name);
    return it == reps_.end() ? nullptr : &*it;
}

KWFileRepPtr KWChildMap::insert(KWFileRepPtr rep) {
    // The old rep has to go first, because a set refuses an element equal to one it holds. It is
    // returned so that the caller decides when it is released. The rep must not be null.
    KWFileRepPtr replaced = erase(rep->filename());
    reps_.insert(std::move(rep));
    return replaced;
}

KWFileRepPtr KWChildMap::erase(std::string_view name) {
    auto it = reps_.find(name);
    if (it == reps_.end()) return nullptr;
    // Copied before the erase, so the rep survives it and the caller receives the reference.
    KWFileRepPtr gone = *it;
    reps_.erase(it);
    return gone;
}
