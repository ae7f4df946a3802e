// Reading the lines of df -P: a file system's name, four figures (blocks, used, available,
// the capacity as a percentage) and the mount point. Names and mount points may hold blanks,
// so the figures are found as the first run of four that fits, from the left.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kw {

// The mount point of one line, exactly as printed (inner blanks kept); nothing for a line
// without the four figures or without a mount point after them.
std::optional<std::string> dfMountPoint(std::string_view line);

}  // namespace kw
