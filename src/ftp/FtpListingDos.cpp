// DOS and Windows servers (style 1): "04-27-00  12:09PM  <DIR>  name" or a size for a file.
#include "ftp/FtpListing.h"
#include "ftp/FtpListingFields.h"

#include "util/StringAdditions.h"

namespace kw::ftp {

namespace {

using std::string_view;

constexpr int kDosPermissions = 0666;
constexpr long long kSizeLimit = 1LL << 62;
constexpr int kNoon = 12;

// "04-27-00", "04-27-2000" and "2002-09-02"; slashes as well as dashes.
bool readDay(string_view text, CivilDate& date) {
    auto separator = [](char c) { return c == '-' || c == '/'; };
    if (text.size() == 10 && separator(text[4]) && separator(text[7])) {
        const string_view y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
        if (!allDigits(y) || !allDigits(m) || !allDigits(d)) return false;
        date.year = smallValue(y);
        date.month = smallValue(m);
        date.day = smallValue(d);
        return true;
    }
    if ((text.size() != 8 && text.size() != 10) || !separator(text[2]) || !separator(text[5])) return false;
    const string_view m = text.substr(0, 2), d = text.substr(3, 2), y = text.substr(6);
    if (!allDigits(m) || !allDigits(d) || !allDigits(y)) return false;
    date.month = smallValue(m);
    date.day = smallValue(d);
    date.year = y.size() == 2 ? fullYear(smallValue(y)) : smallValue(y);
    return true;
}

// "12:09PM", "17:03": twelve o'clock AM is midnight, twelve o'clock PM noon.
bool readClock(string_view text, CivilDate& date) {
    int half = 0;  // 0: a 24-hour time; 1 AM; 2 PM
    if (text.size() > 2 && (text.back() | 0x20) == 'm') {
        const char first = static_cast<char>(text[text.size() - 2] | 0x20);
        half = first == 'a' ? 1 : first == 'p' ? 2 : 0;
        if (half) text.remove_suffix(2);
    }
    if (!readTime(text, date)) return false;
    if (!half) return true;
    if (date.hour < 1 || date.hour > kNoon) return false;
    date.hour = date.hour % kNoon + (half == 2 ? kNoon : 0);
    return true;
}

// "589", "9,730": digits with thousands separators.
std::optional<double> readSize(string_view text) {
    long long value = 0;
    bool digits = false;
    for (char c : text) {
        if (c == ',') continue;
        if (!isDigit(c) || value > (kSizeLimit - 9) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
        digits = true;
    }
    if (!digits) return std::nullopt;
    return static_cast<double>(value);
}

}  // namespace

std::optional<ListingEntry> parseDosLine(string_view line) {
    // Date, time, "<DIR>" or the size, and where the name begins.
    const Fields f = splitFields(line, false, 4);
    if (f.count < 4) return std::nullopt;
    CivilDate date;
    if (!readDay(f.at[0].in(line), date) || !readClock(f.at[1].in(line), date)) return std::nullopt;
    ListingEntry e;
    const string_view third = f.at[2].in(line);
    if (third == "<DIR>") {
        e.fileType = KWTypeDirectory;
    } else {
        auto size = readSize(third);
        if (!size) return std::nullopt;
        e.size = *size;
    }
    // The name stands in a column of its own; the blanks before it are the column's.
    e.name = line.substr(f.at[3].begin);
    if (e.name.size() > 1 && e.name.back() == '/') e.name.remove_suffix(1);
    e.dateText = line.substr(f.at[0].begin, f.at[1].end - f.at[0].begin);
    e.modifyDate = momentOf(date);
    e.permissions = kDosPermissions;
    e.upperAscii = hasUpperAscii(e.name);
    return e;
}

}  // namespace kw::ftp
