// Which shell, tools, flags and search paths a connection document may name. A document can
// come from anywhere, so it may only pick what probing would pick itself: plain absolute
// paths of the known tools and shells, flags the program's own settings offer, search paths
// of absolute directories.
#pragma once

#include "platform/PropertyList.h"

#include <string>
#include <string_view>
#include <vector>

namespace kw {

// Absolute, every component a plain name (no trailing separator), and only letters, digits
// and "._+-@,~" besides the separators.
bool isPlainAbsolutePath(std::string_view path);

// The directories of a search path that are plain absolute paths, in order, each once: no
// empty entry, no ".", nothing relative to wherever the shell happens to be.
std::vector<std::string> searchPathDirectories(std::string_view path, std::string_view separators);
// Those directories as a search path again, joined with the first separator.
std::string cleanSearchPath(std::string_view path, std::string_view separators);

// `document` with the settings it may not choose left out (or, for lists and search paths,
// cut to the entries it may choose), judged against `defaults`, the program's own settings.
// Each setting left out or cut is described in `dropped`.
PLDict acceptedShellSettings(const PLDict& document, const PLDict& defaults, std::vector<std::string>& dropped);

// The keys acceptedShellSettings judges: the user's own settings under these names (user
// defaults, command-line options) are taken as they are.
const std::vector<std::string>& shellSettingKeys();

}  // namespace kw
