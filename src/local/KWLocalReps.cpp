/*
 * Reads directories from the disk and turns what they hold into file and directory reps. The work
 * has two halves: readDirectory() only talks to the disk and fills a plain record, and
 * applyDirectory() turns that record into children, reusing existing reps by name. reloadSelf()
 * runs both at once, while readContents() reads now and returns a function that applies the result
 * later. A file has no loading of its own and is refreshed through its parent directory. Opening
 * documents, selections and free space are handled here as well.
 */
#include "local/KWLocalReps.h"

#include "local/KWLocalFileSystemRep.h"
#include "model/KWIconLookup.h"
#include "platform/Alert.h"
#include "platform/ChildProcess.h"
#include "platform/Log.h"
#include "platform/Mounts.h"
#include "platform/UserDefaults.h"
#include "util/PathAdditions.h"
#include "util/StringAdditions.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The cast brings nanoseconds to the system clock's own tick, which may be coarser.
KWDate dateOf(const timespec& ts) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

// The kind of a file of the mode; what a link points to is told by this too.
int typeForMode(mode_t mode) {
    if (S_ISDIR(mode)) return KWTypeDirectory;
    if (S_ISREG(mode)) return KWTypeFile;
    if (S_ISSOCK(mode)) return KWTypeSocket;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return KWTypeDevice;
    // Pipes end here, and so does a link judged by its own mode; applyDirectory() gives links
    // another type afterwards.
    return KWTypeUnknownSpecial;
}

// Null for a null or non-local document, so callers must test the result.
KWLocalFileSystemRep* localDocument(KWFileSystemRep* fs) { return dynamic_cast<KWLocalFileSystemRep*>(fs); }

}  // namespace

// ---- KWLocalFileRep ------------------------------------------------------------------------

KWFileRepPtr KWLocalFileRep::newWithType(int type, std::string name, KWFileSystemRep* fs) {
    return make<KWLocalFileRep>(type, std::move(name), fs);
}

// Asks the system at each call instead of trusting the last listing. access() follows links and
// judges by the real user id.
bool KWLocalFileRep::isReadable() const { return ::access(fullPath().c_str(), R_OK) == 0; }

bool KWLocalFileRep::isWritable() const { return ::access(fullPath().c_str(), W_OK) == 0; }

// The parent's reload finds this rep again by name and refreshes its attributes and status.
// Without a local parent directory nothing is read and the answer rests on the old status.
int KWLocalFileRep::validateNow(bool notify) {
    if (auto* dir = dynamic_cast<KWLocalDirRep*>(parent())) dir->reloadSelf(notify);
    return repStatus() == KWStatusValid;
}

int KWLocalFileRep::openDocument() {
    setFilePackage(KWIconLookup::shared().isKnownExtension(kw::pathExtension(filename())) ? 1 : 0);
    kw::UserDefaults& d = kw::UserDefaults::standard();
    // Hidden files have no application of their own: they open with the one the user chose.
    std::string app = !filename().empty() && filename().front() == '.' ? d.stringForKey("KWAppForHiddenFiles")
                                                                       : d.stringForKey("KWDefaultOpenApp");
    // With no application set, xdg-open leaves the choice to the desktop.
    if (app.empty()) app = "xdg-open";
    return kw::openInApplication({app, fullPath()}, fullPath()) ? 1 : 0;
}

// ---- KWLocalDirRep -------------------------------------------------------------------------

KWFileRepPtr KWLocalDirRep::newWithType(int type, std::string name, KWFileSystemRep* fs) {
    return make<KWLocalDirRep>(type, std::move(name), fs);
}

int KWLocalDirRep::validateNow(bool notify) {
    reloadSelf(notify);
    return repStatus() == KWStatusValid;
}

// A directory not yet read is read first, without notifying, so the base class works on loaded
// children.
void KWLocalDirRep::getSizeInfo() {
    if (repStatus() != KWStatusValid) reloadSelf(false);
    KWFileRep::getSizeInfo();
}

void KWLocalDirRep::reloadSelf(bool notify) { applyDirectory(readDirectory(fullPath()), notify); }

