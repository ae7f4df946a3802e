// Old-style property lists: dictionaries, arrays, strings and data, as text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kw {

class PLValue;

// A dictionary that keeps its keys in insertion order, so that written files read in the
// order their writer chose.
class PLDict {
public:
    using Entry = std::pair<std::string, PLValue>;

    const PLValue* find(std::string_view key) const;
    PLValue* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Replaces the value of an existing key in place, else appends.
    void set(std::string key, PLValue value);
    bool remove(std::string_view key);
    // The value as text: the string itself, or empty for a missing key or another kind.
    std::string string(std::string_view key) const;
    const PLDict* dict(std::string_view key) const;

    size_t size() const;
    bool empty() const;
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    bool operator==(const PLDict& other) const;

private:
    std::vector<Entry> entries_;
};

using PLArray = std::vector<PLValue>;
using PLData = std::vector<uint8_t>;

class PLValue {
public:
    enum class Kind { String, Data, Array, Dict };

    PLValue() : v_(std::string()) {}
    PLValue(std::string s) : v_(std::move(s)) {}
    PLValue(const char* s) : v_(std::string(s)) {}
    PLValue(PLData d) : v_(std::move(d)) {}
    PLValue(PLArray a) : v_(std::make_shared<PLArray>(std::move(a))) {}
    PLValue(PLDict d) : v_(std::make_shared<PLDict>(std::move(d))) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isString() const { return kind() == Kind::String; }
    bool isData() const { return kind() == Kind::Data; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDict() const { return kind() == Kind::Dict; }

    const std::string& str() const;
    const PLData& data() const;
    const PLArray& array() const;
    const PLDict& dict() const;
    PLArray& array();
    PLDict& dict();

    bool operator==(const PLValue& other) const;

private:
    // Containers are shared between copies and copied on the first change (copy-on-write),
    // so that handing dictionaries around stays cheap.
    std::variant<std::string, PLData, std::shared_ptr<PLArray>, std::shared_ptr<PLDict>> v_;
    void detach();
};

// Defined here, where PLValue is complete.
inline size_t PLDict::size() const { return entries_.size(); }
inline bool PLDict::empty() const { return entries_.empty(); }

struct PLParseError {
    int line = 0;    // 1-based
    int column = 0;  // 1-based, in bytes
    std::string message;
    std::string text() const;  // "line L, column C: message"
};

struct PLParseResult {
    std::optional<PLValue> value;
    PLParseError error;
    bool ok() const { return value.has_value(); }
};

// Parses a whole text holding one value. A text whose top level is a run of
// "key = value;" pairs without braces is read as a dictionary, as the format allows.
PLParseResult parsePropertyList(std::string_view text);
// Writes a value so that parsing the text gives the same value back.
std::string writePropertyList(const PLValue& value);

// Files: a missing or unreadable file, or malformed text, answers nothing; the reason goes
// to *error when given.
std::optional<PLValue> readPropertyListFile(const std::string& path, std::string* error = nullptr);
// Writes atomically (a temporary file in the same directory, then renamed over the target).
bool writePropertyListFile(const std::string& path, const PLValue& value, std::string* error = nullptr);

}  // namespace kw
