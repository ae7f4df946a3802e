#include "shell/LsListing.h"

#include "util/PermissionText.h"
#include "util/StringAdditions.h"

#include <algorithm>
#include <cstring>

namespace kw {

namespace {

using Clock = std::chrono::system_clock;
using std::string_view;

constexpr size_t kPermissionLength = 10;
constexpr size_t kShortDateLength = 12;
// No real size has more digits than a 64-bit count; more would only be a broken line.
constexpr size_t kMaxSizeDigits = 20;
// A 64-bit count of seconds ends in the year 292277026596.
constexpr size_t kMaxYearDigits = 12;
constexpr std::string_view kArrow = " -> ";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

size_t skipBlanks(string_view s, size_t i) {
    while (i < s.size() && s[i] == ' ') ++i;
    return i;
}
size_t skipDigits(string_view s, size_t i) {
    while (i < s.size() && isDigit(s[i])) ++i;
    return i;
}
size_t findBlank(string_view s, size_t i) {
    while (i < s.size() && s[i] != ' ') ++i;
    return i;
}

// Reads a run of decimal digits as a number; the caller has checked that they are digits.
long long numberOf(string_view digits) {
    long long n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    return n;
}

// ---- Dates

// Three characters as one number, letters folded to lower case (no other byte folds onto a
// letter), so that a month name is one comparison.
constexpr unsigned foldedKey(string_view text) {
    auto fold = [](char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) | 0x20u; };
    return fold(text[0]) << 16 | fold(text[1]) << 8 | fold(text[2]);
}

int monthOf(string_view text) {
    static constexpr unsigned names[] = {foldedKey("jan"), foldedKey("feb"), foldedKey("mar"), foldedKey("apr"),
                                         foldedKey("may"), foldedKey("jun"), foldedKey("jul"), foldedKey("aug"),
                                         foldedKey("sep"), foldedKey("oct"), foldedKey("nov"), foldedKey("dec")};
    if (text.size() != 3) return 0;
    const unsigned key = foldedKey(text);
    for (int m = 0; m < 12; ++m)
        if (key == names[m]) return m + 1;
    return 0;
}

struct CivilTime {
    long long year = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    long nanoseconds = 0;
    int zoneMinutes = 0;  // east of UTC
};

// The moment of a calendar date, or none when the date does not exist or lies outside what
// a time point can hold.
KWDate momentOf(const CivilTime& t) {
    using namespace std::chrono;
    if (t.year < 1000 || t.year > 9999 || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
    year_month_day ymd{year{static_cast<int>(t.year)}, month{static_cast<unsigned>(t.month)},
                       day{static_cast<unsigned>(t.day)}};
    if (!ymd.ok()) return std::nullopt;
    sys_seconds s = sys_days{ymd} + hours{t.hour} + minutes{t.minute - t.zoneMinutes} + seconds{t.second};
    // Nanosecond time points span 1678 to 2262; the margin keeps the fraction in range.
    const auto lo = time_point_cast<seconds>(Clock::time_point::min()) + seconds{1};
    const auto hi = time_point_cast<seconds>(Clock::time_point::max()) - seconds{1};
    if (s < lo || s > hi) return std::nullopt;
    return time_point_cast<Clock::duration>(s) + nanoseconds{t.nanoseconds};
}

// The fields of "Mar 14 10:30", "Mar 14  1997", and the left-aligned year of some systems,
// "Mar 14 1997 "; false when the text does not have that shape. Values are not checked here.
bool readShortDate(string_view text, CivilTime& t, bool& hasTime) {
    t.month = monthOf(text.substr(0, 3));
    if (t.month == 0) return false;
    size_t i = skipBlanks(text, 3);
    size_t end = skipDigits(text, i);
    if (i == 3 || end == i || end - i > 2) return false;
    t.day = static_cast<int>(numberOf(text.substr(i, end - i)));
    i = skipBlanks(text, end);
    if (i == end) return false;
    end = skipDigits(text, i);
    if (end == i) return false;
    hasTime = end < text.size() && text[end] == ':';
    if (hasTime) {
        if (end - i > 2) return false;
        t.hour = static_cast<int>(numberOf(text.substr(i, end - i)));
        i = end + 1;
        end = skipDigits(text, i);
        if (end - i != 2) return false;
        t.minute = static_cast<int>(numberOf(text.substr(i, 2)));
    } else {
        if (end - i > kMaxYearDigits) return false;
        t.year = numberOf(text.substr(i, end - i));
    }
    return skipBlanks(text, end) == text.size();
}

KWDate parseShortDate(string_view text, const LsClock& clock) {
    CivilTime t;
    bool hasTime = false;
    if (!readShortDate(text, t, hasTime)) return std::nullopt;
    if (!hasTime) return momentOf(t);

    // Without a year the date is the latest one not after the reference moment. A 29 February
    // that does not exist in the reference year can only be of the year before.
    t.year = clock.year;
    KWDate date = momentOf(t);
    if (date && *date <= clock.moment) return date;
    t.year = clock.year - 1;
    return momentOf(t);
}

// The length of the short date at `i`: twelve characters, or more when a year past 9999 runs
// beyond the column ("Jan  1  10000"); 0 when no blank follows.
size_t shortDateLength(string_view line, size_t i) {
    size_t length = kShortDateLength;
    if (i + length >= line.size()) return 0;
    const string_view text = line.substr(i, length);
    if (monthOf(text.substr(0, 3)) != 0 && text.find(':') == string_view::npos && isDigit(text.back()) &&
        isDigit(line[i + length]))
        length = skipDigits(line, i + length) - i;
    return i + length < line.size() && line[i + length] == ' ' ? length : 0;
}

// GNU long-iso "2005-06-07 21:22" and full-iso "2021-03-04 05:06:07.000000000 +0000" (the
// fraction may be missing). Answers the date's length when the text has one of these shapes
// and a blank follows it; `date` is then set when the values make a real date.
size_t parseIsoDate(string_view s, size_t at, KWDate& date) {
    auto digitsAt = [&](size_t pos, size_t count) {
        if (pos + count > s.size()) return false;
        for (size_t k = 0; k < count; ++k)
            if (!isDigit(s[pos + k])) return false;
        return true;
    };
    auto charAt = [&](size_t pos, char c) { return pos < s.size() && s[pos] == c; };
    auto numberAt = [&](size_t pos, size_t count) { return static_cast<int>(numberOf(s.substr(pos, count))); };

    // GNU prints a year past 9999 with all its digits.
    const size_t yearDigits = skipDigits(s, at) - at;
    if (yearDigits < 4 || yearDigits > kMaxYearDigits) return 0;
    size_t i = at + yearDigits - 4;
    if (!(charAt(i + 4, '-') && digitsAt(i + 5, 2) && charAt(i + 7, '-') && digitsAt(i + 8, 2) &&
          charAt(i + 10, ' ') && digitsAt(i + 11, 2) && charAt(i + 13, ':') && digitsAt(i + 14, 2)))
        return 0;
    CivilTime t;
    t.year = numberOf(s.substr(at, yearDigits));
    t.month = numberAt(i + 5, 2);
    t.day = numberAt(i + 8, 2);
    t.hour = numberAt(i + 11, 2);
    t.minute = numberAt(i + 14, 2);
    i += 16;
    bool zoneValid = true;
    if (charAt(i, ':')) {
        if (!digitsAt(i + 1, 2)) return 0;
        t.second = numberAt(i + 1, 2);
        i += 3;
        if (charAt(i, '.')) {
            size_t end = skipDigits(s, i + 1);
            if (end == i + 1) return 0;
            long scale = 100000000;
            for (size_t k = i + 1; k < end && scale > 0; ++k, scale /= 10) t.nanoseconds += (s[k] - '0') * scale;
            i = end;
        }
        if (!(charAt(i, ' ') && (charAt(i + 1, '+') || charAt(i + 1, '-')) && digitsAt(i + 2, 4))) return 0;
        const int zoneHours = numberAt(i + 2, 2), zoneMinutes = numberAt(i + 4, 2);
        zoneValid = zoneHours <= 23 && zoneMinutes <= 59;
        t.zoneMinutes = (s[i + 1] == '-' ? -1 : 1) * (zoneHours * 60 + zoneMinutes);
        i += 6;
    }
    if (!charAt(i, ' ')) return 0;
    date = zoneValid ? momentOf(t) : std::nullopt;
    return i - at;
}

// Whether a date of one of the forms above, month name and all, begins at `i` with a blank
// after it.
bool isDateAt(string_view line, size_t i) {
    KWDate ignored;
    if (parseIsoDate(line, i, ignored) != 0) return true;
    const size_t length = shortDateLength(line, i);
    CivilTime t;
    bool hasTime = false;
    return length != 0 && readShortDate(line.substr(i, length), t, hasTime);
}

// ---- -F marks

void dropMark(string_view& text, char mark) {
    if (!text.empty() && text.back() == mark) text.remove_suffix(1);
}

void dropAnyMark(string_view& text, string_view marks) {
    if (!text.empty() && marks.find(text.back()) != string_view::npos) text.remove_suffix(1);
}

int fileTypeOf(char typeCharacter, int permissions) {
    switch (typeCharacter) {
    case 'b':
    case 'c': return KWTypeDevice;
    case 'd': return KWTypeDirectory;
    case 'l': return KWTypeUnknownLink;
    case 'p': return KWTypeUnknownSpecial;
    case 's': return KWTypeSocket;
    default: return (permissions & 0111) ? KWTypeExecutable : KWTypeFile;
    }
}

// The type a type character gives when the permissions are not known; an unknown special
// file for a character ls does not write there.
int typeWithoutPermissions(char typeCharacter) {
    constexpr string_view kTypeCharacters = "-dlbcps";
    return kTypeCharacters.find(typeCharacter) != string_view::npos ? fileTypeOf(typeCharacter, 0) : KWTypeUnknownSpecial;
}

// The size field, or for a device its two numbers, starting at `i`; answers the position
// of the blank after it, or 0 when the text is not such a field.
size_t readSizeField(string_view line, size_t i, bool device, LsLine& out) {
    const size_t start = i;
    if (device) {
        if (i < line.size() && line[i] == '-') ++i;
        size_t end = skipDigits(line, i);
        if (end == i || end >= line.size() || (line[end] != ',' && line[end] != ' ')) return 0;
        i = skipBlanks(line, end + 1);
        if (i >= line.size() || !isDigit(line[i])) return 0;
        ++i;
        if (i < line.size() && line[i] == 'x') {
            end = i + 1;
            while (end < line.size() && isHexDigit(line[end])) ++end;
            if (end == i + 1) return 0;
        } else {
            end = skipDigits(line, i);
        }
        if (end >= line.size() || line[end] != ' ') return 0;
        out.deviceNumbers = line.substr(start, end - start);
        out.size = {};
        out.fileSize = 0;
        return end;
    }
    size_t end = skipDigits(line, i);
    if (end == i || end - i > kMaxSizeDigits || end >= line.size() || line[end] != ' ') return 0;
    out.size = line.substr(i, end - i);
    double value = 0;
    for (char c : out.size) value = value * 10 + (c - '0');
    out.fileSize = value;
    return end;
}

// The date field at `i` into `out`; answers where the name begins (after the date and one
// blank), or 0 when no date field is there.
size_t readDateField(string_view line, size_t i, const LsClock& clock, LsLine& out) {
    KWDate date;
    if (size_t isoLength = parseIsoDate(line, i, date)) {
        out.dateText = line.substr(i, isoLength);
        out.modifyDate = date;
        return i + isoLength + 1;
    }
    const size_t length = shortDateLength(line, i);
    if (length == 0) return 0;
    out.dateText = line.substr(i, length);
    out.modifyDate = parseShortDate(out.dateText, clock);
    return i + length + 1;
}

// The name without the -F mark of its type.
string_view withoutMark(string_view name, int fileType, bool classified) {
    if (!classified) return name;
    switch (fileType) {
    case KWTypeDirectory: dropMark(name, '/'); break;
    case KWTypeUnknownSpecial: dropMark(name, '|'); break;
    case KWTypeSocket: dropMark(name, '='); break;
    case KWTypeExecutable: dropMark(name, '*'); break;
    default: break;
    }
    return name;
}

// Splits "name -> target". When the name or the target holds " -> " as well, the split is the
// one whose target is as long as the link (a link's size is its target's length), else one
// whose name the directory knows, else the first.
void splitLink(string_view text, LsLine& out, bool classified, const LsNameTest& isKnownName) {
    auto partsAt = [&](size_t arrow, string_view& name, string_view& target) {
        name = text.substr(0, arrow);
        target = arrow == string_view::npos ? string_view() : text.substr(arrow + kArrow.size());
        if (classified) {
            // BSD marks the link, GNU marks the target with the target's own mark.
            dropMark(name, '@');
            dropAnyMark(target, "/*|=");
        }
    };
    size_t chosen = text.find(kArrow);
    if (chosen != string_view::npos && text.find(kArrow, chosen + 1) != string_view::npos) {
        int best = -1;
        for (size_t arrow = chosen; arrow != string_view::npos; arrow = text.find(kArrow, arrow + 1)) {
            string_view name, target;
            partsAt(arrow, name, target);
            const bool sized = static_cast<double>(target.size()) == out.fileSize ||
                               static_cast<double>(text.size() - arrow - kArrow.size()) == out.fileSize;
            const bool known = isKnownName && isKnownName(name);
            const int score = (sized ? 2 : 0) + (known ? 1 : 0);
            if (score > best) {
                best = score;
                chosen = arrow;
            }
        }
    }
    partsAt(chosen, out.name, out.linkTarget);
}

// GNU's line for an entry it could not stat: "d????????? ? ? ? ?            ? name", each
// column a "?", the date's right-aligned in its width.
std::optional<LsLine> parseUnknownStat(string_view line, bool classified, LsLine& out) {
    constexpr int kUnknownColumns = 5;  // link count, owner, group, size, date
    size_t i = kPermissionLength;
    for (int column = 0; column < kUnknownColumns; ++column) {
        const size_t start = skipBlanks(line, i);
        if (start == i || start >= line.size() || line[start] != '?') return std::nullopt;
        i = start + 1;
    }
    if (i + 1 >= line.size() || line[i] != ' ') return std::nullopt;
    out.statUnknown = true;
    out.fileSize = -1;
    out.fileType = typeWithoutPermissions(line[0]);
    // A link shows no target either: the whole text is its name.
    out.name = withoutMark(line.substr(i + 1), out.fileType, classified);
    if (out.name.empty()) return std::nullopt;
    out.upperAscii = hasUpperAscii(out.name);
    return out;
}

}  // namespace

LsClock LsClock::forNow(Clock::time_point now) {
    using namespace std::chrono;
    LsClock c;
    c.moment = now + hours{24};
    c.year = static_cast<int>(year_month_day{floor<days>(c.moment)}.year());
    return c;
}

LsClock LsClock::fromNow() { return forNow(Clock::now()); }

std::optional<LsLine> parseLsLine(string_view line, int ownerNameLength, const LsClock& clock, bool classified,
                                  const LsNameTest& isKnownName) {
    const size_t n = line.size();
    if (n <= kPermissionLength) return std::nullopt;
    LsLine out;
    out.permissionText = line.substr(0, kPermissionLength);
    const char typeCharacter = line[0];
    out.isDevice = typeCharacter == 'b' || typeCharacter == 'c';
    if (out.permissionText.find_first_not_of('?', 1) == string_view::npos) return parseUnknownStat(line, classified, out);

    // A blank, an ACL "+", an SELinux "." or a macOS "@" ends the permission text; old
    // systems let a wide link count follow it directly.
    size_t i = kPermissionLength;
    const char after = line[i];
    if (after == ' ' || after == '+' || after == '.' || after == '@')
        i = skipBlanks(line, i + 1);
    else if (!isDigit(after))
        return std::nullopt;

    size_t end = skipDigits(line, i);
    if (end == i || end >= n || line[end] != ' ') return std::nullopt;
    out.linkCount = line.substr(i, end - i);
    i = skipBlanks(line, end);

    const size_t ownerStart = i;
    end = findBlank(line, i);
    if (end == i || end >= n) return std::nullopt;
    out.owner = line.substr(i, end - i);
    i = skipBlanks(line, end);
    const size_t groupStart = i;
    end = findBlank(line, i);
    if (end == i || end >= n) return std::nullopt;
    out.group = line.substr(i, end - i);
    i = skipBlanks(line, end);

    const LsLine plain = out;
    size_t fieldEnd = readSizeField(line, i, out.isDevice, out);
    if (fieldEnd == 0 && ownerNameLength > 0) {
        // An owner as wide as its column runs into the group: cut it at the column's width.
        const size_t limit = std::min(n, ownerStart + static_cast<size_t>(ownerNameLength));
        end = ownerStart;
        while (end < limit && line[end] != ' ') ++end;
        if (end < ownerStart + out.owner.size()) {  // only a shorter owner reads differently
            LsLine cut = out;
            cut.owner = line.substr(ownerStart, end - ownerStart);
            i = skipBlanks(line, end);
            end = findBlank(line, i);
            if (end != i && end < n) {
                cut.group = line.substr(i, end - i);
                fieldEnd = readSizeField(line, skipBlanks(line, end), cut.isDevice, cut);
                if (fieldEnd != 0) out = cut;
            }
        }
    }
    size_t nameStart = fieldEnd == 0 ? 0 : readDateField(line, skipBlanks(line, fieldEnd), clock, out);
    if (nameStart == 0) {
        // A group name with blanks ("domain users", from a directory service): the size is the
        // first field after it that a date follows.
        for (i = skipBlanks(line, findBlank(line, groupStart)); i < n && nameStart == 0;
             i = skipBlanks(line, findBlank(line, i))) {
            LsLine wide = plain;
            const size_t sizeEnd = readSizeField(line, i, wide.isDevice, wide);
            if (sizeEnd == 0 || !isDateAt(line, skipBlanks(line, sizeEnd))) continue;
            size_t groupEnd = i;
            while (groupEnd > groupStart && line[groupEnd - 1] == ' ') --groupEnd;
            wide.group = line.substr(groupStart, groupEnd - groupStart);
            nameStart = readDateField(line, skipBlanks(line, sizeEnd), clock, wide);
            if (nameStart != 0) out = wide;
        }
    }
    if (nameStart == 0 || nameStart >= n) return std::nullopt;

    out.permissions = modeFromPermissionText(out.permissionText);
    out.fileType = fileTypeOf(typeCharacter, out.permissions);
    if (out.fileType == KWTypeUnknownLink)
        splitLink(line.substr(nameStart), out, classified, isKnownName);
    else
        out.name = withoutMark(line.substr(nameStart), out.fileType, classified);
    if (out.name.empty()) return std::nullopt;

    out.upperAscii = hasUpperAscii(out.name);
    return out;
}

LsLine unreadableEntry(string_view line) {
    LsLine entry;
    entry.statUnknown = true;
    entry.fileSize = -1;
    entry.fileType = typeWithoutPermissions(line.empty() ? ' ' : line[0]);
    entry.isDevice = entry.fileType == KWTypeDevice;
    return entry;
}

bool isTotalLine(string_view line) {
    if (line.substr(0, 5) != "total") return false;
    size_t i = skipBlanks(line, 5);
    if (i == 5 || i >= line.size() || !isDigit(line[i])) return false;
    for (; i < line.size(); ++i) {
        char c = line[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!isDigit(c) && !letter && c != '.' && c != ',') return false;
    }
    return true;
}

size_t uudecodeInPlace(char* text, size_t length) {
    auto value = [&](size_t pos) { return static_cast<unsigned>(static_cast<unsigned char>(text[pos]) - 32) & 63u; };
    size_t read = 0, written = 0;
    while (read < length) {
        const void* newline = std::memchr(text + read, '\n', length - read);
        const size_t lineEnd = newline ? static_cast<size_t>(static_cast<const char*>(newline) - text) : length;
        if (lineEnd == read) break;  // an empty line ends the data like a zero count
        size_t left = value(read);
        if (left == 0) break;
        // A line shorter than its count gives only the bytes its characters hold. The output
        // never overtakes the input: four characters are read before their three bytes go out.
        for (size_t p = read + 1; left > 0 && p + 1 < lineEnd;) {
            const size_t available = std::min<size_t>(4, lineEnd - p);
            unsigned v[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < available; ++k) v[k] = value(p + k);
            const unsigned char bytes[3] = {static_cast<unsigned char>(v[0] << 2 | v[1] >> 4),
                                            static_cast<unsigned char>(v[1] << 4 | v[2] >> 2),
                                            static_cast<unsigned char>(v[2] << 6 | v[3])};
            const size_t count = std::min(left, available - 1);
            for (size_t k = 0; k < count; ++k) text[written++] = static_cast<char>(bytes[k]);
            left -= count;
            p += available;
        }
        read = lineEnd + 1;
    }
    if (written < length) text[written] = '\0';
    return written;
}

ListingAnswer splitListingAnswer(string_view answer) {
    // "begin " with its blank, so that a shell complaint such as "begin: not found" stays an error.
    constexpr string_view begin = "begin ";
    ListingAnswer result;
    if (answer.substr(0, begin.size()) == begin) {
        result.block = answer;
        result.hasBlock = true;
        return result;
    }
    size_t at = answer.find("\nbegin ");
    if (at == string_view::npos) {
        result.errorText = answer;
        return result;
    }
    result.errorText = answer.substr(0, at);
    result.block = answer.substr(at + 1);
    result.hasBlock = true;
    return result;
}

}  // namespace kw
