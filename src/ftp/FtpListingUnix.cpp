// UNIX-like listings (styles 2, 3, 6, 9). A line is read as ls -l writes it first (the shell
// connections' reader); what FTP servers write besides (their own ls emulations) is read
// field by field around the date column.
#include "ftp/FtpListing.h"
#include "ftp/FtpListingFields.h"

#include "util/PermissionText.h"
#include "util/StringAdditions.h"

#include <cstring>

namespace kw::ftp {

namespace {

using std::string_view;

constexpr size_t kPermissionLength = 10;
// Hylafax writes the type and six permission characters.
constexpr size_t kShortPermissionLength = 7;
// No size in bytes reaches 2^62; more digits are a broken line.
constexpr long long kSizeLimit = 1LL << 62;

bool isPermissionCharacter(char c) { return std::strchr("rwxsStTlL-", c) != nullptr && c != '\0'; }
bool isTypeCharacter(char c) { return std::strchr("-dlbcpsD", c) != nullptr && c != '\0'; }

// The -F mark of a name: "/" on a directory is always one (no name holds "/"); "*" on an
// executable and "@" on a link only when the listing was asked for them.
void dropMarks(ListingEntry& e, bool classified) {
    auto drop = [&](char mark) {
        if (e.name.size() > 1 && e.name.back() == mark) e.name.remove_suffix(1);
    };
    if (e.fileType == KWTypeDirectory) drop('/');
    if (!classified) return;
    if (e.fileType == KWTypeExecutable) drop('*');
    if (e.fileType == KWTypeUnknownLink) drop('@');
}

void splitLink(ListingEntry& e) {
    if (e.fileType != KWTypeUnknownLink) return;
    const size_t arrow = e.name.find(" -> ");
    if (arrow == string_view::npos) return;
    e.linkTarget = e.name.substr(arrow + 4);
    e.name = e.name.substr(0, arrow);
}

ListingEntry fromLsLine(const LsLine& ls, bool classified) {
    ListingEntry e;
    e.name = ls.name;
    e.linkTarget = ls.linkTarget;
    e.owner = ls.owner;
    e.group = ls.group;
    e.dateText = ls.dateText;
    e.fileType = ls.fileType;
    e.permissions = ls.permissions;
    e.size = ls.fileType == KWTypeDirectory || ls.isDevice ? -1 : ls.fileSize;
    e.modifyDate = ls.modifyDate;
    if (!classified) dropMarks(e, false);  // ls took the marks off when asked to
    e.upperAscii = hasUpperAscii(e.name);
    return e;
}

// "33.5k", "12M": a size some servers write with a unit.
std::optional<double> sizeWithUnit(string_view text) {
    const char unit = text.empty() ? '\0' : text.back();
    double scale = 0;
    switch (unit) {
    case 'k': case 'K': scale = 1024.0; break;
    case 'm': case 'M': scale = 1024.0 * 1024; break;
    case 'g': case 'G': scale = 1024.0 * 1024 * 1024; break;
    case 't': case 'T': scale = 1024.0 * 1024 * 1024 * 1024; break;
    default: return std::nullopt;
    }
    text.remove_suffix(1);
    const size_t dot = text.find('.');
    const string_view whole = text.substr(0, dot);
    const string_view fraction = dot == string_view::npos ? string_view() : text.substr(dot + 1);
    if (!allDigits(whole) || whole.size() > 6 || (dot != string_view::npos && (!allDigits(fraction) || fraction.size() > 3)))
        return std::nullopt;
    double value = smallValue(whole);
    double place = 0.1;
    for (char c : fraction) {
        value += (c - '0') * place;
        place /= 10;
    }
    return static_cast<double>(static_cast<long long>(value * scale));
}

// The field before the date: the size, or the minor number of a device, or a group name the
// size ran into ("ftpadmin125435904").
struct SizeField {
    double size = -1;
    string_view gluedGroup;
};
std::optional<SizeField> readSizeField(string_view text, bool device) {
    SizeField s;
    if (allDigits(text)) {
        auto value = digitsValue(text, kSizeLimit);
        if (!value) return std::nullopt;
        s.size = device ? -1 : static_cast<double>(*value);
        return s;
    }
    if (device) {
        const size_t comma = text.find(',');
        if (comma == string_view::npos || !allDigits(text.substr(0, comma)) || !allDigits(text.substr(comma + 1)))
            return std::nullopt;
        return s;
    }
    if (auto value = sizeWithUnit(text)) {
        s.size = *value;
        return s;
    }
    size_t digits = text.size();
    while (digits > 0 && isDigit(text[digits - 1])) --digits;
    if (digits == 0 || digits == text.size() || isDigit(text[0])) return std::nullopt;
    auto value = digitsValue(text.substr(digits), kSizeLimit);
    if (!value) return std::nullopt;
    s.size = static_cast<double>(*value);
    s.gluedGroup = text.substr(0, digits);
    return s;
}

// The variants: found by their date column, with the size just before it and the link
// count, owner and group (each may be missing) between the permissions and the size.
std::optional<ListingEntry> readServerLine(string_view line, const ListingFormat& format, const LsClock& clock) {
    const Fields f = splitFields(line);
    if (f.count < 4) return std::nullopt;
    const string_view modeField = f.at[0].in(line);
    if (!isTypeCharacter(modeField[0])) return std::nullopt;
    size_t modeLength = 1;
    while (modeLength < modeField.size() && modeLength < kPermissionLength && isPermissionCharacter(modeField[modeLength]))
        ++modeLength;
    if (modeLength != kPermissionLength && modeLength != kShortPermissionLength) return std::nullopt;
    string_view glued = modeField.substr(modeLength);  // an ACL mark, a link count run into the permissions
    if (!glued.empty() && (glued[0] == '+' || glued[0] == '.' || glued[0] == '@')) glued.remove_prefix(1);
    if (!glued.empty() && !allDigits(glued)) return std::nullopt;
    bool haveLinkCount = !glued.empty();

    const char type = modeField[0];
    const bool device = type == 'b' || type == 'c';
    std::optional<UnixDate> date;
    std::optional<SizeField> size;
    size_t sizeIndex = 0;
    for (size_t k = 2; k + 1 < f.count && !date; ++k) {
        size = readSizeField(f.at[k - 1].in(line), device);
        if (!size) continue;
        date = readUnixDate(line, f, k, clock);
        sizeIndex = k - 1;
    }
    if (!date || date->nameStart >= line.size()) return std::nullopt;

    size_t first = 1, last = sizeIndex;  // the fields between the permissions and the size
    if (device && last > first) {
        const string_view major = f.at[last - 1].in(line);
        if (major.size() > 1 && major.back() == ',' && allDigits(major.substr(0, major.size() - 1))) --last;
    }
    if (!haveLinkCount && first < last) {
        const string_view count = f.at[first].in(line);
        if (allDigits(count)) {
            haveLinkCount = true;
            ++first;
        } else if (isDigit(count[0])) {
            return std::nullopt;  // a link count run into the owner: where either ends is unknown
        }
    }
    ListingEntry e;
    auto span = [&](size_t from, size_t to) {  // fields from..to, the blanks between included
        return line.substr(f.at[from].begin, f.at[to].end - f.at[from].begin);
    };
    const size_t count = last - first;
    if (!size->gluedGroup.empty()) {
        if (count > 1) return std::nullopt;
        if (count == 1) e.owner = f.at[first].in(line);
        e.group = size->gluedGroup;
    } else if (count == 1) {
        e.owner = f.at[first].in(line);
    } else if (count == 2) {
        e.owner = f.at[first].in(line);
        e.group = f.at[first + 1].in(line);
    } else if (count > 2) {
        // Names with blanks in them ("john smith     test group"): the columns are apart by
        // more than one blank.
        size_t gap = 0, gaps = 0;
        for (size_t k = first; k + 1 < last; ++k) {
            if (f.at[k + 1].begin - f.at[k].end > 1) {
                gap = k;
                ++gaps;
            }
        }
        if (gaps != 1) return std::nullopt;
        e.owner = span(first, gap);
        e.group = span(gap + 1, last - 1);
    }

    e.name = line.substr(date->nameStart);
    e.dateText = span(sizeIndex + 1, date->lastField);
    e.modifyDate = date->date;
    e.permissions = modeFromPermissionText(modeField.substr(0, modeLength));
    e.fileType = fileTypeOfPermissions(type, e.permissions);
    e.size = e.fileType == KWTypeDirectory || device ? -1 : size->size;
    splitLink(e);
    dropMarks(e, format.classified);
    if (e.name.empty()) return std::nullopt;
    e.upperAscii = hasUpperAscii(e.name);
    return e;
}

}  // namespace

std::optional<ListingEntry> parseUnixLine(string_view line, const ListingFormat& format, const LsClock& clock) {
    auto ls = parseLsLine(line, format.ownerNameLength, clock, format.classified);
    if (ls && ls->modifyDate && ls->group.find(' ') == std::string_view::npos) return fromLsLine(*ls, format.classified);
    // Also a line ls would write but whose date column is a server's own ("29 Jul 02:27"),
    // or whose owner has blanks as well as its group (told apart by the columns' gap).
    auto variant = readServerLine(line, format, clock);
    if (variant && (variant->modifyDate || !ls)) return variant;
    if (ls) return fromLsLine(*ls, format.classified);
    return std::nullopt;
}

ProbeLineReading readProbeLine(string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ProbeLineReading r;
    auto e = parseUnixLine(line, ListingFormat{kListingUnixTotal, 0, false}, LsClock::fromNow());
    if (!e) return r;
    r.complete = !e->owner.empty() && !e->group.empty() && e->modifyDate.has_value();
    if (r.complete) r.ownerWidth = static_cast<int>(e->group.data() - e->owner.data());
    return r;
}

}  // namespace kw::ftp
