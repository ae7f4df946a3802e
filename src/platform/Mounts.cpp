/*
 * Reads the kernel's mount table, finds the mount a path belongs to, sorts mounts into numbered
 * types and signals changes of the table. readMounts passes the text of /proc/self/mountinfo to
 * parseMountInfo; mountForPath searches the resulting list, and KWLib_freeSpaceForPath combines
 * these with statvfs. MountWatcher works separately, with its own descriptor on the same file and
 * a Qt notifier, so it needs a running event loop.
 */
#include "platform/Mounts.h"

#include "util/StringAdditions.h"

#include <QSocketNotifier>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <unistd.h>

namespace kw {

namespace {

// Mount points are written with octal escapes for blanks, tabs, newlines and backslashes.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '7' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            // "\040" gives 0*64 + 4*8 + 0 = 32, a blank. A backslash without three octal digits
            // after it is kept as it stands.
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace

std::vector<MountPoint> parseMountInfo(const std::string& text) {
    std::vector<MountPoint> mounts;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, majorMinor, root, mountPath;
        if (!(fields >> id >> parent >> majorMinor >> root >> mountPath)) continue;
        std::string word;
        bool separated = false;
        // The number of optional fields before the "-" varies, so the type and source can only be
        // found by looking for it. In "40 25 8:1 / /data rw shared:3 - ext4 /dev/sda1" the words
        // "rw" and "shared:3" are skipped.
        while (fields >> word)
            if (word == "-") {
                separated = true;
                break;
            }
        MountPoint m;
        m.path = unescapeMountField(mountPath);
        // A line without the separator or the two fields after it is dropped, and parsing goes on
        // with the next.
        if (!separated || !(fields >> m.fsType >> m.source)) continue;
        m.fsType = unescapeMountField(m.fsType);
        m.source = unescapeMountField(m.source);
        unsigned major = 0, minor = 0;
        if (std::sscanf(majorMinor.c_str(), "%u:%u", &major, &minor) == 2) m.device = makedev(major, minor);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

std::vector<MountPoint> readMounts() {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return parseMountInfo(text.str());
}

// Compares device numbers first, which also works for paths through links. When the path cannot be
// examined or no mount has its device, the longest matching mount path decides.
MountPoint mountForPath(const std::string& path, const std::vector<MountPoint>& mounts) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        // The last mount of that device wins: it hides the earlier ones.
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            if (it->device == st.st_dev) return *it;
    }
    MountPoint best;
    best.path = "/";
    // The character after the prefix must be a slash, so "/mnt/usb2" is not taken to lie in
    // "/mnt/usb". With >= a later mount on the same path wins over an earlier one.
    for (const auto& m : mounts)
        if (hasPrefix(path, m.path) && (path.size() == m.path.size() || path[m.path.size()] == '/' || m.path == "/") &&
            m.path.size() >= best.path.size())
            best = m;
    return best;
}

// The file system type is tested before the mount path: a vfat stick under "/media/" gives 17, an
// ext4 one there 12, and ext4 at "/home" 13.
int fileTypeForMount(const MountPoint& m) {
    const std::string& t = m.fsType;
    if (t == "iso9660" || t == "udf") return 11;
    if (t == "nfs" || t == "nfs4" || t == "cifs" || t == "smb3" || t == "smbfs" || t == "fuse.sshfs" || t == "sshfs" ||
        t == "9p" || t == "afs")
        return 14;
    if (t == "vfat" || t == "msdos" || t == "exfat") return 17;
    if (t == "ntfs" || t == "ntfs3" || t == "fuseblk") return 16;
    if (hasPrefix(m.path, "/media/") || hasPrefix(m.path, "/run/media/")) return 12;
    return 13;
}

// The kernel marks /proc/self/mountinfo exceptional whenever the mount table changes.
struct MountWatcher::Impl {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

MountWatcher::MountWatcher(std::function<void()> onChange) : impl_(std::make_unique<Impl>()) {
    impl_->fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    // Without the descriptor there is no notifier: the object stays valid, but onChange is never
    // called.
    if (impl_->fd < 0) return;
    impl_->notifier = std::make_unique<QSocketNotifier>(impl_->fd, QSocketNotifier::Exception);
    int fd = impl_->fd;
    QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, impl_->notifier.get(), [fd, onChange]() {
        char buf[4096];
        ::lseek(fd, 0, SEEK_SET);
        // The contents are read to the end and thrown away; onChange receives no data, only the
        // signal.
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        onChange();
    });
}

MountWatcher::~MountWatcher() {
    // The notifier goes first, because it must not watch a descriptor that is closed or whose
    // number has been reused.
    impl_->notifier.reset();
    if (impl_->fd >= 0) ::close(impl_->fd);
}

}  // namespace kw

// Returns the type number of the mount, or -1 for a null path or a failed statvfs, with the
// outputs untouched. Each output pointer may be null.
int KWLib_freeSpaceForPath(const char* path, unsigned long long* availBlocks, unsigned long long* blockSize,
                           char fsName[1024]) {
    struct statvfs vfs;
    if (!path || ::statvfs(path, &vfs) != 0) return -1;
    if (availBlocks) *availBlocks = vfs.f_bavail;
    // f_bavail counts in units of f_frsize, so that is preferred: 1000 blocks of 4096 make
    // 4,096,000 bytes. f_bsize steps in only when it is zero.
    if (blockSize) *blockSize = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    kw::MountPoint m = kw::mountForPath(path, kw::readMounts());
    if (fsName) {
        std::strncpy(fsName, m.fsType.c_str(), 1023);
        // strncpy adds no terminating zero when the name fills all 1023 bytes. It pads shorter
        // names with zeros, so the buffer must really hold 1024 bytes.
        fsName[1023] = '\0';
    }
    return kw::fileTypeForMount(m);
}
