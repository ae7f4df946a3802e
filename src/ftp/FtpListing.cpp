/*
 * Turns the bytes of a whole directory listing into entries and sets aside the lines that are
 * none. parseListing hands machine listings straight to their own parser; for the other styles it
 * first deals with the opening lines, then takes line after line from Lines and lets readEntry
 * choose the parser. What comes back is sorted by name into self, children and dropped names, and
 * VMS versions are thinned out last. Lines are views into the caller's data, which joinNext and
 * the restart after a missing "total" line rely on.
 */
#include "ftp/FtpListing.h"

#include "ftp/FtpListingFields.h"
#include "ftp/FtpMachineListing.h"

#include "util/PathAdditions.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace kw::ftp {

namespace {

using std::string_view;

// Style 3 servers that send no permissions at all.
constexpr int kPermissionsNotGiven = 0666;

// The first test settles lines that begin with text at once; the loop is for those that begin with
// a blank.
bool isBlankLine(string_view line) {
    if (!line.empty() && line[0] != ' ' && line[0] != '\t' && line[0] != '\r') return false;
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\r') return false;
    return true;
}

// Line ends plus one: an upper bound on the entries, so that parseListing reserves once. The ++p
// steps past the line end just found, or memchr would find it again.
size_t lineCount(string_view data) {
    size_t count = 1;
    for (const char* p = data.data(), *end = p + data.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr; ++p)
        ++count;
    return count;
}

// The lines of the data, each without its line end (LF or CR LF).
class Lines {
public:
    explicit Lines(string_view data) : data_(data) {}
    bool atEnd() const { return pos_ >= data_.size(); }
    size_t position() const { return pos_; }
    string_view next() {
        const size_t start = pos_;
        const size_t end = data_.find('\n', pos_);
        // A last line without a line end moves the position to the end of the data, so atEnd()
        // becomes true.
        pos_ = end == string_view::npos ? data_.size() : end + 1;
        string_view line = data_.substr(start, (end == string_view::npos ? data_.size() : end) - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }
    // `line` and the line after it, as one text: an entry that goes on over a line.
    string_view joinNext(string_view line) {
        // `line` must be a view that next() gave out, as its place is found by pointer difference.
        // The joined view copies nothing and keeps the line end between the two lines.
        const size_t start = static_cast<size_t>(line.data() - data_.data());
        const string_view following = next();
        return data_.substr(start, static_cast<size_t>(following.data() - data_.data()) + following.size() - start);
    }

private:
    string_view data_;
    size_t pos_ = 0;
};

// A VMS name too long for its column stands alone on its line; the fields follow on the next.
bool isVmsNameAlone(string_view line) {
    // "LONG_NAME.TXT;1" is alone, also with blanks around it; with a size after it, it is not. The
    // ';' keeps one-word headers from swallowing the line below them.
    const size_t start = line.find_first_not_of(" \t");
    const size_t blank = line.find_first_of(" \t", start);
    const bool alone = blank == string_view::npos || line.find_first_not_of(" \t", blank) == string_view::npos;
    return alone && line.find(';') != string_view::npos;
}

std::optional<ListingEntry> readEntry(string_view line, const ListingFormat& format, const LsClock& clock,
                                      Listing& out) {
    switch (format.style) {
    case kListingDOS: return parseDosLine(line);
    // The entry's name may be a view into madeNames, a deque because appending to one does not
    // move the strings already there.
    case kListingColumns: return parseColumnsLine(line, out.madeNames);
    case kListingVMS: return parseVmsEntry(line);
    case kListingMacNames: return parseMacNameLine(line);
    case kListingNetPresenz: return parseNetPresenzLine(line, format, clock);
    default: return parseUnixLine(line, format, clock);
    }
}

// Keeps, of the versions of one VMS file, the newest: the one the server gives for its name.
void keepNewestVersions(std::vector<ListingEntry>& entries) {
    // Two entries of one name have two versions, one of them above 1.
    if (std::none_of(entries.begin(), entries.end(), [](const ListingEntry& e) { return e.version > 1; })) return;
    // Maps a name to its index in `kept`. The keys view the listing's bytes, not the vector, so
    // they outlast the moves.
    std::unordered_map<string_view, size_t> at;
    at.reserve(entries.size());
    std::vector<ListingEntry> kept;
    kept.reserve(entries.size());
    for (ListingEntry& e : entries) {
        // kept.size() is the index a new entry is about to get. From A;3, B;1, A;5 the last
        // replaces the first in its place, leaving A;5, B;1 in listing order.
        auto [it, fresh] = at.try_emplace(e.name, kept.size());
        if (fresh)
            kept.push_back(e);
        else if (e.version > kept[it->second].version)
            kept[it->second] = e;
    }
    entries = std::move(kept);
}

}  // namespace

bool isListingStyle(int style) { return style >= kListingDOS && style <= kListingWebTen; }

bool listingCommandClassifies(string_view command) {
    // Field 0 is the command itself, so the search starts at 1. "-FClaLg" counts; a word with two
    // dashes does not, nor does a small "f".
    const Fields f = splitFields(command);
    for (size_t k = 1; k < f.count; ++k) {
        const string_view word = f.at[k].in(command);
        if (word.size() > 1 && word[0] == '-' && word[1] != '-' && word.find('F') != string_view::npos) return true;
    }
    return false;
}

Listing parseListing(string_view data, const ListingFormat& format, const LsClock& clock) {
    if (format.machine) return parseMachineListing(data);
    Listing out;
    while (!data.empty() && data.back() == '\0') data.remove_suffix(1);
    // Looked at after the trailing NULs are gone, since one would hide the line end before it.
    // Empty data counts as ended.
    out.endsWithLineEnd = data.empty() || data.back() == '\n';
    Lines lines(data);
    const int style = format.style;
    out.entries.reserve(lineCount(data));

    if (style == kListingUnixTotal || style == kListingWebTen) {
        // The first line is "total N", or the server's error message instead of a listing.
        while (!lines.atEnd()) {
            const size_t start = lines.position();
            const string_view first = lines.next();
            if (isBlankLine(first)) continue;
            if (first.substr(0, 5) == "total" || first.find("total ") != string_view::npos) break;
            // A server may leave the "total" line out. The line is then an entry, so reading
            // starts again at its first byte and the main loop takes it.
            if (parseUnixLine(first, format, clock)) {
                lines = Lines(data.substr(start));
                break;
            }
            out.errorText = first;
            out.failed = true;
            return out;
        }
    } else if (style == kListingUnixHeader) {
        if (data.substr(0, 2) == "\r\n") lines.next();
        // The header is set aside unparsed, after an empty first line if there is one.
        if (!lines.atEnd()) out.unread.push_back(lines.next());
    }

    while (!lines.atEnd()) {
        string_view line = lines.next();
        if (isBlankLine(line)) continue;
        // Joined before parsing, because neither half is an entry by itself. On the last line
        // there is nothing to join.
        if (style == kListingVMS && isVmsNameAlone(line) && !lines.atEnd()) line = lines.joinNext(line);
        std::optional<ListingEntry> e = readEntry(line, format, clock, out);
        if (!e) {
            out.unread.push_back(line);
            continue;
        }
        // Only for style 3; in the other styles a 0 stays as read.
        if (style == kListingUnix && e->permissions == 0) e->permissions = kPermissionsNotGiven;
        // "NOTE.TXT;3" becomes "NOTE.TXT", and a name without ';' stays whole. This comes before
        // the tests below, so they see the final name.
        if (style == kListingUnixHeader) e->name = e->name.substr(0, e->name.find(';'));
        if (e->name == ".") {
            // The first "." entry wins; later ones are passed over.
            if (!out.self) out.self = *e;
        } else if (e->name == "..") {
            // the parent is no child
        } else if (!isPlainName(e->name, '/')) {
            out.droppedNames.push_back(e->name);
        } else {
            out.entries.push_back(std::move(*e));
        }
    }
    // Waits until all lines are read, since versions of one file need not stand together.
    if (style == kListingVMS) keepNewestVersions(out.entries);
    return out;
}

}  // namespace kw::ftp
