/*
 * Presents this machine's mounted disks and directories as the document behind the local viewer.
 * The mount table is filtered into mountDict_, a map from path to file-type code, and
 * setMountPaths() brings the directory reps and their disk information in line with it. That pass
 * needs rootRep_, so loadHomeDirectory() creates the root before calling it. Afterwards the mount
 * watcher, a repeating timer and viewer updates run it again, and directory reads consult
 * mountDict_ to type what they find. File commands are handed on to KWLocalConnection.
 */
#include "local/KWLocalFileSystemRep.h"

#include "local/KWLocalConnection.h"
#include "local/KWLocalReps.h"
#include "model/KWDocumentController.h"
#include "model/KWViewer.h"
#include "platform/Log.h"
#include "platform/Mounts.h"
#include "platform/Process.h"
#include "util/StringAdditions.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mount points a user cares about: the root, a separate /home, removable media and
// network shares; not the dozens of pseudo file systems.
bool isUserMount(const kw::MountPoint& m) {
    // Exact matches for the two fixed paths, prefixes with a closing slash for media: "/media/usb"
    // passes, while "/media" itself passes only if it is a network mount.
    if (m.path == "/" || m.path == "/home") return true;
    if (kw::hasPrefix(m.path, "/media/") || kw::hasPrefix(m.path, "/run/media/")) return true;
    return kw::fileTypeForMount(m) == KWTypeNetworkMount;
}

const char* fsNameForType(int type) {
    switch (type) {
    case KWTypeFloppy: return "Floppy";
    case KWTypeNetworkMount: return "remote";
    case KWTypeRemovable: return "removable";
    case KWTypeCDROM: return "CDROM";
    default: return "hard";
    }
}

}  // namespace

// The watcher's callback holds a bare this. mountWatcher_ is declared after mountDict_ and so is
// destroyed before it.
KWLocalFileSystemRep::KWLocalFileSystemRep() {
    setSeparatorChar('/');
    remoteHostName_ = kLocalViewerName;
    blockSize_ = 1024;
    mountWatcher_ = std::make_unique<kw::MountWatcher>([this]() { mountsChanged(); });
}

// Defined here because the header only forward-declares MountWatcher, and unique_ptr needs the
// complete type to delete it.
KWLocalFileSystemRep::~KWLocalFileSystemRep() = default;

KWFileRepPtr KWLocalFileSystemRep::newDirectoryRep(int type, const std::string& name) {
    return KWLocalDirRep::newWithType(type, name, this);
}

KWFileRepPtr KWLocalFileSystemRep::newFileRep(int type, const std::string& name) {
    return KWLocalFileRep::newWithType(type, name, this);
}

std::shared_ptr<KWMultipleRep> KWLocalFileSystemRep::newMultipleRep(const std::vector<KWFileRepPtr>& reps) {
    return KWLocalMultipleRep::newWithReps(reps, this);
}

// Directory reads ask this for each entry, so answers are cached per id. An id without an account
// is shown as its number, 1234 as "1234", and that answer is cached too: an account added later
// does not show in this document.
std::string KWLocalFileSystemRep::userNameForID(int id) {
    auto& cache = resolvedUserNames_;
    if (auto it = cache.find(id); it != cache.end()) return it->second;
    const passwd* pw = ::getpwuid(static_cast<uid_t>(id));
    return cache[id] = pw && pw->pw_name ? pw->pw_name : std::to_string(id);
}

std::string KWLocalFileSystemRep::groupNameForID(int id) {
    auto& cache = resolvedGroupNames_;
    if (auto it = cache.find(id); it != cache.end()) return it->second;
    const group* gr = ::getgrgid(static_cast<gid_t>(id));
    return cache[id] = gr && gr->gr_name ? gr->gr_name : std::to_string(id);
}

