// Additions to the local file system calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace kw {

// Creates an empty file; never replaces an existing file (nor a symlink). With
// `throughDummy` the file is first made as "____dummy____" in the target's directory and
// then moved into place, as the user default KWFMFix1 asks.
bool createEmptyFileAtPath(const std::string& path, bool throughDummy, std::string* error = nullptr);

// Removes a file, a link (never what it points to) or a whole directory tree.
bool removeRecursively(const std::string& path, std::string* error = nullptr);

// rename(2) that fails with EEXIST instead of replacing what is at `to`.
bool renameNoReplace(const std::string& from, const std::string& to);

// Whether something, even a dangling link, exists at the path.
bool pathExists(const std::string& path);

// Told, while a regular file is copied, its path, the bytes copied so far and its size.
using CopyProgress = std::function<void(const std::string& path, uint64_t done, uint64_t total)>;

// Copies a file, a link (as a link) or a whole tree to `to`, which must not exist; keeps
// modes and times (and owners when run as root). A partial copy is left for the caller.
// Stops, also inside a large file, when `keepRunning` turns 0.
bool copyPath(const std::string& from, const std::string& to, std::string* error = nullptr,
              const std::atomic<int>* keepRunning = nullptr, const CopyProgress& progress = {});
// Moves within a file system by renaming, across file systems by copying and removing.
// `arrived` tells whether the whole of it is at `to`: a move that copied everything but
// could not remove all of the source fails with the copy in place, and nothing is lost.
bool movePath(const std::string& from, const std::string& to, std::string* error = nullptr,
              const std::atomic<int>* keepRunning = nullptr, bool* arrived = nullptr, const CopyProgress& progress = {});
// Whether both paths name the same file (device and inode), links not followed.
bool isSameFile(const std::string& a, const std::string& b);
// Whether `path` is `dir` itself or lies inside it, by device and inode of each ancestor
// of the path with its links resolved.
bool isInsideDirectory(const std::string& path, const std::string& dir);

// The text of the last system error (errno), empty when there is none.
std::string lastSystemErrorText();

}  // namespace kw
