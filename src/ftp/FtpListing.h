// Reading the directory listings FTP servers send: pure functions from the received bytes to
// entries, one family of server layouts per file (UNIX-like, DOS, columns, VMS, Mac). Nothing
// here knows a connection or a directory: KWFTPFileRep applies the entries to the tree, the
// server probe reads its trial line here, and tests, fuzz targets and kelpwire-cli call the
// same functions.
//
// Entries are views into the caller's bytes (a name made of two columns lives in the
// Listing), so the bytes must outlive what is read from them. Names are the server's bytes,
// never decoded; nothing is read past the end of a line or of the data.
#pragma once

#include "model/KWFileRep.h"
#include "shell/LsListing.h"

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw::ftp {

// Server layouts, numbered as connection documents store them.
enum ListingStyle : int {
    kListingDOS = 1,          // date, time, "<DIR>" or size, name
    kListingUnixTotal = 2,    // UNIX long listing that begins with a "total" line
    kListingUnix = 3,         // UNIX long listing without one
    kListingColumns = 4,      // name and type columns, 512-byte blocks, m/d/y dates
    kListingVMS = 5,          // NAME.TYPE;version, blocks, date, [owner], (protection)
    kListingUnixHeader = 6,   // UNIX-like, of a server whose paths hold ":[": a header line, ";" ends names
    kListingMacNames = 7,     // a Mac OS server: one name per line, folders end in "/"
    kListingNetPresenz = 8,   // a Mac OS server: permissions, "folder" and a count or three numbers
    kListingWebTen = 9,       // a Mac OS server sending a UNIX long listing with a "total" line
};
bool isListingStyle(int style);

// What a connection knows of its server's listings.
struct ListingFormat {
    int style = kListingUnix;
    int ownerNameLength = 0;  // width of the owner column, blanks included; 0 when not measured
    bool classified = false;  // the listing command asks for -F: marks follow names
    bool machine = false;     // MLSD facts (RFC 3659), whatever the style of the server's LIST
};

// Whether a listing command ("LIST -FClaLg") asks the server's ls for -F marks.
bool listingCommandClassifies(std::string_view command);

struct ListingEntry {
    std::string_view name;  // the server's bytes; a directory's "/" mark and a VMS version taken off
    std::string_view linkTarget;
    std::string_view owner;
    std::string_view group;
    std::string_view dateText;  // the date as sent; empty when the layout has none
    int fileType = KWTypeFile;  // KWTypeDirectory, KWTypeUnknownLink, KWTypeDevice, ... as ls types them
    int permissions = 0;
    double size = -1;  // bytes; -1 when not given (directories, devices, names-only listings)
    KWDate modifyDate;  // none when not given or unreadable
    bool upperAscii = false;  // a byte above 127 in the name
    long long version = 0;  // VMS file version; 0 elsewhere
};

struct Listing {
    std::vector<ListingEntry> entries;  // the children, in listing order
    std::optional<ListingEntry> self;   // the "." entry, which describes the directory itself
    // Lines that are no entry of the style (headers, "total" lines, error texts, lines cut or
    // broken); they are passed over, the rest of the listing is read.
    std::vector<std::string_view> unread;
    // Names of entries left out because they could not be a child's: empty, or holding "/"
    // or NUL ("..", the parent, is left out without a word).
    std::vector<std::string_view> droppedNames;
    // Styles 2 and 9: the first line, when it is neither a "total" line nor holds "total ":
    // the server's error message instead of a listing. Nothing else is read then.
    std::string_view errorText;
    bool failed = false;
    // The data ends inside a line (no line end after its last line). Servers end every
    // listing line, so a listing read over a connection is cut short when this is false.
    bool endsWithLineEnd = true;
    std::deque<std::string> madeNames;  // storage of names made of two columns
};

// Reads a whole listing as received (a trailing NUL is ignored) in the given layout. The
// reference moment dates the entries whose dates carry no year.
Listing parseListing(std::string_view data, const ListingFormat& format, const LsClock& clock);

// One line of each family, without its line end. Nothing when the line is no entry of it.
// UNIX-like (styles 2, 3, 6, 9): the layout of ls -l, and the variants FTP servers write
// (no group, no link count, day before month, numeric or localized months, sizes with units).
std::optional<ListingEntry> parseUnixLine(std::string_view line, const ListingFormat& format, const LsClock& clock);
// DOS and Windows servers (style 1).
std::optional<ListingEntry> parseDosLine(std::string_view line);
// Column layout (style 4); a name made of name and type columns is kept in `madeNames`.
std::optional<ListingEntry> parseColumnsLine(std::string_view line, std::deque<std::string>& madeNames);
// VMS (style 5): one entry, whose fields may continue on a second line ("\r\n" inside).
std::optional<ListingEntry> parseVmsEntry(std::string_view text);
// Mac OS servers: names only (style 7) and NetPresenz (style 8).
std::optional<ListingEntry> parseMacNameLine(std::string_view line);
std::optional<ListingEntry> parseNetPresenzLine(std::string_view line, const ListingFormat& format,
                                                const LsClock& clock);

// How the server probe reads the line after a listing's first: as a UNIX long-listing line,
// on nothing but the line. `complete`: it has an owner, a group and a date. `ownerWidth`:
// bytes from the owner's start to the group's start (the owner and the blanks after it).
struct ProbeLineReading {
    bool complete = false;
    int ownerWidth = 0;
};
ProbeLineReading readProbeLine(std::string_view line);

}  // namespace kw::ftp
