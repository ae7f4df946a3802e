/*
 * Checks and prepares connection settings: limits, ports and proxy exceptions are parsed from user
 * input, new connections get their starting dictionary, and stored ones are written or removed.
 * The functions share no state of their own; defaults, command templates and the keyring are
 * reached through other modules. The two that change stored files answer an empty string for
 * success and a reason otherwise.
 */
#include "prefs/KWConnPrefs.h"

#include "model/KWEncodings.h"
#include "platform/FileManager.h"
#include "platform/Keyring.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "shell/KWRexecFileSystemRep.h"
#include "util/CollectionAdditions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kwprefs {

ConnectionLimits clampedLimits(long long maxConnections, long long maxPersistentConnections) {
    ConnectionLimits limits;
    limits.maxConnections = static_cast<int>(std::clamp<long long>(maxConnections, 1, kMaxConnectionLimit));
    // Bounded by the maximum as already clamped, so persistent connections cannot outnumber it:
    // asking for 0 and 5 gives 1 and 1. Clamping happens in long long, before the casts to int
    // could cut a large value.
    limits.maxPersistentConnections =
        static_cast<int>(std::clamp<long long>(maxPersistentConnections, 0, limits.maxConnections));
    return limits;
}

std::optional<uint16_t> portNumber(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // More digits than a port has would overflow before the range check.
    if (text.empty() || text.size() > 5) return std::nullopt;
    // integerValue would accept a sign and ignore trailing text, reading "80x" as 80, so
    // everything but digits is refused first. Length counts leading zeros: "00080" is port 80, but
    // "000080" is refused.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    long long value = kw::integerValue(text);
    if (value < 1 || value > kHighestPort) return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::string invalidPortMessage(const std::string& what) {
    return "invalid " + what + " port: this value must be between 1 and " + std::to_string(kHighestPort);
}

bool isShellProtocol(const std::string& protocol) { return protocol == "UNIX" || protocol == "SSH"; }

kw::PLDict newPrefDict(const std::string& protocol) {
    kw::UserDefaults& defaults = kw::UserDefaults::standard();
    kw::PLDict d;
    d.set("LoadHomeOnly", "NO");
    d.set("AutoOpen", "NO");
    // The current defaults are copied in as text, so changing a default later does not alter this
    // dictionary. A key without a string value is stored as empty text.
    for (const char* key : {"KWMaxConnections", "KWMaxPersistentConnections", "KWPersistentConnTimeout", "InvalidationTime"})
        d.set(key, defaults.stringForKey(key));
    // New connections read names as UTF-8.
    d.set("KWCharacterEncoding", std::to_string(KWEncodingUTF8));
    if (!isShellProtocol(protocol)) return d;
    const kw::PLDict* templates = KWRexecFileSystemRep::loadCommandTemplates();
    const kw::PLDict* shellDefaults = templates ? templates->dict("DEFAULT") : nullptr;
    // Without templates, or without a DEFAULT entry in them, a shell connection starts from the
    // general settings alone.
    if (!shellDefaults) return d;
    // Worked on as a copy, since Commands is taken out for the new connection while the loaded
    // templates must keep it.
    kw::PLDict overlay = *shellDefaults;
    overlay.remove("Commands");
    return kw::mergeDataFromDict(d, overlay);
}

std::string writeStoredConnection(const std::string& path, const kw::PLDict& dict) {
    std::string reason;
    // A file that exists but cannot be parsed blocks the write, so whatever it still holds is not
    // overwritten. A missing file is simply created.
    if (kw::pathExists(path) && !kw::readPropertyListFile(path, &reason))
        return path + " cannot be read (" + reason + "); it is kept as it is";
    std::string error;
    if (!kw::writePropertyListFile(path, kw::PLValue(dict), &error)) return error;
    return {};
}

std::string removeStoredConnection(const std::string& path, const std::string& keyringKey) {
    // A file already gone counts as removed, so the password is still cleared. Any other failure
    // returns here, leaving the connection and its password both in place.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::strerror(errno);
    // A password is no use without its connection, whatever the document said of saving it.
    std::string error;
    // A keyring failure is only logged: the connection itself is gone by now, so the removal still
    // counts as a success.
    if (!keyringKey.empty() && !kw::deletePassword(keyringKey, &error))
        kw::logFailure("KWConnPrefManager", "removePreferences:", "Cannot remove the saved password " + keyringKey + ": " + error);
    return {};
}

std::vector<std::string> noSocksDomains(std::string_view text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of(" \t\r\n,", start);
        if (end == std::string_view::npos) end = text.size();
        // Neighbouring separators produce empty pieces, which are skipped: "lan, dev" is cut at
        // the comma and again at the blank, and gives just "lan" and "dev".
        if (end > start) names.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

}  // namespace kwprefs
