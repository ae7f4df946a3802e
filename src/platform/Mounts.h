// The mounted file systems of this machine, and the free space of the one holding a path.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kw {

struct MountPoint {
    std::string path;    // where it is mounted
    std::string fsType;  // "ext4", "vfat", "nfs4" ...
    std::string source;  // the device or remote share
    dev_t device = 0;    // the st_dev of files on it
};

// The mount table of this process (/proc/self/mountinfo), in mount order.
std::vector<MountPoint> readMounts();
// The same from the text of a mountinfo file; malformed lines are left out.
std::vector<MountPoint> parseMountInfo(const std::string& text);
// The mount that holds `path`, found by its device; the root when unknown.
MountPoint mountForPath(const std::string& path, const std::vector<MountPoint>& mounts);
// The file-type code a viewer shows for a file system: 11 optical, 12 removable,
// 14 network, 16 NTFS, 17 FAT, 13 any other disk.
int fileTypeForMount(const MountPoint& mount);

// Calls back on the main thread whenever something is mounted or unmounted.
class MountWatcher {
public:
    explicit MountWatcher(std::function<void()> onChange);
    ~MountWatcher();
    MountWatcher(const MountWatcher&) = delete;
    MountWatcher& operator=(const MountWatcher&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kw

// Free blocks, block size and the file system's kind of the file system holding `path`;
// answers its file-type code, or a negative number when the path cannot be queried.
int KWLib_freeSpaceForPath(const char* path, unsigned long long* availBlocks, unsigned long long* blockSize,
                           char fsName[1024]);
