#include "platform/UserDefaults.h"

#include "platform/Process.h"

#include <cstdlib>
#include <limits>

namespace kw {

bool flagValue(std::string_view text) {
    if (text.empty()) return false;
    switch (text.front()) {
    case 'a': case 'A': case 't': case 'T': case 'y': case 'Y': case '1': return true;
    default: return false;
    }
}

long long integerValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        if (v > (std::numeric_limits<long long>::max() - digit) / 10) {
            v = std::numeric_limits<long long>::max();  // saturate rather than overflow
            break;
        }
        v = v * 10 + digit;
    }
    return negative ? -v : v;
}

double floatValue(std::string_view text) {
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
    loaded_ = true;
    if (auto v = readPropertyListFile(pathLocked()); v && v->isDict()) persistent_ = v->dict();
}

void UserDefaults::reload() {
    std::lock_guard lock(mutex_);
    loaded_ = false;
    persistent_ = PLDict();
    loadLocked();
}

void UserDefaults::registerDefaults(const PLDict& values) {
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : values) registration_.set(k, v);
}

PLDict UserDefaults::registrationDomain() const {
    std::lock_guard lock(mutex_);
    return registration_;
}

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
    loadLocked();
    persistent_.set(key, std::move(value));
}

void UserDefaults::removeObject(const std::string& key) {
    std::lock_guard lock(mutex_);
    loadLocked();
    persistent_.remove(key);
}

bool UserDefaults::synchronize(std::string* error) {
    std::lock_guard lock(mutex_);
    loadLocked();
    std::string path = pathLocked();
    std::string dir = path.substr(0, path.rfind('/'));
    if (!dir.empty() && !makePrivateDirectories(dir, error)) return false;
    return writePropertyListFile(path, PLValue(persistent_), error);
}

std::string configDirectory() {
    std::string base = environment("XDG_CONFIG_HOME");
    if (base.empty() || base.front() != '/') base = homeDirectory() + "/.config";
    return base + "/kelpwire";
}

}  // namespace kw
