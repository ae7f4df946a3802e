// Reading the long listing of a remote `ls` (run with LC_ALL=C and TZ=UTC0) that comes
// back uuencoded, optionally after the shell's error text.
//
// Everything here works on views into the caller's buffer: nothing is copied, nothing is
// read past the end of a line or a buffer, and a line may hold any bytes, NUL included.
#pragma once

#include "model/KWFileRep.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace kw {

// The reference moment of one listing: dates without a year belong to the latest year that
// does not put them after `moment`.
struct LsClock {
    std::chrono::system_clock::time_point moment;  // now + 1 day
    int year = 1970;                               // the moment's year (UTC)

    static LsClock fromNow();
    static LsClock forNow(std::chrono::system_clock::time_point now);
};

// One accepted line; the views point into the caller's line.
struct LsLine {
    std::string_view permissionText;  // the ten characters, type character first
    std::string_view linkCount;
    std::string_view owner;
    std::string_view group;
    std::string_view size;            // empty for devices
    std::string_view deviceNumbers;   // "13,  2" for devices, else empty
    std::string_view dateText;        // twelve characters, or the whole ISO date
    std::string_view name;            // without a -F mark; "." and ".." as they are
    std::string_view linkTarget;      // links only; without a -F mark
    bool isDevice = false;
    int fileType = KWTypeFile;        // KWTypeDevice, KWTypeDirectory, KWTypeUnknownLink,
                                      // KWTypeUnknownSpecial (FIFO), KWTypeSocket,
                                      // KWTypeExecutable or KWTypeFile
    int permissions = 0;              // mode bits
    double fileSize = 0;              // bytes; 0 for devices
    KWDate modifyDate;                // none when unreadable
    bool upperAscii = false;          // a byte above 127 in the name
    bool statUnknown = false;         // ls could not read the entry ("d?????????"): only the
                                      // type and the name are known, fileSize is -1
};

// Whether a directory holds an entry of this name, as ls shows it; tells a link's name from
// its target when either holds " -> ".
using LsNameTest = std::function<bool(std::string_view shownName)>;

// One line without its newline; nothing when the line does not fit the long-listing form.
// `ownerNameLength` is the width of the owner column (blanks included), used to cut an owner
// that runs into the group. `classified` says the listing was made with -F, so that one
// indicator mark is taken off the name (or, as GNU ls puts it, off a link's target). A link
// line with several " -> " is split where the target's length is the link's size, else where
// `isKnownName` (when given) knows the name, else at the first arrow.
std::optional<LsLine> parseLsLine(std::string_view line, int ownerNameLength, const LsClock& clock,
                                  bool classified, const LsNameTest& isKnownName = {});

// What a line that does not parse still tells of its entry, once its name is known from
// elsewhere: the type its first character gives (an unknown special file when that is no
// type character of ls); nothing else (statUnknown, no name).
LsLine unreadableEntry(std::string_view line);

// "total 20", "total 4.0K": the header line of a long listing.
bool isTotalLine(std::string_view line);

// Decodes standard uuencode body lines (the text after the "begin" line) over the text from
// its start and answers the decoded length. Stops at a zero-count line or at the end of the
// data; never reads or writes at or past `length`. A zero byte follows the decoded bytes
// when there is room for it.
size_t uudecodeInPlace(char* text, size_t length);

// The parts of one command answer. `block` starts at its "begin" line and runs to the end of
// the answer; without a block the whole answer is the error text.
struct ListingAnswer {
    std::string_view errorText;
    std::string_view block;
    bool hasBlock = false;
};
ListingAnswer splitListingAnswer(std::string_view answer);

}  // namespace kw
