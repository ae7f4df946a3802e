// Ceilings on what a host can make the program hold. Past one of them the operation fails
// with a message instead of growing without end; real hosts stay far below them.
#pragma once

#include <cstddef>

namespace kw {

// Entries of one directory.
constexpr size_t kMaxDirectoryEntries = 1'000'000;
// One line of a listing: a name and a link target of PATH_MAX bytes each fit, escaped
// four times over.
constexpr size_t kMaxListingLineLength = 64 * 1024;
// All of one listing as a data connection brings it: the most entries at about 500 bytes each.
constexpr size_t kMaxListingBytes = 512 * 1024 * 1024;
// One answer of a shell command: a listing of the most entries, at about 500 bytes an
// entry as it travels uuencoded.
constexpr size_t kMaxShellAnswerBytes = 512 * 1024 * 1024;

}  // namespace kw
