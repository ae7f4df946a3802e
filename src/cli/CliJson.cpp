#include "cli/CliJson.h"

#include "cli/TerminalText.h"
#include "model/KWEncodings.h"
#include "model/KWFileSystemRep.h"
#include "util/StringAdditions.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace kwcli {

namespace {

// Below it every whole number has its double.
constexpr double kExactDoubleInteger = 9007199254740992.0;

// Printable ASCII but the quote and the backslash: it stands in a JSON string as it is.
bool plainJsonByte(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

void appendJsonString(std::string& out, const std::string& s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        // Runs of plain bytes, most names whole, go out in one append.
        size_t run = i;
        while (run < s.size() && plainJsonByte(static_cast<unsigned char>(s[run]))) ++run;
        if (run > i) {
            out.append(s, i, run - i);
            i = run;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = kw::utf8SequenceLength(s, i);
        char buf[8];
        if (auto byte = kw::escapedByteAt(s, i)) {
            std::snprintf(buf, sizeof buf, "\\udc%02x", *byte);
            out += buf;
            i += kw::kEscapedByteLength;
            continue;
        }
        if (n == 0) {
            std::snprintf(buf, sizeof buf, "\\udc%02x", c);
            out += buf;
            ++i;
            continue;
        }
        if (isC1Control(s, i)) {
            // A C1 control: some terminals act on it as on an escape sequence.
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(s[i + 1]));
            out += buf;
            i += 2;
            continue;
        }
        if (n > 1) {
            out.append(s, i, n);
            i += n;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
        ++i;
    }
    out += '"';
}

// Exactly `width` decimal digits of `value`, zeros in front.
void appendDigits(std::string& out, long long value, int width) {
    char digits[24];
    for (int k = width - 1; k >= 0; --k) {
        digits[k] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<size_t>(width));
}

void appendNumber(std::string& out, long long value) {
    char text[24];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

void appendJsonDate(std::string& out, const KWDate& date) {
    if (!date) {
        out += "null";
        return;
    }
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(date->time_since_epoch()).count();
    long long secs = ns / 1000000000, frac = ns % 1000000000;
    if (frac < 0) {
        frac += 1000000000;
        --secs;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    const long long year = tm.tm_year + 1900LL;
    if (year < 0 || year > 9999) {
        // Outside four digits: as printf writes it.
        char buf[64];
        std::snprintf(buf, sizeof buf, "\"%04lld-%02d-%02dT%02d:%02d:%02d.%09lldZ\"", year, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
        out += buf;
        return;
    }
    out += '"';
    appendDigits(out, year, 4);
    out += '-';
    appendDigits(out, tm.tm_mon + 1, 2);
    out += '-';
    appendDigits(out, tm.tm_mday, 2);
    out += 'T';
    appendDigits(out, tm.tm_hour, 2);
    out += ':';
    appendDigits(out, tm.tm_min, 2);
    out += ':';
    appendDigits(out, tm.tm_sec, 2);
    out += '.';
    appendDigits(out, frac, 9);
    out += "Z\"";
}

}  // namespace

std::string jsonString(const std::string& s) {
    std::string out;
    appendJsonString(out, s);
    return out;
}

std::string jsonDate(const KWDate& date) {
    std::string out;
    appendJsonDate(out, date);
    return out;
}

namespace {

// A name, link text, owner or group, its bytes that do not decode kept as \udcXX.
void appendJsonBytes(std::string& out, const KWFileRep& rep, const std::string& bytes) {
    KWFileSystemRep* doc = rep.fsRep();
    const unsigned encoding = doc ? doc->characterEncoding() : KWEncodingUTF8;
    // ASCII reads alike in the encodings that keep it: no decoding, no copy.
    if (!kw::hasUpperAscii(bytes) && (encoding == KWEncodingUTF8 || kwEncodingIsASCIITransparent(encoding)))
        appendJsonString(out, bytes);
    else
        appendJsonString(out, doc ? doc->escapedStringFor(bytes) : kwEscapedString(bytes, KWEncodingUTF8));
}

// The rep's own type code; a symbolic link's tells what it points to (4 a directory, 111
// anything else, -1 nothing or not known), whatever the protocol made of it.
int jsonType(const KWFileRep& rep) {
    if (rep.linkTo().empty()) return rep.fileType();
    const int target = rep.linkTargetType();
    if (target == 0) return KWTypeUnknownLink;
    return target >= KWTypeDirectory && target <= 99 ? KWTypeLinkToDirectory : KWTypeLinkToFile;
}

}  // namespace

void appendJsonEntry(std::string& out, const KWFileRep& rep) {
    const bool link = !rep.linkTo().empty();
    out += "{\"name\":";
    appendJsonBytes(out, rep, rep.filename());
    out += ",\"type\":";
    appendNumber(out, jsonType(rep));
    out += ",\"size\":";
    // A directory's own size is its file system's bookkeeping: du tells what a tree holds.
    const double bytes = rep.isDirectory() && !link ? -1 : rep.fSize();
    if (bytes < 0) {
        out += "-1";
    } else if (!std::signbit(bytes) && bytes < kExactDoubleInteger && bytes == std::floor(bytes)) {
        appendNumber(out, static_cast<long long>(bytes));
    } else {
        char size[400];
        std::snprintf(size, sizeof size, "%.0f", bytes);
        out += size;
    }
    out += ",\"perms\":\"";
    const int perms = rep.permissions() & 07777;
    for (int shift = 9; shift >= 0; shift -= 3) out += static_cast<char>('0' + ((perms >> shift) & 7));
    out += "\",\"owner\":";
    appendJsonBytes(out, rep, rep.fileOwner());
    out += ",\"group\":";
    appendJsonBytes(out, rep, rep.fileGroup());
    out += ",\"mtime\":";
    appendJsonDate(out, rep.modifyDate());
    out += ",\"link\":";
    if (link)
        appendJsonBytes(out, rep, rep.linkTo());
    else
        out += "null";
    out += ",\"target_type\":";
    if (link && rep.linkTargetType() != 0)
        appendNumber(out, rep.linkTargetType());
    else
        out += "null";
    out += '}';
}

std::string jsonEntry(const KWFileRep& rep) {
    std::string out;
    appendJsonEntry(out, rep);
    return out;
}

}  // namespace kwcli