int KWLocalFileSystemRep::loadHomeDirectory(std::string&) {
    // The root must exist before setMountPaths(), which otherwise records the table and returns
    // without touching any rep.
    rootRep_ = newDirectoryRep(KWTypeDirectory, kw::hostName());
    rootRep_->setRepStatus(KWStatusInvalid, false);
    setMountPaths();
    std::string home = kw::homeDirectory();
    homePath_ = home;
    if (KWFileRepPtr rep = directoryForPath(home)) setHomeDirectoryRep(rep);
    // The first getgroups() call only asks for the count; the floor of 1 covers both zero groups
    // and a -1 error. If the second call fails, n is -1, the loop does not run and the effective
    // group stands alone.
    std::vector<gid_t> gids(static_cast<size_t>(std::max(1, ::getgroups(0, nullptr))));
    int n = ::getgroups(static_cast<int>(gids.size()), gids.data());
    std::vector<int> ids;
    // The effective group comes first and is not repeated: with 100 effective and 100, 4, 24
    // supplementary, the list is 100, 4, 24.
    ids.push_back(static_cast<int>(::getegid()));
    for (int i = 0; i < n; ++i)
        if (static_cast<int>(gids[static_cast<size_t>(i)]) != ids.front()) ids.push_back(static_cast<int>(gids[static_cast<size_t>(i)]));
    setGroups(std::move(ids));
    blockSize_ = 1024;
    return 1;
}

int KWLocalFileSystemRep::mountTypeForPath(const std::string& path) const {
    auto it = mountDict_.find(path);
    return it == mountDict_.end() ? 0 : it->second;
}

// Reuses the rep's disk information when it is already of the local class, so repeated passes keep
// the same object. The type serves only to name a disk that has no name yet.
std::shared_ptr<KWFSInfo> KWLocalFileSystemRep::fsInfoForMount(KWFileRep* rep, int type) {
    auto info = std::dynamic_pointer_cast<KWLocalFSInfo>(rep->fsInfo());
    if (!info) {
        info = KWLocalFSInfo::newWithSourceRep(rep);
        rep->setFsInfo(info);
    }
    info->setFsRep(this);
    if (info->fsName().empty()) info->setFsName(fsNameForType(type));
    addFSInfo(info);
    return info;
}

bool KWLocalFileSystemRep::setMountPaths() {
    std::map<std::string, int> mounts;
    for (const kw::MountPoint& m : kw::readMounts())
        if (isUserMount(m)) mounts[m.path] = kw::fileTypeForMount(m);
    // Compared before the new table is moved in; a path whose type alone changed counts as a
    // change as well.
    bool changed = mounts != mountDict_;
    // Mount points that went away lose their disk information.
    for (const auto& [path, type] : mountDict_) {
        if (mounts.count(path)) continue;
        if (KWFileRepPtr rep = existingDirectoryForPath(path)) {
            // The document's list is told while the rep still holds the information, since it is
            // given a bare pointer.
            if (rep->fsInfo()) removeFSInfo(rep->fsInfo().get());
            rep->setFsInfo(nullptr);
            if (!rep->isRoot() && rep->fileType() != KWTypeHome) rep->setFileType(KWTypeDirectory);
        }
    }
    mountDict_ = std::move(mounts);
    if (!rootRep_) return changed;
    // Runs even when the table is unchanged, so each call also reads free space again. The root
    // and the home directory keep their own file types.
    for (const auto& [path, type] : mountDict_) {
        KWFileRepPtr rep = path == "/" ? rootRep_ : directoryForPath(path);
        if (!rep) continue;
        if (!rep->isRoot() && rep->fileType() != KWTypeHome) rep->setFileType(type);
        fsInfoForMount(rep.get(), type)->validate();
    }
    return changed;
}

void KWLocalFileSystemRep::mountsChanged() {
    // setMountPaths() replaces mountDict_, so the old table is copied first to tell new mounts
    // from old ones.
    std::map<std::string, int> before = mountDict_;
    if (!setMountPaths()) return;
    updateViewers();
    auto viewer = mainViewer();
    if (!viewer) return;
    // What was just mounted and is removable goes on the shelf.
    for (const auto& [path, type] : mountDict_) {
        if (before.count(path) || !(type == 11 || type == 12 || type == 15)) continue;
        if (KWFileRepPtr rep = directoryForPath(path)) {
            rep->validate();
            viewer->putOnShelf(rep);
        }
    }
}

