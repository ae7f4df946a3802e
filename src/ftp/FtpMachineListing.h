// Reading MLSD listings and MLST entries (RFC 3659): facts a server states for programs, one
// entry a line ("type=file;size=120;modify=20200115102030; notes.txt"), with exact sizes and
// UTC times to the second. A pure function of the received bytes, as the LIST readers are,
// giving the same entries: views into the caller's bytes, names the server's bytes.
#pragma once

#include "ftp/FtpListing.h"

#include <optional>
#include <string_view>

namespace kw::ftp {

struct MachineLine {
    ListingEntry entry;  // name as sent: MLSD a name, MLST the path asked for
    bool self = false;   // "type=cdir": the directory listed
    bool parent = false; // "type=pdir"
};

// One line without its line end (an MLST reply's entry line begins with a blank, which is
// dropped); nothing when it is no entry. Facts the line does not state stay unknown: size
// -1, no date, permissions 0.
std::optional<MachineLine> parseMachineLine(std::string_view line);
// A whole MLSD listing as received: the children, the "cdir" entry as `self`, parents left
// out, names no child can have dropped, other lines unread.
Listing parseMachineListing(std::string_view data);

}  // namespace kw::ftp
