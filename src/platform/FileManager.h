// Additions to the local file system calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// Creates an empty file; never replaces an existing file (nor a symlink). With
// `throughDummy` the file is first made as "____dummy____" in the target's directory and
// then moved into place, as the user default KWFMFix1 asks.
bool createEmptyFileAtPath(const std::string& path, bool throughDummy, std::string* error = nullptr);

// Removes a file, a link (never what it points to) or a whole directory tree.
bool removeRecursively(const std::string& path, std::string* error = nullptr);

// Whether something, even a dangling link, exists at the path.
bool pathExists(const std::string& path);

// Told, while a regular file is copied, its path, the bytes copied so far and its size.
using CopyProgress = std::function<void(const std::string& path, uint64_t done, uint64_t total)>;

// Copies a file, a link (as a link) or a whole tree to `to`; keeps modes and times (and
// owners when run as root). Something already at `to` fails the copy untouched, with
// `existed` set: the name is taken only when the disk says it is free. A copy that fails
// half-way is removed again. Stops, also inside a large file, when `keepRunning` turns 0.
bool copyPath(const std::string& from, const std::string& to, std::string* error = nullptr,
              const std::atomic<int>* keepRunning = nullptr, const CopyProgress& progress = {},
              bool* existed = nullptr);
// Moves within a file system by renaming, across file systems by copying and removing; like
// copyPath it never replaces anything at `to` (`existed` then set).
// `arrived` tells whether the whole of it is at `to`: a move that copied everything but
// could not remove all of the source fails with the copy in place, and nothing is lost.
bool movePath(const std::string& from, const std::string& to, std::string* error = nullptr,
              const std::atomic<int>* keepRunning = nullptr, bool* arrived = nullptr, const CopyProgress& progress = {},
              bool* existed = nullptr);
// rename(2) that never replaces: fails with EEXIST when anything, even a dangling link, is at `to`.
bool renameNoReplace(const std::string& from, const std::string& to);
// Moves `path` aside beside itself, under its name with ".kwbackup" added until the disk
// takes one that is free; answers where it went. A name made meanwhile is never replaced.
std::optional<std::string> moveAsideToBackup(const std::string& path, std::string* error = nullptr);
// Whether both paths name the same file (device and inode), links not followed.
bool isSameFile(const std::string& a, const std::string& b);
// Whether `path` is `dir` itself or lies inside it, by device and inode of each ancestor
// of the path with its links resolved.
bool isInsideDirectory(const std::string& path, const std::string& dir);

// The names in a directory, "." and ".." left out, in the order the disk gives them;
// nothing, the reason in `error`, when it cannot be read.
std::optional<std::vector<std::string>> directoryEntries(const std::string& dir, std::string* error = nullptr);

// The text of the last system error (errno), empty when there is none.
std::string lastSystemErrorText();

}  // namespace kw
