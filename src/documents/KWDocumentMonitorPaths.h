// Where local copies of remote documents live: below the private temporary directory, in
// "KWDocuments/<login name>", one directory per connection and the remote path below it.
// Every name that comes from a server is made one harmless local name; nothing here follows
// a symbolic link or reaches outside that directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class KWFileRep;
class KWFileSystemRep;

namespace kwdocs {

// A name from a server as one local path component: "%" "/" and NUL escaped as %25 %2F %00,
// "." and ".." as %2E and %2E%2E, an empty name as "%". Different names stay different.
std::string localComponent(std::string_view name);

// The document root; empty (the reason in `error`) when there is no private directory.
std::string documentRootDirectory(std::string* error = nullptr);
// The directory of a connection's copies: its host, user and protocol joined by "@" (the
// host alone without a user), as one component below the root.
std::string connectionDirectory(const KWFileSystemRep& fs, std::string* error = nullptr);

// The copy's path and its directory. A selection has no copy of its own: its path is its
// directory's with a "/" at the end, which no copy's path has. Nothing, with the reason,
// when the rep's own name cannot be a local file's name or there is no root.
struct CopyPath {
    std::string path;
    std::string directory;
};
std::optional<CopyPath> copyPathForRep(const KWFileRep& rep, std::string* error = nullptr);

// Makes `dir` and its missing parents below the document root, mode 0700, each one checked
// to be a real directory (never a link); then checks that it resolves inside the root.
bool makeCopyDirectory(const std::string& dir, std::string* error);
// Whether `path` lies inside the document root, its links resolved.
bool isInsideDocumentRoot(const std::string& path);

// Removes what is in `dir` (the directory itself stays), never following a link; a `dir`
// that is missing is fine, one that is a link is refused. The reasons go to `error`.
bool removeDirectoryContents(const std::string& dir, std::string* error);

}  // namespace kwdocs
