/*
 * Creates, copies, moves and removes local files and trees without replacing what already stands
 * at a target name. New names are claimed with calls that fail when the name is taken, such as
 * open with O_EXCL, mkdir, symlink and renameNoReplace. movePath tries a rename first and falls
 * back to copyPath plus removeRecursively when the target is on another file system; copyPath
 * walks the tree through copyEntry and uses removeRecursively to clear its own partial result.
 * Besides the error text, errno carries the reason from one function to the next, so it is saved
 * around clean-up calls that could overwrite it.
 */
#include "platform/FileManager.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <vector>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kw {

namespace {

// O_CREAT with O_EXCL makes the check and the creation one step, and it also fails on a dangling
// link. The mode 0666 is still narrowed by the process umask.
bool createExclusive(const std::string& path, std::string* error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        // The text is built before unlink runs, because unlink may overwrite errno.
        if (error) *error = path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

constexpr const char* kBackupExtension = ".kwbackup";

}  // namespace

// Tries up to three ways in turn. On failure errno must be left as the failing call set it:
// moveAsideToBackup loops on EEXIST and movePath switches to copying on EXDEV.
bool renameNoReplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // ENOSYS means the kernel lacks the call, EINVAL that the file system does not take the flag.
    // Other errors, EEXIST among them, are final answers that another method would not change.
    if (errno != ENOSYS && errno != EINVAL) return false;
#endif
    // A file system without the flag: a hard link is just as exclusive.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    // These errors are final too. A directory gets past this line, since link refuses directories
    // with a different error (EPERM).
    if (errno == EEXIST || errno == ENOENT || errno == EXDEV) return false;
    // Directories and file systems without hard links: checked first, then renamed.
    struct stat st;
    // A plain rename would silently replace a file or an empty directory, hence the look
    // beforehand. lstat also counts a dangling link as something that is there.
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

std::optional<std::string> moveAsideToBackup(const std::string& path, std::string* error) {
    std::string backup = path + kBackupExtension;
    // Ends at the latest when the name grows too long for the file system.
    while (!renameNoReplace(path, backup)) {
        // Only a taken name is worth another try. Any other error, such as ENAMETOOLONG after many
        // rounds, ends the loop.
        if (errno != EEXIST) {
            if (error) *error = path + ": " + std::strerror(errno);
            return std::nullopt;
        }
        // With "a" and "a.kwbackup" both present, the first try fails with EEXIST and the second
        // moves "a" to "a.kwbackup.kwbackup".
        backup += kBackupExtension;
    }
    return backup;
}

bool createEmptyFileAtPath(const std::string& path, bool throughDummy, std::string* error) {
    if (!throughDummy) return createExclusive(path, error);
    size_t slash = path.rfind('/');
    // Gives "." for "a.txt", "/" for "/a.txt" and "/x" for "/x/a.txt". The next line adds a slash
    // unless the directory is the root, which already ends in one.
    std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    std::string dummy = dir + (dir.back() == '/' ? "" : "/") + "____dummy____";
    // A dummy that is already there fails the call and is left alone, because it was not made
    // here.
    if (!createExclusive(dummy, error)) return false;
    if (!renameNoReplace(dummy, path)) {
        if (error) *error = path + ": " + std::strerror(errno);
        ::unlink(dummy.c_str());
        return false;
    }
    return true;
}

namespace {
// nftw has no argument for caller data, so the message travels through this pointer. Being
// thread-local, it keeps removals in different threads apart; it is set only while
// removeRecursively is inside nftw.
thread_local std::string* gRemoveError;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    // remove deletes a directory only when it is empty, which holds here because the walk visits
    // the contents before the directory itself.
    if (::remove(path) != 0) {
        if (gRemoveError && gRemoveError->empty()) *gRemoveError = std::string(path) + ": " + std::strerror(errno);
        // A value other than 0 stops the walk, so entries not yet visited stay on disk.
        return -1;
    }
    return 0;
}
}  // namespace

bool removeRecursively(const std::string& path, std::string* error) {
    struct stat st;
    // lstat looks at the link itself, so a link to a directory goes through unlink below and its
    // target is not entered.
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
    // The local text is empty when nftw failed by itself, before removeEntry could report an
    // entry; then errno holds the reason.
    if (r != 0 && error) *error = local.empty() ? path + ": " + std::strerror(errno) : local;
    return r == 0;
}

bool pathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// Returns false so that callers can write "return fail(...)". It reads errno, so no other system
// call may come between the failed one and this.
bool fail(std::string* error, const std::string& path) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
}

