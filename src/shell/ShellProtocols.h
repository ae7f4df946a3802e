// The shell protocols for the front ends: their registration, and the reading of a saved
// `ls -l` text.
#pragma once

#include "model/KWFileRep.h"

#include <functional>
#include <string>

namespace kw {

// Registers KWRexecFileSystemRep ("UNIX") and KWSSHFileSystemRep ("SSH") with the class
// registry; safe to call more than once.
void registerShellProtocols();

// Reads a saved `ls -l` listing (with or without its "total" line) the way listings of a
// shell connection are read, and hands each entry to `each` in the listing's order. Answers
// 0, or 1 with `error` set when nothing could be read. The names are read in `encoding`.
int forEachLsEntry(const std::string& text, unsigned encoding, const std::function<void(const KWFileRep&)>& each,
                   std::string* error);

}  // namespace kw
