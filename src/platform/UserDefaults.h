// User defaults: a registration domain of fallbacks and a persistent per-user domain stored
// as a property list. Safe to read from any thread.
#pragma once

#include "platform/PropertyList.h"

#include <mutex>
#include <optional>
#include <string>

namespace kw {

// The stored flag rule: true when the text begins with a, t, y or 1 in either case.
bool flagValue(std::string_view text);
// The integer a text begins with, after leading blanks (0 when there is none).
long long integerValue(std::string_view text);
double floatValue(std::string_view text);

class UserDefaults {
public:
    static UserDefaults& standard();

    // The persistent domain's file; set before first use (the standard one lives in the
    // program's configuration directory).
    void setPersistentPath(const std::string& path);
    std::string persistentPath() const;

    void registerDefaults(const PLDict& values);
    PLDict registrationDomain() const;

    std::optional<PLValue> objectForKey(const std::string& key) const;
    std::string stringForKey(const std::string& key) const;
    long long integerForKey(const std::string& key) const;
    double floatForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    // A property-list array stored as a value or as the text of one.
    PLArray arrayForKey(const std::string& key) const;

    // A value for this run only, above every other domain (command-line options).
    void setVolatileValue(const std::string& key, PLValue value);

    // Changes the in-memory persistent domain; `synchronize` writes it.
    void setObject(const std::string& key, PLValue value);
    void removeObject(const std::string& key);
    // A file that would not read is first renamed "<file>.damaged-<date>", never overwritten.
    bool synchronize(std::string* error = nullptr);

    // Re-reads the persistent domain from its file.
    void reload();

private:
    mutable std::mutex mutex_;
    PLDict registration_;
    PLDict volatile_;
    mutable PLDict persistent_;  // read lazily on first use
    std::string path_;
    mutable bool loaded_ = false;
    mutable bool damaged_ = false;  // the file is there but gave no dictionary
    void loadLocked() const;
    std::string pathLocked() const;
};

// The program's configuration directory: $XDG_CONFIG_HOME/kelpwire, or ~/.config/kelpwire.
std::string configDirectory();

}  // namespace kw
