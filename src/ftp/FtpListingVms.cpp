// VMS servers (style 5): "NAME.TYPE;version  blocks  date time  [group,owner]  (s,o,g,w)".
// A name too long for its column has the rest on the next line; some servers put the owner
// before the size or leave out the time, the owner or the protection, so the fields are told
// apart by their form. The version is dropped from the name (the server gives the newest for
// a name without one); NAME.DIR is a directory.
#include "ftp/FtpListing.h"
#include "ftp/FtpListingFields.h"

#include "util/StringAdditions.h"

namespace kw::ftp {

namespace {

using std::string_view;

constexpr double kBlockSize = 512;
constexpr long long kBlockLimit = (1LL << 62) / 512;
constexpr long long kVersionLimit = 1LL << 30;
constexpr int kVmsPermissions = 0666;

// "155", "2/8" (used and allocated blocks: the used ones count), "******" (too many to show).
bool readBlocks(string_view text, double& size) {
    if (text.find_first_not_of('*') == string_view::npos) {
        size = -1;
        return true;
    }
    const string_view used = text.substr(0, indexOf(text, '/'));
    if (!allDigits(used)) return false;
    if (used.size() < text.size() && !allDigits(text.substr(used.size() + 1))) return false;
    auto blocks = digitsValue(used, kBlockLimit);
    if (!blocks) return false;
    size = static_cast<double>(*blocks) * kBlockSize;
    return true;
}

// "19-NOV-2001": whether the text has the form, and the date when its month is known.
bool readDay(string_view text, CivilDate& date, bool& known) {
    const size_t a = indexOf(text, '-');
    const size_t b = a == string_view::npos ? a : indexOf(text, '-', a + 1);
    if (b == string_view::npos) return false;
    const string_view d = text.substr(0, a), m = text.substr(a + 1, b - a - 1), y = text.substr(b + 1);
    if (!allDigits(d) || d.size() > 2 || m.size() != 3 || !allDigits(y) || (y.size() != 2 && y.size() != 4)) return false;
    for (char c : m)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    date.day = smallValue(d);
    date.month = monthOfName(m);
    date.year = y.size() == 2 ? fullYear(smallValue(y)) : smallValue(y);
    known = date.month != 0;
    return true;
}

// "10:30", "10:30:13", "10:30:13.64" (hundredths dropped).
bool readClock(string_view text, CivilDate& date) {
    const size_t dot = indexOf(text, '.');
    if (dot != string_view::npos && !allDigits(text.substr(dot + 1))) return false;
    return readTime(text.substr(0, dot), date);
}

// "RWED": read 4, write 2, execute 1; delete gives no bit.
int accessBits(string_view part) {
    int bits = 0;
    for (char c : part) {
        if (c == 'R') bits |= 4;
        else if (c == 'W') bits |= 2;
        else if (c == 'E') bits |= 1;
        else if (c != 'D') return -1;
    }
    return bits;
}

// "(RWED,RWED,RE,)": system, owner, group, world.
std::optional<int> readProtection(string_view text) {
    if (text.size() < 2 || text.back() != ')') return std::nullopt;
    text = text.substr(1, text.size() - 2);
    int parts[4];
    for (int k = 0; k < 4; ++k) {
        const size_t comma = indexOf(text, ',');
        if ((comma == string_view::npos) != (k == 3)) return std::nullopt;
        parts[k] = accessBits(text.substr(0, comma));
        if (parts[k] < 0) return std::nullopt;
        text = comma == string_view::npos ? string_view() : text.substr(comma + 1);
    }
    return parts[1] << 6 | parts[2] << 3 | parts[3];
}

// "[GROUP,OWNER]" or "[OWNER]"; a server may cut a long one before its "]".
void readOwner(string_view text, ListingEntry& e) {
    text.remove_prefix(1);
    if (!text.empty() && text.back() == ']') text.remove_suffix(1);
    const size_t comma = indexOf(text, ',');
    if (comma == string_view::npos) {
        e.owner = text;
        return;
    }
    e.group = text.substr(0, comma);
    e.owner = text.substr(comma + 1);
}

bool endsWithDir(string_view name) {
    return name.size() > 4 && isEqualToStringIgnoreCase(name.substr(name.size() - 4), ".DIR");
}

}  // namespace

std::optional<ListingEntry> parseVmsEntry(string_view text) {
    const Fields f = splitFields(text, true);
    if (f.count < 3) return std::nullopt;
    const string_view first = f.at[0].in(text);
    const size_t semicolon = indexOf(first, ';');
    if (semicolon == string_view::npos || semicolon == 0) return std::nullopt;
    const string_view version = first.substr(semicolon + 1);
    auto versionValue = allDigits(version) ? digitsValue(version, kVersionLimit) : std::nullopt;
    if (!versionValue) return std::nullopt;

    ListingEntry e;
    e.name = first.substr(0, semicolon);
    e.version = *versionValue;
    e.permissions = kVmsPermissions;
    bool haveSize = false, haveDay = false, haveTime = false, haveOwner = false, haveProtection = false;
    bool knownDay = false;
    CivilDate date;
    size_t dayField = 0, lastDateField = 0;
    for (size_t k = 1; k < f.count; ++k) {
        const string_view field = f.at[k].in(text);
        // Sizes, days and times begin with digits and differ in what first follows them.
        size_t digits = 0;
        while (digits < field.size() && isDigit(field[digits])) ++digits;
        const char after = digits == 0 || digits == field.size() ? '\0' : field[digits];
        const bool number = (digits > 0 && after != '-' && after != ':') || field[0] == '*';
        if (field[0] == '(' && !haveProtection) {
            auto bits = readProtection(field);
            if (!bits) return std::nullopt;
            e.permissions = *bits;
            haveProtection = true;
        } else if (field[0] == '[' && !haveOwner) {
            readOwner(field, e);
            haveOwner = true;
        } else if (number && !haveSize && readBlocks(field, e.size)) {
            haveSize = true;
        } else if (after == '-' && !haveDay && readDay(field, date, knownDay)) {
            haveDay = true;
            dayField = lastDateField = k;
        } else if (after == ':' && haveDay && !haveTime && k == dayField + 1 && readClock(field, date)) {
            haveTime = true;
            lastDateField = k;
        } else if (!haveOwner) {
            e.owner = field;  // some servers write the owner without brackets
            haveOwner = true;
        } else {
            return std::nullopt;
        }
    }
    if (!haveSize || !haveDay) return std::nullopt;
    if (knownDay) e.modifyDate = momentOf(date);
    e.dateText = text.substr(f.at[dayField].begin, f.at[lastDateField].end - f.at[dayField].begin);
    if (endsWithDir(e.name)) {
        e.fileType = KWTypeDirectory;
        e.size = -1;
    }
    e.upperAscii = hasUpperAscii(e.name);
    return e;
}

}  // namespace kw::ftp