void KWLocalFileSystemRep::invalidateCaches() {
    // Nothing is reloaded during editing. Otherwise the mount table is refreshed first, because
    // the reloads below look up mount types in it.
    if (isEditing_) return;
    setMountPaths();
    invalidateModifiedReps(repsToCheckModified());
}

// A directory's modification time moves when entries are added, removed or renamed, so comparing
// it finds stale listings without reading them. stat() follows links, as does the date
// applyDirectory() stores.
void KWLocalFileSystemRep::invalidateModifiedReps(const std::vector<KWFileRepPtr>& reps) {
    for (const KWFileRepPtr& rep : reps) {
        struct stat st;
        if (::stat(rep->fullPath().c_str(), &st) != 0) {
            if (!rep->isDeleted()) rep->reloadSelf();
            continue;
        }
        // The test below is for exact equality, so nanoseconds must be kept: a stamp cut to
        // seconds would rarely match the stored one and would cause needless reloads.
        KWDate now = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                           std::chrono::nanoseconds(st.st_mtim.tv_nsec));
        if (rep->modifyDate() != now) {
            kw::trace(2, "modified dir:%s\n", rep->fullPath().c_str());
            rep->reloadSelf();
        }
    }
}

void KWLocalFileSystemRep::restartTimer() {
    invalidationTimer_.reset();
    if (closing_) return;
    // The disks are checked every 30 seconds, whatever the invalidation time.
    invalidationTimer_ = std::make_unique<kw::Timer>(30.0, true, [this]() { invalidateCaches(); });
}

void KWLocalFileSystemRep::updateViewers() {
    setMountPaths();
    KWFileSystemRep::updateViewers();
}

// The mounts are refreshed even for an empty dictionary, which then answers 0.
int KWLocalFileSystemRep::loadFromDict(const kw::PLDict& dict) {
    setMountPaths();
    if (dict.empty()) return 0;
    int result = KWFileSystemRep::loadFromDict(dict);
    displayAvailSpace();
    if (auto viewer = mainViewer()) {
        for (const auto& [path, type] : mountDict_)
            if (path != "/" && (type == 11 || type == 12 || type == 15))
                if (KWFileRepPtr rep = directoryForPath(path)) viewer->putOnShelf(rep);
    }
    return result;
}

void KWLocalFileSystemRep::closeConnection() {
    if (closing_) return;
    if (KWDocumentController* controller = KWDocumentController::shared()) controller->localViewerDidRelease();
    KWFileSystemRep::closeConnection();
}

int KWLocalFileSystemRep::fileOp(int op, const KWFileRepPtr& target, const KWFileRepPtr& source, const std::string& key) {
    return KWLocalConnection::fileOp(this, op, target, source, key);
}

int KWLocalFileSystemRep::changeName(const KWFileRepPtr& rep, const std::string& newName, const std::string& key) {
    return KWLocalConnection::changeName(this, rep, newName, key);
}

int KWLocalFileSystemRep::setGroup(const std::string& group, const KWFileRepPtr& rep, const std::string& key) {
    return KWLocalConnection::setGroup(this, group, rep, key);
}

int KWLocalFileSystemRep::setPerms(int mode, const KWFileRepPtr& rep, int recursive, int changedFlag, int directories,
                                   int files, const std::string& key) {
    return KWLocalConnection::setPerms(this, mode, rep, recursive, changedFlag, directories, files, key);
}

int KWLocalFileSystemRep::getSizeInfoFor(const KWFileRepPtr& rep, const std::string& key) {
    // The 11 here is an operation code, unrelated to the file type 11 tested for the shelf. Sizing
    // has no target.
    return KWLocalConnection::fileOp(this, 11, nullptr, rep, key);
}

int KWLocalFileSystemRep::localToRemote(const KWFileRepPtr& source, const KWFileRepPtr& into, int op, const std::string& key) {
    // Both ends are on this machine, so this is an ordinary file operation; note that fileOp()
    // takes the target before the source.
    return KWLocalConnection::fileOp(this, op, into, source, key);
}