// Touches no rep, which is what lets it run away from the main thread.
KWLocalDirectoryRead KWLocalDirRep::readDirectory(const std::string& path) {
    KWLocalDirectoryRead read;
    if (::lstat(path.c_str(), &read.own) != 0) {
        read.failure = KWStatusMissing;
        return read;
    }
    int dirfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = dirfd >= 0 ? ::fdopendir(dirfd) : nullptr;
    if (!dir) {
        // errno is read before close(), which could overwrite it. A dangling link passes lstat()
        // but fails here with ENOENT and counts as missing; a refusal such as EACCES counts as
        // unreadable.
        read.failure = errno == ENOENT ? KWStatusMissing : KWStatusUnreadable;
        // Reached with an open descriptor only if fdopendir() failed; on success the directory
        // stream owns it and closedir() closes it.
        if (dirfd >= 0) ::close(dirfd);
        return read;
    }
    while (dirent* entry = ::readdir(dir)) {
        KWLocalDirectoryRead::Entry e;
        e.name = entry->d_name;
        if (e.name == "." || e.name == "..") continue;
        struct stat st;
        // An entry removed since readdir() returned it is left out. Links are not followed here,
        // so the attributes are the link's own.
        if (::fstatat(dirfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        e.st = {st.st_mode, st.st_uid, st.st_gid, st.st_size, st.st_mtim};
        e.isLink = S_ISLNK(st.st_mode);
        if (e.isLink) {
            std::string buf(4096, '\0');
            ssize_t n = ::readlinkat(dirfd, entry->d_name, buf.data(), buf.size());
            // readlinkat() adds no terminator, so its count sets the length; a failure gives an
            // empty target.
            e.target.assign(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
            struct stat linked;
            // Without the no-follow flag this looks at the link's target, and failure marks the
            // link as dangling.
            e.targetFound = ::fstatat(dirfd, entry->d_name, &linked, 0) == 0;
            if (e.targetFound) e.linkedMode = linked.st_mode;
        }
        e.readable = e.isLink || ::faccessat(dirfd, entry->d_name, R_OK, AT_SYMLINK_NOFOLLOW) == 0;
        read.entries.push_back(std::move(e));
    }
    ::closedir(dir);
    struct stat followed;
    // For a directory reached through a link, the target's attributes replace the link's; if this
    // fails, the lstat() result stays.
    if (::stat(path.c_str(), &followed) == 0) read.own = followed;
    return read;
}

// The disk is read during this call; the returned function only applies the record. It shares the
// record instead of copying the entries, and holds the rep weakly, so it does nothing if the rep
// has gone by then.
std::function<void(bool)> KWLocalDirRep::readContents() {
    auto read = std::make_shared<const KWLocalDirectoryRead>(readDirectory(fullPath()));
    std::weak_ptr<KWGenericRep> weak = weak_from_this();
    return [weak, read](bool notify) {
        if (auto self = std::dynamic_pointer_cast<KWLocalDirRep>(weak.lock())) self->applyDirectory(*read, notify);
    };
}

void KWLocalDirRep::applyDirectory(const KWLocalDirectoryRead& read, bool notify) {
    resetFlags();
    const std::string path = fullPath();
    kw::trace(2, "RELOADING %s\n", path.c_str());
    KWLocalFileSystemRep* doc = localDocument(fsRep_);
    // On failure the children and attributes from the last good read stay; only the status tells
    // of it.
    if (read.failure) {
        setRepStatus(read.failure, notify);
        return;
    }

    // The new children are gathered apart while the old ones are still searched by name. Reusing a
    // rep keeps what hangs on it, such as a subdirectory's loaded children.
    KWChildMap fresh;
    const KWChildMap* old = children();
    for (const KWLocalDirectoryRead::Entry& e : read.entries) {
        const std::string& name = e.name;
        // A link shows its own attributes, as a shell's listing does, and is browsed as what
        // it points to; a file with an execute bit is an executable, as listings read it.
        const KWLocalDirectoryRead::Attributes& attrs = e.st;
        int type = typeForMode(e.st.st_mode);
        // Any one of the three execute bits is enough: 0755 gives an executable, 0644 stays a
        // plain file.
        if (type == KWTypeFile && (e.st.st_mode & 0111)) type = KWTypeExecutable;
        int targetType = 0;
        if (e.isLink) {
            targetType = e.targetFound ? typeForMode(e.linkedMode) : 0;
            // A dangling link gets KWTypeUnknownLink, a link to a directory becomes a directory,
            // and the rest become files: a link to a device is a file whose target type is
            // KWTypeDevice.
            type = !e.targetFound ? KWTypeUnknownLink : targetType == KWTypeDirectory ? KWTypeDirectory : KWTypeFile;
        }
        KWFileRepPtr rep;
        KWFileRepPtr previous = old ? old->find(name) : nullptr;
        if (type == KWTypeDirectory) {
            // A name that was a file last time gets a new rep, since the two kinds differ in
            // class.
            rep = dynamic_cast<KWLocalDirRep*>(previous.get()) ? previous : KWLocalDirRep::newWithType(KWTypeDirectory, name, fsRep_);
            int current = rep->fileType();
            std::string childPath = kw::stringByAppendingPathComponent(path, name, '/');
            // Mount types apply to real directories, not to links, and home keeps its own type. A
            // directory whose mount has ended goes back to KWTypeDirectory.
            int mountType = doc ? doc->mountTypeForPath(childPath) : 0;
            if (mountType && !e.isLink)
                rep->setFileType(current == KWTypeHome ? KWTypeHome : mountType);
            else if (current != KWTypeDirectory && current != KWTypeHome)
                rep->setFileType(KWTypeDirectory);
            // A new directory's contents are still unread; a reused one keeps its status.
            if (rep != previous) rep->setRepStatus(KWStatusInvalid, false);
        } else {
            bool reusable = previous && !dynamic_cast<KWLocalDirRep*>(previous.get());
            rep = reusable ? previous : KWLocalFileRep::newWithType(type, name, fsRep_);
            rep->setFileType(type);
            // A file is complete once its entry is read. This must precede the readability check
            // below, which may override it.
            rep->setRepStatus(KWStatusValid, false);
        }
        rep->setFSize(static_cast<double>(attrs.st_size));
        // Set for non-links too, since a reused rep may have been a link before.
        rep->setLinkTo(e.isLink ? e.target : std::string());
        rep->setLinkTargetType(targetType);
        if (!e.readable) rep->setRepStatus(KWStatusUnreadable, false);
        std::string ext = kw::pathExtension(name);
        rep->setFilePackage(type == KWTypeDirectory && !ext.empty() && KWIconLookup::shared().isKnownExtension(ext) ? 1 : 0);
        if (doc) {
            rep->setFileOwner(doc->userNameForID(static_cast<int>(attrs.st_uid)));
            rep->setFileGroup(doc->groupNameForID(static_cast<int>(attrs.st_gid)));
        }
        rep->setModifyDate(dateOf(attrs.st_mtim));
        // The mask drops the file kind and keeps the set-id and sticky bits: 0104755 becomes
        // 04755.
        rep->setPermissions(static_cast<int>(attrs.st_mode & 07777));
        rep->setIsUpperAscii(kw::hasUpperAscii(name) ? 1 : 0);
        rep->setParent(this);
        rep->resetFlags();
        fresh.insert(std::move(rep));
    }
    setFileDict(std::move(fresh));

    const struct stat& own = read.own;
    setModifyDate(dateOf(own.st_mtim));
    if (doc) {
        setFileOwner(doc->userNameForID(static_cast<int>(own.st_uid)));
        setFileGroup(doc->groupNameForID(static_cast<int>(own.st_gid)));
    }
    setPermissions(static_cast<int>(own.st_mode & 07777));

    int mountType = doc ? doc->mountTypeForPath(path) : 0;
    // A non-zero type implies that doc is not null, so it is used below without a test.
    if (mountType) {
        if (!isRoot() && fileType() != KWTypeHome) setFileType(mountType);
        doc->fsInfoForMount(this, mountType);
    } else if (fsInfo()) {
        if (fsRep_) fsRep_->removeFSInfo(fsInfo().get());
        setFsInfo(nullptr);
    }
    // The caller's notify is passed on only here, once children, dates and disk information are in
    // place, so nobody is told of a half-filled directory.
    setRepStatus(KWStatusValid, notify);
}

// The image is looked for at each call, so once it is gone the base class's icon is used again.
std::string KWLocalDirRep::fileIcon() {
    std::string imageName = kw::UserDefaults::standard().stringForKey("KWDirectoryImageName");
    if (!imageName.empty() && kw::isPlainName(imageName)) {
        std::string image = kw::stringByAppendingPathComponent(fullPath(), imageName, '/');
        if (::access(image.c_str(), R_OK) == 0) {
            // An image of the directory's own: the windows load it by its path.
            setFileIconName("file:" + image);
            return "file:" + image;
        }
    }
    return KWFileRep::fileIcon();
}

// A plain directory is handed whole to an application. For a package, a file inside with the
// package's own extension is opened, except that "rtfd" looks for "rtf". Sorting makes the first
// by name win, whatever order the children come in; with no match the answer is 0.
int KWLocalDirRep::openDocument() {
    if (!isFilePackage()) return KWLocalFileRep::openDocument();
    reloadSelf(false);
    std::string ext = kw::pathExtension(filename());
    if (ext == "rtfd") ext = "rtf";
    auto children = fileArray();
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a->filename() < b->filename(); });
    for (const auto& child : children)
        if (kw::pathExtension(child->filename()) == ext)
            if (auto* file = dynamic_cast<KWLocalFileRep*>(child.get())) return file->openDocument();
    return 0;
}

// ---- KWLocalMultipleRep --------------------------------------------------------------------

std::shared_ptr<KWLocalMultipleRep> KWLocalMultipleRep::newWithReps(const std::vector<KWFileRepPtr>& reps, KWFileSystemRep* fs) {
    // An empty selection gives null, so callers must be ready for it. Three reps are named "3
    // items".
    if (reps.empty()) return nullptr;
    auto selection = make<KWLocalMultipleRep>(KWTypeMultiple, std::to_string(reps.size()) + " items", fs);
    selection->selectedArray_ = reps;
    return selection;
}

int KWLocalMultipleRep::openDocument() {
    std::vector<KWLocalFileRep*> openable;
    for (const auto& m : selectedArray_)
        if (m->isOpenable())
            if (auto* f = dynamic_cast<KWLocalFileRep*>(m.get())) openable.push_back(f);
    if (openable.empty()) {
        kw::runAlert("Alert", "None of the selected documents can be opened");
        return 0;
    }
    // Asked only when some members were left out. Cancel is the default button, so the default
    // answer opens nothing.
    if (openable.size() < selectedArray_.size() &&
        kw::runAlert("Alert", "Some of the selected documents cannot be opened", "Cancel", "Open the others") == kw::AlertDefault)
        return 0;
    for (KWLocalFileRep* f : openable) f->openDocument();
    // Answers 1 once each openable file has been tried, whatever the separate attempts returned.
    return 1;
}

// ---- KWLocalFSInfo -------------------------------------------------------------------------

std::shared_ptr<KWLocalFSInfo> KWLocalFSInfo::newWithSourceRep(KWFileRep* source) {
    return std::shared_ptr<KWLocalFSInfo>(new KWLocalFSInfo(source));
}

// On failure the type changes but the earlier sizes, name and status stay. On success the name
// found replaces the fallback that fsInfoForMount() may have set.
int KWLocalFSInfo::validate() {
    fsType_ = KWTypeHardDisk;
    kw::trace(2, "RELOADING FSINFO, %s\n", srcRep_ ? srcRep_->fullPath().c_str() : "");
    if (!srcRep_) return 0;
    unsigned long long avail = 0, bsize = 0;
    // Zeroed so that it reads as an empty string if no name is written.
    char name[1024] = {};
    int type = KWLib_freeSpaceForPath(srcRep_->fullPath().c_str(), &avail, &bsize, name);
    if (type < 0) {
        fsType_ = KWTypeUnknownSpecial;
        return 0;
    }
    fsType_ = type;
    blockSize_ = bsize;
    availBlocks_ = avail;
    fsName_ = name;
    repStatus_ = KWStatusValid;
    return 1;
}
