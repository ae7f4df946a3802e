#include "cli/CliJson.h"

#include "cli/TerminalText.h"
#include "model/KWFileSystemRep.h"
#include "util/StringAdditions.h"

#include <cstdio>
#include <ctime>

namespace kwcli {

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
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
            if (c < 0x20 || c == 0x7F) {
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return out + "\"";
}

std::string jsonDate(const KWDate& date) {
    if (!date) return "null";
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(date->time_since_epoch()).count();
    long long secs = ns / 1000000000, frac = ns % 1000000000;
    if (frac < 0) {
        frac += 1000000000;
        --secs;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ\"", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
    return buf;
}

namespace {

// A name, link text, owner or group, its bytes that do not decode kept as \udcXX.
std::string jsonBytes(const KWFileRep& rep, const std::string& bytes) {
    KWFileSystemRep* doc = rep.fsRep();
    return jsonString(doc ? doc->escapedStringFor(bytes) : kwEscapedString(bytes, KWEncodingUTF8));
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

std::string jsonEntry(const KWFileRep& rep) {
    const bool link = !rep.linkTo().empty();
    char perms[16];
    std::snprintf(perms, sizeof perms, "%04o", rep.permissions() & 07777);
    // A directory's own size is its file system's bookkeeping: du tells what a tree holds.
    const double bytes = rep.isDirectory() && !link ? -1 : rep.fSize();
    char size[32];
    std::snprintf(size, sizeof size, "%.0f", bytes < 0 ? -1.0 : bytes);
    const std::string target = link && rep.linkTargetType() != 0 ? std::to_string(rep.linkTargetType()) : "null";
    return "{\"name\":" + jsonBytes(rep, rep.filename()) + ",\"type\":" + std::to_string(jsonType(rep)) + ",\"size\":" +
           size + ",\"perms\":\"" + perms + "\",\"owner\":" + jsonBytes(rep, rep.fileOwner()) + ",\"group\":" +
           jsonBytes(rep, rep.fileGroup()) + ",\"mtime\":" + jsonDate(rep.modifyDate()) +
           ",\"link\":" + (link ? jsonBytes(rep, rep.linkTo()) : std::string("null")) + ",\"target_type\":" + target + "}";
}

}  // namespace kwcli
