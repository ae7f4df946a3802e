// Additions to the local file system calls.
#pragma once

#include <string>

namespace kw {

// Creates an empty file; never replaces an existing file (nor a symlink). With
// `throughDummy` the file is first made as "____dummy____" in the target's directory and
// then moved into place, as the user default KWFMFix1 asks.
bool createEmptyFileAtPath(const std::string& path, bool throughDummy, std::string* error = nullptr);

// Removes a file, a link (never what it points to) or a whole directory tree.
bool removeRecursively(const std::string& path, std::string* error = nullptr);

// Whether something, even a dangling link, exists at the path.
bool pathExists(const std::string& path);

// The text of the last system error (errno), empty when there is none.
std::string lastSystemErrorText();

}  // namespace kw
