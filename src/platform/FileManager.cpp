#include "platform/FileManager.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kw {

namespace {

bool createExclusive(const std::string& path, std::string* error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

// rename that refuses to replace; falls back to link + unlink where renameat2 is missing.
bool renameNoReplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != ENOSYS && errno != EINVAL) return false;
#endif
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

}  // namespace

bool createEmptyFileAtPath(const std::string& path, bool throughDummy, std::string* error) {
    if (!throughDummy) return createExclusive(path, error);
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    std::string dummy = dir + (dir.back() == '/' ? "" : "/") + "____dummy____";
    if (!createExclusive(dummy, error)) return false;
    if (!renameNoReplace(dummy, path)) {
        if (error) *error = path + ": " + std::strerror(errno);
        ::unlink(dummy.c_str());
        return false;
    }
    return true;
}

namespace {
thread_local std::string* gRemoveError;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    if (::remove(path) != 0) {
        if (gRemoveError && gRemoveError->empty()) *gRemoveError = std::string(path) + ": " + std::strerror(errno);
        return -1;
    }
    return 0;
}
}  // namespace

bool removeRecursively(const std::string& path, std::string* error) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) == 0) return true;
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string local;
    gRemoveError = &local;
    // Depth first, never crossing a link or another file system.
    int r = ::nftw(path.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    gRemoveError = nullptr;
    if (r != 0 && error) *error = local.empty() ? path + ": " + std::strerror(errno) : local;
    return r == 0;
}

bool pathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string lastSystemErrorText() {
    return errno ? std::string(std::strerror(errno)) : std::string();
}

}  // namespace kw
