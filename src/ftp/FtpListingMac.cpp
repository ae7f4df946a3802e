// Mac OS servers: names only, folders ending in "/" (style 7), and NetPresenz (style 8),
// whose lines have permissions, then "folder" and an item count or the resource, data and
// whole sizes of a file, then a UNIX date and the name.
#include "ftp/FtpListing.h"
#include "ftp/FtpListingFields.h"

#include "util/PermissionText.h"
#include "util/StringAdditions.h"

namespace kw::ftp {

namespace {

using std::string_view;

constexpr int kNamesPermissions = 0666;
constexpr size_t kPermissionLength = 10;
constexpr long long kSizeLimit = 1LL << 62;

}  // namespace

std::optional<ListingEntry> parseMacNameLine(string_view line) {
    ListingEntry e;
    e.name = line.substr(0, line.find('\r'));
    if (e.name.size() > 1 && e.name.back() == '/') {
        e.name.remove_suffix(1);
        e.fileType = KWTypeDirectory;
    }
    if (e.name.empty()) return std::nullopt;
    e.permissions = kNamesPermissions;
    e.upperAscii = hasUpperAscii(e.name);
    return e;
}

std::optional<ListingEntry> parseNetPresenzLine(string_view line, const ListingFormat& format, const LsClock& clock) {
    // Permissions, three fields, the date (three fields) and the name's first field at most.
    const Fields f = splitFields(line, false, 9);
    if (f.count < 6) return std::nullopt;
    const string_view permissions = f.at[0].in(line);
    if (permissions.size() != kPermissionLength) return std::nullopt;
    ListingEntry e;
    size_t dateField;
    double size = -1;
    if (f.at[1].in(line) == "folder") {
        if (!allDigits(f.at[2].in(line))) return std::nullopt;  // the item count
        dateField = 3;
    } else {
        for (size_t k = 1; k <= 3; ++k)
            if (!allDigits(f.at[k].in(line))) return std::nullopt;
        auto total = digitsValue(f.at[3].in(line), kSizeLimit);
        if (!total) return std::nullopt;
        size = static_cast<double>(*total);
        dateField = 4;
    }
    auto date = readUnixDate(line, f, dateField, clock);
    if (!date || date->nameStart >= line.size()) return std::nullopt;

    e.name = line.substr(date->nameStart);
    e.permissions = modeFromPermissionText(permissions);
    e.fileType = fileTypeOfPermissions(permissions[0], e.permissions);
    if (e.fileType == KWTypeDirectory && e.name.size() > 1 && e.name.back() == '/') e.name.remove_suffix(1);
    if (format.classified && e.fileType == KWTypeExecutable && e.name.size() > 1 && e.name.back() == '*')
        e.name.remove_suffix(1);
    e.size = e.fileType == KWTypeDirectory ? -1 : size < 0 ? 0 : size;
    e.dateText = line.substr(f.at[dateField].begin, f.at[date->lastField].end - f.at[dateField].begin);
    e.modifyDate = date->date;
    e.upperAscii = hasUpperAscii(e.name);
    return e;
}

}  // namespace kw::ftp
