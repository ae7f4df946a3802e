// The pieces the listing families share: blank-separated fields, numbers, month names,
// calendar dates and the UNIX-like date column with the name after it.
#pragma once

#include "model/KWFileRep.h"
#include "shell/LsListing.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace kw::ftp {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Not empty, digits only.
inline bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!isDigit(c)) return false;
    return true;
}
// The value of at most nine digits the caller has checked.
inline int smallValue(std::string_view digits) {
    int n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    return n;
}
// The first `c` in a field (a short text: no library call), or npos.
inline size_t indexOf(std::string_view text, char c, size_t from = 0) {
    for (size_t i = from; i < text.size(); ++i)
        if (text[i] == c) return i;
    return std::string_view::npos;
}
// The value of a run of digits the caller has checked; nothing above `limit`.
std::optional<long long> digitsValue(std::string_view digits, long long limit);

// Fields of a line: runs of characters other than blanks and tabs (and, for VMS entries that
// go on over a second line, carriage returns and newlines).
struct Field {
    size_t begin, end;  // in the line
    std::string_view in(std::string_view line) const { return line.substr(begin, end - begin); }
};
constexpr size_t kMaxFields = 24;
struct Fields {
    Field at[kMaxFields];
    size_t count = 0;
};
// At most `most` fields are split off; the rest of the line is left alone.
Fields splitFields(std::string_view line, bool lineEndsSeparate = false, size_t most = kMaxFields);

// 1 to 12 for an English month abbreviation in any case ("Mar", "oct", "JUL"), or a Russian
// one ("май", "окт."); 0 otherwise.
int monthOfName(std::string_view text);
// Years written with two digits: 70 to 99 are 19xx, the others 20xx.
int fullYear(int twoDigitYear);

struct CivilDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// The moment (UTC) of a calendar date, or none when there is no such day or time. 24:00 is
// the next day's midnight.
KWDate momentOf(const CivilDate& date);
// A date written without its year: the latest year that does not put it after the clock's
// moment.
KWDate recentMoment(CivilDate date, const LsClock& clock);
// "10:30", "9:05", "10:30:15" into hour, minute and second; false when the text is no time.
bool readTime(std::string_view text, CivilDate& date);

// The date column of a UNIX-like line starting at field `first`: month and day in either
// order (an English, Russian, numeric or "8月 17日" month), then a time or a year; or an ISO
// date and a time.
struct UnixDate {
    KWDate date;
    size_t lastField = 0;  // the field the date ends with
    size_t nameStart = 0;  // where the name begins in the line
};
std::optional<UnixDate> readUnixDate(std::string_view line, const Fields& fields, size_t first, const LsClock& clock);

// The type an ls permission text gives: its first character, and the execute bits of a file.
int fileTypeOfPermissions(char typeCharacter, int permissions);

}  // namespace kw::ftp
