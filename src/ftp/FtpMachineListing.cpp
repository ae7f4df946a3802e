/*
 * Turns MLSD text into listing entries by splitting it into lines, and each line into facts and a
 * name. parseMachineListing hands each non-empty line to parseMachineLine and files the result as
 * the listed directory, a child, a dropped name or an unread line, skipping parents. Facts may
 * come in any order, so directory size, owner, group and the executable type are settled after the
 * last fact is read. A malformed number leaves its field as it was, while a fact without "=" or
 * without a name rejects the line.
 */
#include "ftp/FtpMachineListing.h"

#include "ftp/FtpListingFields.h"
#include "util/PathAdditions.h"


namespace kw::ftp {

namespace {
constexpr int kPermissionBits = 07777;
constexpr int kLastHour = 23, kLeapSecond = 60;

// Only A to Z are folded, whatever the locale; `lower` must already be in lower case, since it is
// compared as it stands.
bool equalsLower(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool startsWithLower(std::string_view text, std::string_view lower) {
    return text.size() >= lower.size() && equalsLower(text.substr(0, lower.size()), lower);
}

// At most 19 digits, so the largest value, 9999999999999999999, still fits 64 unsigned bits and
// the sum cannot overflow. Empty text, a sign or a blank gives nothing.
std::optional<unsigned long long> decimal(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

// Seven octal digits are 21 bits, so the int cannot overflow. The mask then removes file type
// bits: "0100644" gives 0644.
std::optional<int> octal(std::string_view text) {
    if (text.empty() || text.size() > 7) return std::nullopt;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return std::nullopt;
        v = v * 8 + (c - '0');
    }
    return v & kPermissionBits;
}

// Checks nothing itself: the caller must have made sure that the range lies inside the text and
// holds digits only.
int digits(std::string_view text, size_t from, size_t count) {
    int v = 0;
    for (size_t i = from; i < from + count; ++i) v = v * 10 + (text[i] - '0');
    return v;
}

// "YYYYMMDDHHMMSS", fractions of a second after a dot ignored; always UTC.
KWDate timeValue(std::string_view text) {
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    if (whole.size() != 14) return std::nullopt;
    for (char c : whole)
        if (c < '0' || c > '9') return std::nullopt;
    // The fraction is checked though its value is dropped: "20200115102030.5" is read,
    // "20200115102030." is not.
    if (dot != std::string_view::npos) {
        std::string_view fraction = text.substr(dot + 1);
        if (fraction.empty()) return std::nullopt;
        for (char c : fraction)
            if (c < '0' || c > '9') return std::nullopt;
    }
    CivilDate date;
    date.year = digits(whole, 0, 4);
    date.month = digits(whole, 4, 2);
    date.day = digits(whole, 6, 2);
    date.hour = digits(whole, 8, 2);
    date.minute = digits(whole, 10, 2);
    date.second = digits(whole, 12, 2);
    if (date.second == kLeapSecond) date.second = kLeapSecond - 1;  // kept as the second before it
    if (date.hour > kLastHour) return std::nullopt;  // no "24:00" in these facts
    return momentOf(date);
}

// The kind a "type" fact names, as ls would type the entry.
void applyType(std::string_view value, MachineLine& line) {
    ListingEntry& e = line.entry;
    // A second type fact stands in place of the first.
    e.fileType = KWTypeFile;
    e.linkTarget = {};
    line.self = line.parent = false;
    if (equalsLower(value, "file")) return;
    if (equalsLower(value, "dir")) {
        e.fileType = KWTypeDirectory;
    } else if (equalsLower(value, "cdir")) {
        e.fileType = KWTypeDirectory;
        line.self = true;
    } else if (equalsLower(value, "pdir")) {
        e.fileType = KWTypeDirectory;
        line.parent = true;
    } else if (startsWithLower(value, "os.unix=")) {
        // The 8 is the length of "os.unix=". Only the first colon divides, so "os.unix=slink:/a:b"
        // gives the word "slink" and the target "/a:b"; without a colon the whole rest is the word
        // and the target stays empty.
        std::string_view kind = value.substr(8);
        size_t colon = kind.find(':');
        std::string_view word = kind.substr(0, colon);
        if (equalsLower(word, "slink") || equalsLower(word, "symlink") || equalsLower(word, "link")) {
            e.fileType = KWTypeUnknownLink;
            if (colon != std::string_view::npos) e.linkTarget = kind.substr(colon + 1);
        } else if (equalsLower(word, "chr") || equalsLower(word, "blk") || startsWithLower(word, "chr-") ||
                   startsWithLower(word, "blk-")) {
            e.fileType = KWTypeDevice;
        } else if (equalsLower(word, "fifo") || equalsLower(word, "pipe")) {
            e.fileType = KWTypeUnknownSpecial;
        } else if (equalsLower(word, "socket")) {
            e.fileType = KWTypeSocket;
        } else if (equalsLower(word, "dir")) {
            e.fileType = KWTypeDirectory;
        } else {
            e.fileType = KWTypeUnknownSpecial;
        }
    } else {
        e.fileType = KWTypeUnknownSpecial;  // another system's kind of entry
    }
}

}  // namespace

std::optional<MachineLine> parseMachineLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first blank ends the facts, so a name keeps its own blanks: "type=file; my notes.txt" is
    // named "my notes.txt".
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::string_view facts = line.substr(0, blank);
    MachineLine out;
    ListingEntry& e = out.entry;
    e.name = line.substr(blank + 1);
    // Without any "fact=value;" this is no entry line (an error text, a header).
    if (!facts.empty() && (facts.back() != ';' || facts.find('=') == std::string_view::npos)) return std::nullopt;
    std::string_view ownerName, ownerId, groupName, groupId;
    // Held apart because "sizd" may come before the type is known; it is used at the end, for a
    // directory that has no "size".
    double directorySize = -1;
    while (!facts.empty()) {
        size_t end = facts.find(';');
        std::string_view fact = facts.substr(0, end);
        // A ";" is found on every round: the facts were checked to end in one, and removing up to
        // a ";" leaves either nothing or text that still ends in one. Without that check `end + 1`
        // would wrap to 0 and the loop would not advance.
        facts.remove_prefix(end + 1);
        size_t equals = fact.find('=');
        if (equals == std::string_view::npos || equals == 0) return std::nullopt;
        std::string_view name = fact.substr(0, equals), value = fact.substr(equals + 1);
        if (equalsLower(name, "type")) {
            applyType(value, out);
        } else if (equalsLower(name, "size")) {
            if (auto v = decimal(value)) e.size = static_cast<double>(*v);
        } else if (equalsLower(name, "sizd")) {
            if (auto v = decimal(value)) directorySize = static_cast<double>(*v);
        } else if (equalsLower(name, "modify")) {
            // A time of the wrong form clears the date, but its text is still kept in dateText.
            e.modifyDate = timeValue(value);
            e.dateText = value;
        } else if (equalsLower(name, "unix.mode")) {
            if (auto v = octal(value)) e.permissions = *v;
        } else if (equalsLower(name, "unix.ownername")) {
            ownerName = value;
        } else if (equalsLower(name, "unix.owner")) {
            // This fact may hold a name or a number. It only fills what is still empty, while
            // "unix.ownername" and "unix.uid" overwrite, so the more exact facts win in either
            // order: "unix.owner=501;unix.ownername=web;" gives "web".
            if (!decimal(value)) {
                if (ownerName.empty()) ownerName = value;
            } else if (ownerId.empty()) {
                ownerId = value;
            }
        } else if (equalsLower(name, "unix.uid")) {
            ownerId = value;
        } else if (equalsLower(name, "unix.groupname")) {
            groupName = value;
        } else if (equalsLower(name, "unix.group")) {
            if (!decimal(value)) {
                if (groupName.empty()) groupName = value;
            } else if (groupId.empty()) {
                groupId = value;
            }
        } else if (equalsLower(name, "unix.gid")) {
            groupId = value;
        }
    }
    e.owner = ownerName.empty() ? ownerId : ownerName;
    e.group = groupName.empty() ? groupId : groupName;
    if (e.size < 0 && e.fileType == KWTypeDirectory) e.size = directorySize;
    // Waits for the end of the facts because the mode may stand before the type, and applyType
    // would set the type back. One execute bit, whether owner, group or world, is enough.
    if (e.fileType == KWTypeFile && (e.permissions & 0111)) e.fileType = KWTypeExecutable;
    for (unsigned char c : e.name)
        if (c > 127) e.upperAscii = true;
    return out;
}

Listing parseMachineListing(std::string_view data) {
    Listing listing;
    while (!data.empty() && data.back() == '\0') data.remove_suffix(1);
    // Tested after the trailing NULs are gone, which would otherwise hide the last LF. An empty
    // listing counts as ended.
    listing.endsWithLineEnd = data.empty() || data.back() == '\n';
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        std::string_view line = data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? data.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        std::optional<MachineLine> read = parseMachineLine(line);
        if (!read) {
            listing.unread.push_back(line);
        } else if (read->self) {
            // Tested before the name, since the directory may be sent as "." or as a path and
            // would be lost in the branches below. The first such line is kept and later ones are
            // ignored.
            if (!listing.self) listing.self = read->entry;
        } else if (read->parent || read->entry.name == ".." || read->entry.name == ".") {
            // the parent is no child, nor is the directory itself
        } else if (!isPlainName(read->entry.name, '/')) {
            listing.droppedNames.push_back(read->entry.name);
        } else {
            listing.entries.push_back(read->entry);
        }
    }
    return listing;
}

}  // namespace kw::ftp