// Copies in pieces, so that a stop is seen and progress is told inside a large file.
bool copyFileData(int in, int out, const std::string& path, uint64_t size, const std::atomic<int>* keepRunning,
                  const CopyProgress& progress) {
    // 16 MiB at most per call. A 40 MiB file copied in full pieces reports 16, 32 and 40 MiB, with
    // a chance to stop after each.
    const size_t piece = 16u << 20;
    uint64_t done = 0;
    auto step = [&](uint64_t n) {
        done += n;
        if (progress) progress(path, done, size);
        if (keepRunning && keepRunning->load() == 0) {
            // ECANCELED marks a requested stop, so that it can be told from a disk error through
            // errno.
            errno = ECANCELED;
            return false;
        }
        return true;
    };
    // copy_file_range lets the kernel (or the file system) do the work; plain reads and
    // writes where it cannot.
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, piece, 0);
        // Zero means the end of the input. `size` serves only the progress report, so a file that
        // grows while being copied is followed to its actual end.
        if (n == 0) return true;
        if (n > 0) {
            if (!step(static_cast<uint64_t>(n))) return false;
            continue;
        }
        if (errno == EINTR) continue;
        // These four errors mean that the call cannot serve this pair of files, and the plain loop
        // below takes over. Other errors are real failures.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
        if (done > 0) return false;  // the descriptors' offsets moved: no second way from here
        break;
    }
    std::vector<char> buffer(1 << 20);
    char* buf = buffer.data();
    for (;;) {
        ssize_t r = ::read(in, buf, buffer.size());
        if (r == 0) return true;
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take less than it was given: with 1000 bytes read and 600 written, the next
        // round writes the remaining 400 from offset 600.
        for (ssize_t written = 0; written < r;) {
            ssize_t w = ::write(out, buf + written, static_cast<size_t>(r - written));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            written += w;
        }
        if (!step(static_cast<uint64_t>(r))) return false;
    }
}

// Must run after the contents are complete, since writing data or adding entries would change the
// modification time again. The owner is set before the mode because chown can clear the
// set-user-ID and set-group-ID bits. Links get no mode, only owner and times.
void copyAttributes(int fd, const char* path, const struct stat& st, bool isLink) {
    timespec times[2] = {st.st_atim, st.st_mtim};
    if (::geteuid() == 0) {
        if (fd >= 0)
            [[maybe_unused]] int r = ::fchown(fd, st.st_uid, st.st_gid);
        else
            [[maybe_unused]] int r = ::lchown(path, st.st_uid, st.st_gid);
    }
    if (fd >= 0) {
        ::fchmod(fd, st.st_mode & 07777);
        ::futimens(fd, times);
    } else if (isLink) {
        ::utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
    } else {
        ::chmod(path, st.st_mode & 07777);
        ::utimensat(AT_FDCWD, path, times, 0);
    }
}

// `made` is set once `to` itself was created: from then on a failure leaves a partial copy.
bool copyEntry(const std::string& from, const std::string& to, std::string* error, const std::atomic<int>* keepRunning,
               const CopyProgress& progress, bool* made) {
    // Tested before each entry, so that a tree of many small files also stops promptly.
    if (keepRunning && keepRunning->load() == 0) {
        errno = ECANCELED;
        if (error) *error = "stopped";
        return false;
    }
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return fail(error, from);
    if (S_ISLNK(st.st_mode)) {
        std::string target(4096, '\0');
        ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0) return fail(error, from);
        // readlink adds no terminating zero and returns the length, so the string is cut to it.
        // The text is copied unchanged, and a relative link may therefore resolve differently at
        // its new place.
        target.resize(static_cast<size_t>(n));
        if (::symlink(target.c_str(), to.c_str()) != 0) return fail(error, to);
        *made = true;
        copyAttributes(-1, to.c_str(), st, true);
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        // The directory starts with mode 0700 so that entries can be created in it even when the
        // source is read-only, for example 0555. The real mode follows once the contents are in.
        if (::mkdir(to.c_str(), 0700) != 0) return fail(error, to);
        *made = true;
        DIR* dir = ::opendir(from.c_str());
        if (!dir) return fail(error, from);
        bool ok = true;
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            // A child's flag is not passed up: `made` is already set for this directory, and
            // removing the directory takes the children along.
            bool inner = false;
            if (!copyEntry(from + "/" + name, to + "/" + name, error, keepRunning, progress, &inner)) {
                ok = false;
                break;
            }
        }
        // closedir and copyAttributes may change errno, which copyPath examines after a failure.
        int savedErrno = errno;
        ::closedir(dir);
        // A partial copy keeps its owner's rights on itself, so that it can be removed.
        if (ok) copyAttributes(-1, to.c_str(), st, false);
        errno = savedErrno;
        return ok;
    }
    if (S_ISREG(st.st_mode)) {
        int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0) return fail(error, from);
        // Only the owner can open the file until its contents are complete; copyAttributes then
        // gives it the final mode through the descriptor.
        int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            int savedErrno = errno;
            ::close(in);
            errno = savedErrno;
            return fail(error, to);
        }
        *made = true;
        bool ok = copyFileData(in, out, from, static_cast<uint64_t>(st.st_size), keepRunning, progress);
        int savedErrno = errno;
        if (ok) copyAttributes(out, to.c_str(), st, false);
        // Some file systems report a failed write only at close, so the copy counts as good only
        // after that.
        if (::close(out) != 0 && ok) {
            ok = false;
            savedErrno = errno;
        }
        ::close(in);
        errno = savedErrno;
        return ok ? true : fail(error, to);
    }
    if (S_ISFIFO(st.st_mode)) {
        if (::mkfifo(to.c_str(), st.st_mode & 07777) != 0) return fail(error, to);
        *made = true;
        return true;
    }
    // Takes the remaining kinds, such as devices and sockets. Making a device node needs
    // privileges; without them the copy fails here and copyPath removes what it had made.
    if (::mknod(to.c_str(), st.st_mode, st.st_rdev) != 0) return fail(error, to);
    *made = true;
    return true;
}

}  // namespace

