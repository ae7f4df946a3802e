/*
 * Cuts a connection document's shell settings down to values that match the program's defaults or
 * pass a check of their form. acceptedShellSettings copies the document into a Judge, which checks
 * one key at a time on the copy, removes or shortens what fails and adds a line to the caller's
 * `dropped` list. The checks rest on isPlainAbsolutePath and on name tables; search paths are
 * split, filtered and joined again. Keys without a check pass through unchanged, and a removed key
 * is simply absent from the result. shellSettingKeys names the judged keys and must stay in step
 * with the checks.
 */
#include "shell/ShellSettings.h"

#include "util/PathAdditions.h"
#include "util/StringAdditions.h"

#include <algorithm>
#include <optional>

namespace kw {

namespace {

// The tools whose paths a document may give, by the name the path must end in.
struct ToolKey {
    const char* key;
    const char* tool;
};
constexpr ToolKey kToolKeys[] = {{"LSPath", "ls"},       {"UUEncodePath", "uuencode"}, {"UUDecodePath", "uudecode"},
                                 {"CPPath", "cp"},       {"CHGRPPath", "chgrp"},       {"CHMODPath", "chmod"}};

// Bourne-compatible shells by name; the search still tests whichever is chosen.
constexpr const char* kKnownShells[] = {"sh", "ash", "dash", "bash", "ksh", "ksh93", "mksh", "lksh", "pdksh",
                                        "zsh", "jsh", "yash", "posh"};

// The login shell, as the session knows it.
constexpr std::string_view kLoginShell = "$SHELL";

// Letters of cp flags that copy in place: preserve, recursive.
constexpr std::string_view kCopyFlagLetters = "pRr";

// Blanks, quotes, `$`, `;`, `*` and bytes outside ASCII fail. The colon fails too, so a directory
// that passes cannot split in two when joined with `:`.
bool isPlainPathCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._+-@,~/").find(c) != std::string_view::npos;
}

// A value as the log shows it: control characters escaped, so that a document cannot write
// lines of its own into the log.
std::string quoted(const PLValue& value) {
    if (!value.isString()) return value.isArray() ? "a list" : value.isDict() ? "a dictionary" : "data";
    std::string out = "\"";
    // Read as unsigned: as a signed char, UTF-8 bytes from 0x80 up would be negative and count as
    // control characters.
    for (unsigned char c : value.str()) {
        if (c < 0x20 || c == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            // An escape byte 0x1b becomes `\x1b`: the high half 1 picks `1`, the low half 11 picks
            // `b`.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::vector<std::string> stringsOf(const PLValue* value) {
    std::vector<std::string> out;
    if (value && value->isArray())
        for (const PLValue& v : value->array())
            if (v.isString()) out.push_back(v.str());
    return out;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

bool isKnownShellName(std::string_view name) {
    return std::find(std::begin(kKnownShells), std::end(kKnownShells), name) != std::end(kKnownShells);
}

bool isKnownShellPath(std::string_view path) {
    return isPlainAbsolutePath(path) && isKnownShellName(lastPathComponent(path, '/'));
}

bool isToolPath(std::string_view path, std::string_view tool) {
    return isPlainAbsolutePath(path) && lastPathComponent(path, '/') == tool;
}

bool isCopyFlags(std::string_view flags) {
    // Each letter may come once, in any order: `-pR` and `-Rp` pass, `-pp` fails on the repeat,
    // `-` on its length, and five characters are already one too many.
    if (flags.size() < 2 || flags.size() > 1 + kCopyFlagLetters.size() || flags[0] != '-') return false;
    std::string seen;
    for (char c : flags.substr(1)) {
        if (kCopyFlagLetters.find(c) == std::string_view::npos || seen.find(c) != std::string::npos) return false;
        seen += c;
    }
    return true;
}

// A program a list may name: a bare name, or a plain absolute path ending in it.
std::string programName(const std::string& entry) {
    // Empty input and refused entries both give an empty name, which matches no known shell.
    // `/usr/bin/gzip` gives `gzip`.
    if (entry.empty()) return {};
    if (entry[0] == '/') return isPlainAbsolutePath(entry) ? lastPathComponent(entry, '/') : std::string();
    return isPlainName(entry) && std::all_of(entry.begin(), entry.end(), isPlainPathCharacter) ? entry : std::string();
}

// Holds a working copy of the document; `defaults` and `dropped` are kept by reference and must
// outlive it. Each check does nothing when its key is absent, so keys are never added.
class Judge {
public:
    Judge(const PLDict& document, const PLDict& defaults, std::vector<std::string>& dropped)
        : out_(document), defaults_(defaults), dropped_(dropped) {}

    // Moves the working copy out, so this is the last call on a Judge.
    PLDict result() { return std::move(out_); }

    // A string setting kept when `accept` takes it.
    template <typename Accept>
    void string(const char* key, const char* why, Accept accept) {
        const PLValue* v = out_.find(key);
        if (!v) return;
        // The program's own value passes before `accept` is asked; a check that always answers
        // false therefore means only the default may stand.
        if (v->isString() && (v->str() == defaults_.string(key) || accept(v->str()))) return;
        drop(key, *v, why);
    }

    // A list setting cut to the entries `accept` takes; without any, the program's own.
    template <typename Accept>
    void list(const char* key, const char* why, Accept accept) {
        const PLValue* v = out_.find(key);
        if (!v) return;
        if (!v->isArray()) return drop(key, *v, why);
        PLArray kept;
        std::vector<std::string> refused;
        for (const PLValue& entry : v->array()) {
            if (entry.isString() && accept(entry.str()))
                kept.push_back(entry);
            else
                refused.push_back(quoted(entry));
        }
        cut(key, std::move(kept), refused, why);
    }

    // A list of (compressor, uncompressor) pairs cut to the pairs `accept` takes.
    template <typename Accept>
    void pairs(const char* key, const char* why, Accept accept) {
        const PLValue* v = out_.find(key);
        if (!v) return;
        if (!v->isArray()) return drop(key, *v, why);
        const PLArray& entries = v->array();
        PLArray kept;
        std::vector<std::string> refused;
        // Steps by two, so that a refused pair does not shift the ones after it. With three
        // entries the last has no partner: at i = 2, i + 1 = 3 is past the end and it is refused
        // alone.
        for (size_t i = 0; i < entries.size(); i += 2) {
            bool whole = i + 1 < entries.size() && entries[i].isString() && entries[i + 1].isString();
            if (whole && accept(entries[i].str(), entries[i + 1].str())) {
                kept.push_back(entries[i]);
                kept.push_back(entries[i + 1]);
            } else {
                refused.push_back(quoted(entries[i]) + (i + 1 < entries.size() ? " " + quoted(entries[i + 1]) : ""));
            }
        }
        cut(key, std::move(kept), refused, why);
    }

    // A search path cut to its plain absolute directories.
    void searchPath(const char* key, const std::string& separators) {
        const PLValue* v = out_.find(key);
        if (!v) return;
        if (!v->isString()) return drop(key, *v, "a search path is text");
        std::string cleaned = cleanSearchPath(v->str(), separators);
        // Any difference counts as a cut: `/bin:/usr/bin/` is stored as `/bin:/usr/bin` and
        // reported, though no directory is lost.
        if (cleaned == v->str()) return;
        dropped_.push_back(std::string(key) + " " + quoted(*v) + " cut to \"" + cleaned +
                           "\" (only absolute directories are searched)");
        if (cleaned.empty())
            out_.remove(key);
        else
            out_.set(key, cleaned);
    }

private:
    void cut(const char* key, PLArray kept, const std::vector<std::string>& refused, const char* why) {
        if (refused.empty()) return;
        dropped_.push_back(std::string(key) + ": " + join(refused, ", ") + " left out (" + why + ")");
        if (kept.empty())
            out_.remove(key);
        else
            out_.set(key, std::move(kept));
    }
    static std::string join(const std::vector<std::string>& parts, const std::string& glue) {
        std::string out;
        for (const std::string& p : parts) out += (out.empty() ? "" : glue) + p;
        return out;
    }
    void drop(const char* key, const PLValue& value, const char* why) {
        // Must come before the removal: `value` refers to the entry held in `out_`.
        dropped_.push_back(std::string(key) + " " + quoted(value) + " left out (" + why + ")");
        out_.remove(key);
    }

    PLDict out_;
    const PLDict& defaults_;
    std::vector<std::string>& dropped_;
};

}  // namespace

bool isPlainAbsolutePath(std::string_view path) {
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
    if (!std::all_of(path.begin(), path.end(), isPlainPathCharacter)) return false;
    for (const std::string& component : tokenizeStringWithDelimiters(path, "/"))
        if (!isPlainName(component)) return false;
    // Looked for separately, since an empty component must fail however the tokenizer treats it.
    return path.find("//") == std::string_view::npos;
}

std::vector<std::string> searchPathDirectories(std::string_view path, std::string_view separators) {
    std::vector<std::string> dirs;
    size_t start = 0;
    // `<=` also visits the empty piece after a trailing separator; the last piece sets `end` to
    // the size, so `start` passes it and the loop ends.
    while (start <= path.size()) {
        size_t end = path.find_first_of(separators, start);
        if (end == std::string_view::npos) end = path.size();
        std::string dir(path.substr(start, end - start));
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        // Compared after the trailing slashes are gone: `/bin:/usr/bin/:.:/bin/` with `:` gives
        // `/bin` and `/usr/bin`, the `.` being relative and the last a repeat.
        if ((dir == "/" || isPlainAbsolutePath(dir)) && !contains(dirs, dir)) dirs.push_back(dir);
        start = end + 1;
    }
    return dirs;
}

std::string cleanSearchPath(std::string_view path, std::string_view separators) {
    std::string out;
    for (const std::string& dir : searchPathDirectories(path, separators)) {
        if (!out.empty()) out += separators.empty() ? ':' : separators[0];
        out += dir;
    }
    return out;
}

PLDict acceptedShellSettings(const PLDict& document, const PLDict& defaults, std::vector<std::string>& dropped) {
    Judge judge(document, defaults, dropped);
    for (const ToolKey& t : kToolKeys) {
        std::string tool = t.tool;
        judge.string(t.key, "not a plain absolute path of the tool",
                     [&](const std::string& v) { return v.empty() || isToolPath(v, tool); });
    }
    judge.string("RemoteShell", "not a plain absolute path of a known shell",
                 [](const std::string& v) { return v.empty() || isKnownShellPath(v); });
    // Unlike RemoteShell, an empty text does not pass here, unless it is the program's own value.
    judge.string("DefaultShell", "not a plain absolute path of a known shell", isKnownShellPath);
    // `$SHELL` is taken literally; anything else is reduced to its name first, so `bash` and
    // `/bin/bash` are judged alike.
    judge.list("Shells", "not the name of a known shell", [](const std::string& v) {
        return v == kLoginShell || isKnownShellName(programName(v));
    });
    const std::vector<std::string> lsFlags = stringsOf(defaults.find("LSFlags"));
    // Compared as whole entries: flags the defaults list together are not accepted apart or in
    // another order.
    judge.list("LSFlags", "not among the program's ls flags", [&](const std::string& v) { return contains(lsFlags, v); });
    const std::vector<std::string> dfCommands = stringsOf(defaults.find("DFCommands"));
    judge.list("DFCommands", "not among the program's df flags", [&](const std::string& v) { return contains(dfCommands, v); });
    judge.string("CPFlags", "not a cp flag that copies in place", isCopyFlags);
    judge.string("LinkFlag", "not the program's ls flag for links", [](const std::string& v) { return v.empty(); });
    const std::vector<std::string> compressors = stringsOf(defaults.find("RemoteCompressUtils"));
    judge.pairs("RemoteCompressUtils", "not a compressor pair of the program's", [&](const std::string& c, const std::string& u) {
        // Only the names are compared, and both must come from one default pair. If the defaults
        // hold just `gzip`, `gunzip`, then `/usr/bin/gzip` with `gunzip` passes and the two
        // swapped do not.
        for (size_t i = 0; i + 1 < compressors.size(); i += 2)
            if (programName(c) == compressors[i] && programName(u) == compressors[i + 1]) return true;
        return false;
    });
    // The answers end at the prompt the program's own templates print.
    judge.string("PromptSequence", "the templates print their own prompt", [](const std::string&) { return false; });
    // A search path of the shell is read with the shell's own separator.
    judge.string("PathSeparator", "a search path of the shell is separated by its own character",
                 [](const std::string&) { return false; });
    // Read from the defaults, not the document, as the document's PathSeparator may not differ
    // from them.
    std::string separators = defaults.string("PathSeparator");
    if (separators.empty()) separators = ":";
    judge.searchPath("ShellSearchPath", separators);
    judge.searchPath("DefaultSearchPath", separators);
    return judge.result();
}

// Built once, on first use. A key newly judged above must be added here by hand unless it is in
// kToolKeys.
const std::vector<std::string>& shellSettingKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const ToolKey& t : kToolKeys) k.push_back(t.key);
        for (const char* key : {"RemoteShell", "DefaultShell", "Shells", "LSFlags", "DFCommands", "CPFlags", "LinkFlag",
                                "RemoteCompressUtils", "PromptSequence", "PathSeparator", "ShellSearchPath", "DefaultSearchPath"})
            k.push_back(key);
        return k;
    }();
    return keys;
}

}  // namespace kw
