/*
 * Mounts a size-limited tmpfs on a fresh temporary directory and can use up its space with one
 * hidden filler file. mount() is the way to get an object, so an existing one has a mounted path;
 * the destructor undoes the mount and then the directory, in that order.
 */
#include "SmallDisk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace kwtest {

namespace {
constexpr const char* kFiller = "/.kwtest-filler";
}

std::unique_ptr<SmallDisk> SmallDisk::mount(uint64_t bytes, std::string* why) {
    if (::geteuid() != 0) {
        *why = "mounting a small file system needs root";
        return nullptr;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/kwtest-disk-XXXXXX";
    // mkdtemp() replaces the X characters in place, so from here on the pattern is the real path.
    if (!::mkdtemp(pattern.data())) {
        *why = "cannot make " + pattern + ": " + std::strerror(errno);
        return nullptr;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("kwtest-disk", pattern.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        *why = "cannot mount a tmpfs on " + pattern + ": " + std::strerror(errno);
        ::rmdir(pattern.c_str());
        return nullptr;
    }
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<SmallDisk>(new SmallDisk(pattern));
}

SmallDisk::~SmallDisk() {
    // A process still working in it keeps it busy: then it goes once that one is done.
    if (::umount(path_.c_str()) != 0) ::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
}

uint64_t SmallDisk::freeBytes() const {
    struct statvfs s{};
    // f_bavail counts blocks of f_frsize bytes; a failed call gives 0.
    return ::statvfs(path_.c_str(), &s) == 0 ? static_cast<uint64_t>(s.f_bavail) * s.f_frsize : 0;
}

bool SmallDisk::fill(uint64_t leaveBytes) {
    const std::string filler = path_ + kFiller;
    // Appending lets a second fill() add to the filler of the first.
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<char> block(4096, 'f');
    while (freeBytes() > leaveBytes) {
        const uint64_t room = freeBytes() - leaveBytes;
        const size_t n = room < block.size() ? static_cast<size_t>(room) : block.size();
        if (::write(fd, block.data(), n) <= 0) break;
    }
    ::close(fd);
    // Space goes in whole blocks, so up to 4096 bytes more than asked for may remain.
    return freeBytes() <= leaveBytes + block.size();
}

void SmallDisk::empty() { ::unlink((path_ + kFiller).c_str()); }

}  // namespace kwtest