bool copyPath(const std::string& from, const std::string& to, std::string* error, const std::atomic<int>* keepRunning,
              const CopyProgress& progress, bool* existed) {
    if (existed) *existed = false;
    bool made = false;
    if (copyEntry(from, to, error, keepRunning, progress, &made)) return true;
    // removeRecursively makes system calls of its own, and movePath's callers as well as
    // copyPath's may still look at errno.
    int savedErrno = errno;
    // Only what this copy made goes; before that, the failure was making `to` itself.
    if (made)
        removeRecursively(to);
    else if (existed && savedErrno == EEXIST)
        *existed = true;
    errno = savedErrno;
    return false;
}

bool movePath(const std::string& from, const std::string& to, std::string* error, const std::atomic<int>* keepRunning,
              bool* arrived, const CopyProgress& progress, bool* existed) {
    if (arrived) *arrived = false;
    if (existed) *existed = false;
    if (renameNoReplace(from, to)) {
        if (arrived) *arrived = true;
        return true;
    }
    if (errno == EEXIST && existed) *existed = true;
    // Only EXDEV leads to copying. Other failures of the rename are final, and the source is
    // untouched.
    if (errno != EXDEV) return fail(error, to);
    // Another file system: the source goes only once the whole copy is there.
    if (!copyPath(from, to, error, keepRunning, progress, existed)) return false;
    // Set before the source is removed, so that a failure in the next line can be told from a
    // failed copy.
    if (arrived) *arrived = true;
    return removeRecursively(from, error);
}

// Inode numbers are unique only within one device, so both numbers must match. Two hard links to
// one file count as the same; a path that cannot be examined gives false.
bool isSameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool isInsideDirectory(const std::string& path, const std::string& dir) {
    struct stat d;
    if (::stat(dir.c_str(), &d) != 0) return false;
    // The ancestors that count are the real ones, not those of a path through a link.
    char* resolved = ::realpath(path.c_str(), nullptr);
    // realpath fails for a path that does not exist yet; then the path is walked as written. For
    // "/a/b/new" the first stat fails and the walk goes on with "/a/b", "/a" and "/".
    std::string current = resolved ? resolved : path;
    std::free(resolved);
    for (int guard = 0; guard < 4096; ++guard) {
        struct stat c;
        if (::stat(current.c_str(), &c) == 0 && c.st_dev == d.st_dev && c.st_ino == d.st_ino) return true;
        if (current == "/" || current.empty()) return false;
        size_t slash = current.find_last_of('/');
        // "/a" becomes "/", and a bare name becomes ".", which ends the search with false on the
        // next line.
        current = slash == 0 ? "/" : slash == std::string::npos ? "." : current.substr(0, slash);
        if (current == ".") return false;
    }
    return false;
}

std::optional<std::vector<std::string>> directoryEntries(const std::string& dir, std::string* error) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        if (error) *error = dir + ": " + std::strerror(errno);
        // No value means unreadable; an empty directory gives an empty list instead.
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(d);
    return names;
}

std::string lastSystemErrorText() {
    // strerror(0) would give a text for success, so zero is answered with an empty string.
    return errno ? std::string(std::strerror(errno)) : std::string();
}

}  // namespace kw
