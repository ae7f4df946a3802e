// Reading MLSD listings and MLST entries (RFC 3659): facts a server states for programs, one
// entry a line ("type=file;size=120;modify=20200115102030; notes.txt"), with exact sizes and
// UTC times to the second. A pure function of the received bytes, as the other listing
// readers are: entries are views into the caller's bytes, names the server's bytes.
#pragma once

#include "model/KWFileRep.h"

#include <optional>
#include <string_view>
#include <vector>

namespace kw::ftp {

struct MachineEntry {
    std::string_view name;         // as sent: MLSD a name, MLST the path asked for
    int fileType = KWTypeFile;     // KWTypeDirectory, KWTypeUnknownLink, KWTypeDevice, ... as ls types them
    bool self = false;             // "type=cdir": the directory listed
    bool parent = false;           // "type=pdir"
    double size = -1;              // bytes ("size", or "sizd" for a directory); -1 when not stated
    KWDate modifyDate;             // "modify", UTC; none when not stated or not a date
    int permissions = -1;          // "unix.mode"; -1 when not stated
    std::string_view owner, group; // "unix.ownername", "unix.owner" or "unix.uid" (and the group's)
    std::string_view linkTarget;   // "type=OS.unix=slink:target"
    bool upperAscii = false;       // a byte above 127 in the name
};

struct MachineListing {
    std::vector<MachineEntry> entries;  // the children, in listing order
    std::optional<MachineEntry> self;   // the "cdir" entry
    std::vector<std::string_view> unread;        // lines that hold no entry
    // Names no child can have (empty, ".", "..", holding "/" or NUL), left out.
    std::vector<std::string_view> droppedNames;
    // The data ends inside a line: servers end every line, so what came is not all of it.
    bool endsWithLineEnd = true;
};

// One line without its line end (an MLST reply's entry line begins with a blank, which is
// dropped); nothing when it is no entry.
std::optional<MachineEntry> parseMachineLine(std::string_view line);
// A whole MLSD listing as received.
MachineListing parseMachineListing(std::string_view data);

}  // namespace kw::ftp
