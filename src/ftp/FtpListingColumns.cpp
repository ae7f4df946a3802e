// The column layout (style 4): a name in columns 1 to 9, a type in columns 10 to 18, then
// two fields, a count of 512-byte blocks, the date (m/d/y) and the time.
#include "ftp/FtpListing.h"
#include "ftp/FtpListingFields.h"

#include "util/StringAdditions.h"

namespace kw::ftp {

namespace {

using std::string_view;

constexpr size_t kColumnWidth = 9;
constexpr size_t kTypeColumn = 9;
constexpr size_t kFieldsColumn = 19;
constexpr double kBlockSize = 512;
constexpr int kColumnsPermissions = 0666;
constexpr long long kBlockLimit = (1LL << 62) / 512;

// Up to the first blank, at most a column wide.
string_view columnText(string_view line, size_t column) {
    if (column >= line.size()) return {};
    string_view text = line.substr(column, kColumnWidth);
    return text.substr(0, indexOf(text, ' '));
}

// "1/12/98" or "1/12/1998".
bool readSlashDay(string_view text, CivilDate& date) {
    const size_t a = indexOf(text, '/');
    const size_t b = a == string_view::npos ? a : indexOf(text, '/', a + 1);
    if (b == string_view::npos) return false;
    const string_view m = text.substr(0, a), d = text.substr(a + 1, b - a - 1), y = text.substr(b + 1);
    if (!allDigits(m) || !allDigits(d) || !allDigits(y) || m.size() > 2 || d.size() > 2 || (y.size() != 2 && y.size() != 4))
        return false;
    date.month = smallValue(m);
    date.day = smallValue(d);
    date.year = y.size() == 2 ? fullYear(smallValue(y)) : smallValue(y);
    return true;
}

}  // namespace

std::optional<ListingEntry> parseColumnsLine(string_view line, std::deque<std::string>& madeNames) {
    const string_view name = columnText(line, 0);
    if (name.empty() || line.size() <= kFieldsColumn) return std::nullopt;
    const string_view type = columnText(line, kTypeColumn);
    // From column 20: the rest of the field standing there (or, when it is blank, the next
    // field) and one more field, then the block count, the date and the time.
    const string_view rest = line.substr(kFieldsColumn);
    const Fields f = splitFields(rest, false, 5);
    if (f.count < 5) return std::nullopt;
    const string_view blocks = f.at[2].in(rest);
    auto count = allDigits(blocks) ? digitsValue(blocks, kBlockLimit) : std::nullopt;
    CivilDate date;
    if (!count || !readSlashDay(f.at[3].in(rest), date) || !readTime(f.at[4].in(rest), date)) return std::nullopt;

    ListingEntry e;
    if (type.empty()) {
        e.name = name;
    } else {
        std::string& made = madeNames.emplace_back(name);
        made += '.';
        made += type;
        e.name = made;
    }
    e.size = static_cast<double>(*count) * kBlockSize;
    e.dateText = rest.substr(f.at[3].begin, f.at[4].end - f.at[3].begin);
    e.modifyDate = momentOf(date);
    e.permissions = kColumnsPermissions;
    e.upperAscii = hasUpperAscii(e.name);
    return e;
}

}  // namespace kw::ftp
