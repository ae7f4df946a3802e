/*
 * Cuts a listing line into fields by offset and turns field texts into numbers, months, moments
 * and file types. readUnixDate joins most of these steps: it tries the date layouts on two or
 * three fields, fills a CivilDate, and passes it to momentOf or, when the line gives no year, to
 * recentMoment. Text readers check form, while momentOf decides whether the day and time exist.
 * Nothing is kept between calls; the reference time comes in as an LsClock.
 */
#include "ftp/FtpListingFields.h"

#include <algorithm>
#include <chrono>

namespace kw::ftp {

using std::string_view;

// The limit is tested before each multiplication, so n cannot overflow on a long run. With limit
// 100, "100" passes (10 > 100 / 10 is false) and "101" is refused (10 > 99 / 10, which is 9). An
// empty text gives 0, so callers check for digits first.
std::optional<long long> digitsValue(string_view digits, long long limit) {
    long long n = 0;
    for (char c : digits) {
        const int d = c - '0';
        if (n > (limit - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

Fields splitFields(string_view line, bool lineEndsSeparate, size_t most) {
    auto separates = [lineEndsSeparate](char c) {
        return c == ' ' || c == '\t' || (lineEndsSeparate && (c == '\r' || c == '\n'));
    };
    Fields f;
    const char* p = line.data();
    const char* const end = p + line.size();
    // Keeps the writes inside the fixed array whatever the caller asks for. Entries from count on
    // stay unset, so count must be checked before one is read.
    most = std::min(most, kMaxFields);
    while (f.count < most) {
        while (p < end && separates(*p)) ++p;
        // Trailing blanks end the loop here and never make an empty field.
        if (p == end) break;
        const char* const begin = p;
        while (p < end && !separates(*p)) ++p;
        f.at[f.count++] = Field{static_cast<size_t>(begin - line.data()), static_cast<size_t>(p - line.data())};
    }
    return f;
}

int monthOfName(string_view text) {
    static constexpr string_view english[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    static constexpr string_view russian[] = {"янв", "фев", "мар", "апр", "май", "июн",
                                              "июл", "авг", "сен", "окт", "ноя", "дек"};
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    if (text.size() == 3) {
        char lower[3];
        for (size_t k = 0; k < 3; ++k) {
            char c = text[k];
            lower[k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        const string_view folded(lower, 3);
        for (int m = 0; m < 12; ++m)
            if (folded == english[m]) return m + 1;
    }
    // Compared byte for byte with no case folding, so only the lower-case spelling matches.
    for (int m = 0; m < 12; ++m)
        if (text == russian[m]) return m + 1;
    return 0;
}

int fullYear(int twoDigitYear) { return twoDigitYear + (twoDigitYear >= 70 ? 1900 : 2000); }

KWDate momentOf(const CivilDate& d) {
    using namespace std::chrono;
    // 24:00:00 passes because adding 24 hours to the day gives the next midnight; 24:00:01 is
    // refused.
    const bool midnightAfter = d.hour == 24 && d.minute == 0 && d.second == 0;
    if (d.year < 1000 || d.year > 9999 || (d.hour > 23 && !midnightAfter) || d.minute > 59 || d.second > 59)
        return std::nullopt;
    const year_month_day ymd{year{d.year}, month{static_cast<unsigned>(d.month)}, day{static_cast<unsigned>(d.day)}};
    // Refuses month 0 or 13 and days such as 31 April.
    if (!ymd.ok()) return std::nullopt;
    // Stays in whole seconds until the range is checked, since a far year would overflow the
    // clock's finer unit.
    const sys_seconds s = sys_days{ymd} + hours{d.hour} + minutes{d.minute} + seconds{d.second};
    // Time points in nanoseconds span the years 1678 to 2262.
    if (s <= time_point_cast<seconds>(system_clock::time_point::min()) ||
        s >= time_point_cast<seconds>(system_clock::time_point::max()))
        return std::nullopt;
    return time_point_cast<system_clock::duration>(s);
}

// With a clock at 10 March 2005, "Dec 24" falls later in 2005 and so becomes 2004. Only these two
// years are tried; the result is empty when neither fits.
KWDate recentMoment(CivilDate date, const LsClock& clock) {
    date.year = clock.year;
    KWDate moment = momentOf(date);
    if (moment && *moment <= clock.moment) return moment;
    // Also the way to a 29 February the reference year does not have.
    date.year = clock.year - 1;
    return momentOf(date);
}

// Checks the form only: "25:99" is accepted here and gets no moment from momentOf. On false, hour
// and minute may already be overwritten.
bool readTime(string_view text, CivilDate& date) {
    const size_t colon = text.size() > 1 && text[1] == ':' ? 1 : text.size() > 2 && text[2] == ':' ? 2 : 0;
    if (colon == 0) return false;
    const string_view hours = text.substr(0, colon);
    const string_view rest = text.substr(colon + 1);
    if (!allDigits(hours) || rest.size() < 2 || !isDigit(rest[0]) || !isDigit(rest[1])) return false;
    date.hour = smallValue(hours);
    date.minute = (rest[0] - '0') * 10 + (rest[1] - '0');
    date.second = 0;
    if (rest.size() == 2) return true;
    if (rest.size() != 5 || rest[2] != ':' || !isDigit(rest[3]) || !isDigit(rest[4])) return false;
    date.second = (rest[3] - '0') * 10 + (rest[4] - '0');
    return true;
}

namespace {

// A day of the month, 1 to 31, in one or two digits.
int dayOf(string_view text) {
    if (text.size() > 2 || !allDigits(text)) return 0;
    const int day = text.size() == 1 ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
    return day >= 1 && day <= 31 ? day : 0;
}

// Digits followed by one of the given marks, as East Asian locales write months and days.
int numberWithMark(string_view text, std::initializer_list<string_view> marks) {
    for (string_view mark : marks) {
        if (text.size() > mark.size() && text.substr(text.size() - mark.size()) == mark)
            return dayOf(text.substr(0, text.size() - mark.size()));
    }
    return 0;
}

// A year of four digits.
int yearOf(string_view text) {
    if (text.size() != 4 || !allDigits(text)) return 0;
    return smallValue(text);
}

// "2005-06-07"
bool readIsoDay(string_view text, CivilDate& date) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    const string_view y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
    if (!allDigits(y) || !allDigits(m) || !allDigits(d)) return false;
    date.year = smallValue(y);
    date.month = smallValue(m);
    date.day = smallValue(d);
    return date.month >= 1 && date.month <= 12;
}

}  // namespace

// An impossible day such as "Feb 31 2005" still returns a result, with an empty date but a valid
// nameStart. When the date ends the line, nameStart lies past its end, so callers compare it with
// the line's size.
std::optional<UnixDate> readUnixDate(string_view line, const Fields& fields, size_t first, const LsClock& clock) {
    if (first + 1 >= fields.count) return std::nullopt;
    const string_view a = fields.at[first].in(line), b = fields.at[first + 1].in(line);
    CivilDate date;
    UnixDate out;

    if (readIsoDay(a, date)) {
        if (!readTime(b, date)) return std::nullopt;
        out.date = momentOf(date);
        out.lastField = first + 1;
        // Skips a single blank, so further blanks count as part of the name.
        out.nameStart = fields.at[first + 1].end + 1;
        return out;
    }

    if (first + 2 >= fields.count) return std::nullopt;
    if (int m = monthOfName(a); m && dayOf(b)) {
        date.month = m;
        date.day = dayOf(b);
    } else if (int m2 = monthOfName(b); m2 && dayOf(a)) {
        date.month = m2;
        // Two plain numbers are read month first: "3 4" is 4 March, and "18 4" is no date.
        date.day = dayOf(a);
    } else if (int d = dayOf(a); d && d <= 12 && dayOf(b)) {
        date.month = d;
        date.day = dayOf(b);
    } else if (int cm = numberWithMark(a, {"月", "월"}); cm && cm <= 12 && numberWithMark(b, {"日", "일"})) {
        date.month = cm;
        date.day = numberWithMark(b, {"日", "일"});
    } else {
        return std::nullopt;
    }

    const Field& last = fields.at[first + 2];
    const string_view c = last.in(line);
    out.lastField = first + 2;
    out.nameStart = last.end + 1;
    // A text without a colon fails before anything is written, so a date with a year keeps hour 0
    // and means midnight.
    if (readTime(c, date)) {
        out.date = recentMoment(date, clock);
    } else if (int y = yearOf(c)) {
        date.year = y;
        out.date = momentOf(date);
        // A year printed left-aligned ("Feb 18 2005  name") pads the column with a blank.
        const bool leftAligned = last.begin == fields.at[first + 1].end + 1;
        // In "Feb 18 2005  name" the year ends at 11, nameStart is 12 and holds the padding blank,
        // so the name starts at 13.
        if (leftAligned && out.nameStart < line.size() && line[out.nameStart] == ' ') ++out.nameStart;
    } else {
        return std::nullopt;
    }
    return out;
}

int fileTypeOfPermissions(char typeCharacter, int permissions) {
    switch (typeCharacter) {
    case 'b':
    case 'c': return KWTypeDevice;
    case 'd':
    case 'D': return KWTypeDirectory;
    case 'l': return KWTypeUnknownLink;
    case 'p': return KWTypeUnknownSpecial;
    case 's': return KWTypeSocket;
    // One execute bit for user, group or others is enough: 0755 is an executable, 0644 a plain
    // file.
    default: return (permissions & 0111) ? KWTypeExecutable : KWTypeFile;
    }
}

}  // namespace kw::ftp
