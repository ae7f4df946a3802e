/*
 * Answers settings from three layers: values for this run, the user's saved file, and registered
 * fallbacks, the first layer holding a key winning. The file is read by the first access that
 * needs it; changes stay in memory until synchronize writes them. One mutex guards all the layers
 * and flags. It is not recursive, so the methods ending in Locked expect it held, and code holding
 * it must not call the public ones. Typed getters go through objectForKey and convert afterwards.
 */
#include "platform/UserDefaults.h"

#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/Process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

namespace kw {

// The first character alone decides: "YES" and "12" are true, while "NO", "on" and " yes" with its
// leading blank are false.
bool flagValue(std::string_view text) {
    if (text.empty()) return false;
    switch (text.front()) {
    case 'a': case 'A': case 't': case 'T': case 'y': case 'Y': case '1': return true;
    default: return false;
    }
}

// Stops at the first character that is no digit, so " -42x" gives -42.
long long integerValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        // Tested before multiplying, since signed overflow is undefined. Negative text saturates
        // at minus the maximum, one above the type's lowest value, so the negation at the end
        // cannot overflow either.
        if (v > (std::numeric_limits<long long>::max() - digit) / 10) {
            v = std::numeric_limits<long long>::max();  // saturate rather than overflow
            break;
        }
        v = v * 10 + digit;
    }
    return negative ? -v : v;
}

double floatValue(std::string_view text) {
    // strtod needs a terminating zero, which a string_view does not promise.
    std::string s(text);
    return std::strtod(s.c_str(), nullptr);
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults;
    return defaults;
}

void UserDefaults::setPersistentPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    path_ = path;
    loaded_ = false;
}

std::string UserDefaults::persistentPath() const {
    std::lock_guard lock(mutex_);
    return pathLocked();
}

std::string UserDefaults::pathLocked() const {
    return path_.empty() ? configDirectory() + "/UserDefaults.plist" : path_;
}

void UserDefaults::loadLocked() const {
    if (loaded_) return;
    // Marked before the attempt, so a missing or damaged file is tried once and not again at every
    // lookup. A missing file is not damage; it just adds no settings.
    loaded_ = true;
    damaged_ = false;
    std::string path = pathLocked(), error;
    auto v = readPropertyListFile(path, &error);
    if (v && v->isDict()) {
        persistent_ = v->dict();
    } else if (pathExists(path)) {
        // Saving over it would lose every setting it still holds for a person to recover.
        damaged_ = true;
        logPlatform("user defaults unreadable, kept until the next save sets them aside: " +
                    (v ? path + ": not a dictionary" : error));
    }
}

namespace {

constexpr int kMaxAsideNames = 100;

// Moves the file to "<path>.damaged-<date>" (with a number after it when that is taken);
// answers the new name (empty when the file has gone meanwhile), or nothing with the reason
// in *error.
std::optional<std::string> setAside(const std::string& path, std::string* error) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d-%H%M%S", &local);
    std::string base = path + ".damaged-" + date;
    // The plain dated name is tried first, then "-2" up to "-100". Only a name already taken leads
    // to another try; any other error ends the search.
    for (int n = 1; n <= kMaxAsideNames; ++n) {
        std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
        if (renameNoReplace(path, aside)) return aside;
        // An empty name tells synchronize that nothing is left to protect, so it goes on to write.
        if (errno == ENOENT) return std::string();
        if (errno != EEXIST) break;
    }
    if (error) *error = path + ": cannot set the damaged file aside: " + std::strerror(errno);
    return std::nullopt;
}

}  // namespace

void UserDefaults::reload() {
    std::lock_guard lock(mutex_);
    loaded_ = false;
    // Emptied first, so that a missing or damaged file leaves no old values behind. Changes not
    // yet synchronized are lost.
    persistent_ = PLDict();
    loadLocked();
}

void UserDefaults::registerDefaults(const PLDict& values) {
    std::lock_guard lock(mutex_);
    // Adds to earlier registrations; keys absent from `values` keep the fallback they had.
    for (const auto& [k, v] : values) registration_.set(k, v);
}

PLDict UserDefaults::registrationDomain() const {
    std::lock_guard lock(mutex_);
    return registration_;
}

// find() points into a dictionary that only the mutex protects, so the value is handed out as a
// PLValue of its own before the lock is released.
std::optional<PLValue> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    loadLocked();
    if (const PLValue* v = volatile_.find(key)) return *v;
    if (const PLValue* v = persistent_.find(key)) return *v;
    if (const PLValue* v = registration_.find(key)) return *v;
    return std::nullopt;
}

std::string UserDefaults::stringForKey(const std::string& key) const {
    auto v = objectForKey(key);
    // A value that is not a string reads as empty text, so the numeric getters answer 0 and
    // boolForKey false. It still hides any string a lower layer holds under that key.
    return v && v->isString() ? v->str() : std::string();
}

long long UserDefaults::integerForKey(const std::string& key) const { return integerValue(stringForKey(key)); }
double UserDefaults::floatForKey(const std::string& key) const { return floatValue(stringForKey(key)); }
bool UserDefaults::boolForKey(const std::string& key) const { return flagValue(stringForKey(key)); }

PLArray UserDefaults::arrayForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return {};
    if (v->isArray()) return v->array();
    if (v->isString()) {
        auto parsed = parsePropertyList(v->str());
        if (parsed.ok() && parsed.value->isArray()) return parsed.value->array();
    }
    return {};
}

void UserDefaults::setVolatileValue(const std::string& key, PLValue value) {
    std::lock_guard lock(mutex_);
    volatile_.set(key, std::move(value));
}

void UserDefaults::setObject(const std::string& key, PLValue value) {
    std::lock_guard lock(mutex_);
    // Loaded before the change: a later first load would replace the whole dictionary and lose it.
    loadLocked();
    persistent_.set(key, std::move(value));
}

// Touches the saved layer only, so a registered fallback for the key shows through again.
void UserDefaults::removeObject(const std::string& key) {
    std::lock_guard lock(mutex_);
    loadLocked();
    persistent_.remove(key);
}

bool UserDefaults::synchronize(std::string* error) {
    std::lock_guard lock(mutex_);
    // Without this a save before any lookup would write a nearly empty dictionary over the user's
    // file, and damaged_ would not yet be known.
    loadLocked();
    std::string path = pathLocked();
    std::string dir = path.substr(0, path.rfind('/'));
    if (!dir.empty() && !makePrivateDirectories(dir, error)) return false;
    if (damaged_) {
        auto aside = setAside(path, error);
        // damaged_ stays set on failure, so nothing is written and the next save tries to move the
        // file again.
        if (!aside) return false;
        if (!aside->empty()) logPlatform("damaged user defaults kept as " + *aside);
        damaged_ = false;
    }
    return writePropertyListFile(path, PLValue(persistent_), error);
}

std::string configDirectory() {
    std::string base = environment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is treated as unset, as the XDG base directory rules require.
    if (base.empty() || base.front() != '/') base = homeDirectory() + "/.config";
    return base + "/kelpwire";
}

}  // namespace kw
