// What the process knows about itself and its user.
#pragma once

#include <string>
#include <sys/types.h>

namespace kw {

std::string environment(const char* name);
std::string homeDirectory();
std::string loginName();
std::string hostName();
// True when the real or the effective user is root, or the login name is "root".
bool runningAsRoot();

// Creates the missing directories of an absolute path with mode 0700.
bool makePrivateDirectories(const std::string& path, std::string* error = nullptr);
// A directory that must belong to the current user and be closed to others; it is made when
// missing. Refuses a symlink, another owner or a mode open to group or others.
bool ensurePrivateDirectory(const std::string& path, std::string* error = nullptr);

// The private per-user temporary directory: $XDG_RUNTIME_DIR/kelpwire, else
// $TMPDIR/kelpwire-<uid> (or /tmp), mode 0700 and owner checked before use.
std::string privateTempDirectory(std::string* error = nullptr);
// The per-user state directory for log files: $XDG_STATE_HOME/kelpwire or
// ~/.local/state/kelpwire.
std::string stateDirectory();

}  // namespace kw
