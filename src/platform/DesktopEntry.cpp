/*
 * Finds the application for a file type and builds the command that opens a file with it. One line
 * reader serves both ".desktop" entries and mimeapps.list files, and keeps values raw so that
 * later steps can still tell escapes apart. The directory lists come from the environment, most
 * important first, and wherever two sources compete the first one wins. Nothing is kept between
 * calls: each lookup walks the directories and reads the files again.
 */
#include "platform/DesktopEntry.h"

#include "platform/ChildProcess.h"
#include "platform/FileManager.h"
#include "platform/Process.h"
#include "util/StringAdditions.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>

namespace kw {

namespace {

// How deep below an applications directory entries are looked for.
constexpr int kMaxEntryDepth = 4;

using Group = std::map<std::string, std::string>;
using IniFile = std::map<std::string, Group>;

// A file that cannot be opened gives an empty result, the same as a file without groups, so
// callers need no separate check for it.
IniFile readIni(const std::string& path) {
    IniFile file;
    std::ifstream in(path);
    std::string line, group;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        if (line[start] == '[') {
            size_t end = line.find(']', start);
            // A header without its closing bracket leaves the group name empty, and the keys below
            // it are skipped until the next good header.
            group = end == std::string::npos ? std::string() : line.substr(start + 1, end - start - 1);
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || group.empty()) continue;
        // Blanks around the equals sign do not count, but blanks at the end of a value do: "Name =
        // Foo " gives the key "Name" and the value "Foo ". If only blanks are found, the search
        // gives npos, and the erase then empties the string.
        std::string key = line.substr(start, eq - start);
        key.erase(key.find_last_not_of(" \t") + 1);
        std::string value = line.substr(eq + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        // The first of a key counts; localised variants (Name[de]) have keys of their own.
        file[group].emplace(key, value);
    }
    return file;
}

// A list value: ";" separated, "\;" a literal semicolon, a trailing ";" ending the list.
std::vector<std::string> listValue(const std::string& raw) {
    // Splitting comes before unescaping, item by item, so that an escaped semicolon is not taken
    // for a separator: "a\;b;c;" gives "a;b" and "c". Empty items are dropped.
    std::vector<std::string> out;
    std::string current;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == ';') {
            current += ';';
            ++i;
        } else if (raw[i] == ';') {
            if (!current.empty()) out.push_back(unescapeDesktopValue(current));
            current.clear();
        } else {
            current += raw[i];
        }
    }
    if (!current.empty()) out.push_back(unescapeDesktopValue(current));
    return out;
}

std::string valueOf(const Group& g, const std::string& key) {
    // A missing key and an empty value look the same to the caller.
    auto it = g.find(key);
    return it == g.end() ? std::string() : unescapeDesktopValue(it->second);
}

bool isDirectory(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a linked directory is walked like a real one.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every entry below an applications directory by id ("sub/a.desktop" is "sub-a.desktop").
void collectEntries(const std::string& dir, const std::string& prefix, int depth, std::map<std::string, std::string>& out) {
    auto names = directoryEntries(dir);
    if (!names) return;
    // Two files can map to one id: "a/b.desktop" and "a-b.desktop" are both "a-b.desktop". Sorting
    // makes the winner independent of the order on disk; here the directory "a" comes first, and
    // emplace keeps its entry.
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
        std::string path = dir + "/" + name;
        if (hasSuffix(name, ".desktop")) {
            out.emplace(prefix + name, path);
        } else if (depth < kMaxEntryDepth && isDirectory(path)) {
            // Depth starts at 0 and stops at kMaxEntryDepth, so entries up to four subdirectories
            // down are found, and a link that leads back up cannot recurse for ever.
            collectEntries(path, prefix + name + "-", depth + 1, out);
        }
    }
}

// The installed entries by id, the first directory's winning.
std::map<std::string, std::string> installedEntries() {
    std::map<std::string, std::string> entries;
    for (const std::string& dir : desktopApplicationDirectories()) {
        std::map<std::string, std::string> here;
        collectEntries(dir, "", 0, here);
        // emplace leaves an id that is already there alone. A user's entry thus hides the system's
        // with the same id, even when the user's is marked hidden, which is how an application can
        // be removed for one user.
        for (auto& [id, path] : here) entries.emplace(id, path);
    }
    return entries;
}

std::vector<std::string> searchPath(const char* variable, const std::string& fallback) {
    std::vector<std::string> out;
    std::string value = environment(variable);
    // The fallback stands in only for an unset or empty variable. Relative directories are
    // dropped, so a variable that holds nothing else gives an empty list.
    for (const std::string& dir : tokenizeStringWithDelimiters(value.empty() ? fallback : value, ":"))
        if (!dir.empty() && dir.front() == '/') out.push_back(dir);
    return out;
}

std::string homeBased(const char* variable, const std::string& underHome) {
    std::string value = environment(variable);
    // Here a relative value is ignored in favour of the directory under home, so there is always
    // one result.
    return !value.empty() && value.front() == '/' ? value : homeDirectory() + "/" + underHome;
}

// The current desktop's names, lower case, for "<desktop>-mimeapps.list".
std::vector<std::string> currentDesktops() {
    std::vector<std::string> out;
    for (const std::string& desktop : tokenizeStringWithDelimiters(environment("XDG_CURRENT_DESKTOP"), ":")) {
        std::string name = lowercaseString(desktop);
        // The name becomes part of a file name, so one with a slash is left out. "One:Two" gives
        // "one" and "two", in that order.
        if (!name.empty() && name.find('/') == std::string::npos) out.push_back(name);
    }
    return out;
}

}  // namespace

std::string unescapeDesktopValue(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        // A backslash at the very end has nothing to escape and is copied. Pairs are consumed from
        // the left, so two backslashes followed by n give one backslash and an n, not a line
        // break.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        char next = raw[++i];
        switch (next) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default:
            // Not a string escape: left for the Exec key's own quoting to read.
            out += '\\';
            out += next;
        }
    }
    return out;
}

std::optional<std::vector<std::string>> splitDesktopExec(const std::string& exec) {
    std::vector<std::string> words;
    std::string current;
    // `inWord` is kept apart from `current` so that an empty pair of quotes still makes a word:
    // app "a b" "" gives three words, the last one empty. Quotes may also open inside a word, so
    // a"b c"d is the single word "ab cd".
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                current += exec[++i];
            } else {
                // A backslash before any other character stays in the word.
                current += c;
            }
        } else if (c == '"') {
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(current);
            current.clear();
            inWord = false;
        } else {
            current += c;
            inWord = true;
        }
    }
    if (quoted) return std::nullopt;
    if (inWord) words.push_back(current);
    return words;
}

// Exec is split into words before the file is filled in, so blanks or quotes in the file's name
// cannot make new arguments: "app --open=%f" with "/tmp/a b" gives "app" and "--open=/tmp/a b".
std::optional<std::vector<std::string>> DesktopEntry::commandForFile(const std::string& file) const {
    auto words = splitDesktopExec(exec);
    if (!words || words->empty()) return std::nullopt;
    std::vector<std::string> argv;
    bool fileGiven = false;
    for (const std::string& word : *words) {
        if (word == "%f" || word == "%F" || word == "%u" || word == "%U") {
            argv.push_back(file);
            fileGiven = true;
            continue;
        }
        // Standing alone, this code becomes two arguments, or none without an icon; inside a
        // longer word only the icon's name is inserted, further down.
        if (word == "%i") {
            if (!icon.empty()) argv.insert(argv.end(), {"--icon", icon});
            continue;
        }
        std::string out;
        bool dropped = false;
        for (size_t i = 0; i < word.size(); ++i) {
            if (word[i] != '%') {
                out += word[i];
                continue;
            }
            // A lone percent sign at the end, like an unknown code below, makes the whole command
            // unreadable instead of passing on a guess.
            if (i + 1 == word.size()) return std::nullopt;
            char code = word[++i];
            switch (code) {
            case '%': out += '%'; break;
            case 'f': case 'F': case 'u': case 'U':
                out += file;
                fileGiven = true;
                break;
            case 'c': out += name; break;
            case 'k': out += path; break;
            case 'i': out += icon; break;
            case 'd': case 'D': case 'n': case 'N': case 'v': case 'm': dropped = true; break;  // deprecated
            default: return std::nullopt;
            }
        }
        // A word goes away only when a deprecated code left it empty: "%m" vanishes, "x%m" becomes
        // "x", and a quoted empty argument is kept.
        if (!out.empty() || !dropped) argv.push_back(out);
    }
    // This happens when Exec held nothing but codes that vanish, such as "%m" alone. It has to
    // come before the file is appended, or the file itself would become the program.
    if (argv.empty()) return std::nullopt;
    if (!fileGiven) argv.push_back(file);
    return argv;
}

// No TryExec counts as installed. Otherwise it may be a path or a bare name to look up on PATH.
bool DesktopEntry::isInstalled() const { return tryExec.empty() || !findExecutable(tryExec).empty(); }

// Hidden entries and those of another type are returned too; leaving them out is up to the caller.
// Missing keys leave empty strings, and a flag is set only by the exact word "true".
std::optional<DesktopEntry> readDesktopEntry(const std::string& path, const std::string& id) {
    IniFile file = readIni(path);
    auto it = file.find("Desktop Entry");
    if (it == file.end()) return std::nullopt;
    const Group& g = it->second;
    DesktopEntry e;
    e.id = id;
    e.path = path;
    e.name = valueOf(g, "Name");
    e.exec = valueOf(g, "Exec");
    e.tryExec = valueOf(g, "TryExec");
    e.icon = valueOf(g, "Icon");
    // The raw value is passed on because listValue unescapes each item itself; going through
    // valueOf would unescape twice.
    if (auto m = g.find("MimeType"); m != g.end()) e.mimeTypes = listValue(m->second);
    if (auto c = g.find("Categories"); c != g.end()) e.categories = listValue(c->second);
    e.terminal = valueOf(g, "Terminal") == "true";
    e.hidden = valueOf(g, "Hidden") == "true";
    e.isApplication = valueOf(g, "Type") == "Application";
    return e;
}

std::vector<std::string> desktopApplicationDirectories() {
    std::vector<std::string> dirs{homeBased("XDG_DATA_HOME", ".local/share") + "/applications"};
    for (const std::string& d : searchPath("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) dirs.push_back(d + "/applications");
    return dirs;
}

std::vector<std::string> mimeAppsListPaths() {
    std::vector<std::string> dirs{homeBased("XDG_CONFIG_HOME", ".config")};
    for (const std::string& d : searchPath("XDG_CONFIG_DIRS", "/etc/xdg")) dirs.push_back(d);
    for (const std::string& d : desktopApplicationDirectories()) dirs.push_back(d);
    std::vector<std::string> paths;
    // Within one directory the desktops' own lists come before the general one. With desktops
    // "one" and "two" that is one-mimeapps.list, two-mimeapps.list, then mimeapps.list, before the
    // next directory is looked at.
    for (const std::string& dir : dirs) {
        for (const std::string& desktop : currentDesktops()) paths.push_back(dir + "/" + desktop + "-mimeapps.list");
        paths.push_back(dir + "/mimeapps.list");
    }
    return paths;
}

std::optional<DesktopEntry> findDesktopEntry(const std::string& id) {
    auto entries = installedEntries();
    auto it = entries.find(id);
    if (it == entries.end()) return std::nullopt;
    auto entry = readDesktopEntry(it->second, id);
    // An entry that may not be used ends the search: no copy with the same id in a less important
    // directory is tried.
    if (!entry || entry->hidden || !entry->isApplication || !entry->isInstalled()) return std::nullopt;
    return entry;
}

// For each type the order is: a default from any list, then the first usable added association,
// then an installed entry that names the type itself. Ancestors are asked only after all three
// fail, so an entry that merely claims text/html beats a default set for text/plain.
std::optional<DesktopEntry> defaultApplicationForType(const std::string& mimeType, const std::vector<std::string>& ancestors) {
    std::vector<IniFile> lists;
    for (const std::string& path : mimeAppsListPaths()) lists.push_back(readIni(path));
    const auto entries = installedEntries();
    std::map<std::string, std::optional<DesktopEntry>> read;
    auto entryFor = [&](const std::string& id) -> const std::optional<DesktopEntry>& {
        // Each id is read at most once per call, and an unusable one is remembered as empty.
        // Returning a reference is fine because inserting into a std::map does not move the
        // elements already there.
        auto [it, fresh] = read.try_emplace(id);
        if (fresh) {
            if (auto e = entries.find(id); e != entries.end()) {
                auto entry = readDesktopEntry(e->second, id);
                if (entry && !entry->hidden && entry->isApplication && entry->isInstalled()) it->second = entry;
            }
        }
        return it->second;
    };
    std::vector<std::string> types{mimeType};
    types.insert(types.end(), ancestors.begin(), ancestors.end());
    for (const std::string& type : types) {
        // What a list removes for the type counts for that list and the ones after it.
        std::set<std::string> removed;
        // Held back instead of returned at once, since a default in a less important list still
        // goes before an association.
        std::optional<DesktopEntry> associated;
        for (const IniFile& list : lists) {
            auto group = [&](const char* name) -> std::vector<std::string> {
                auto g = list.find(name);
                if (g == list.end()) return {};
                auto v = g->second.find(type);
                return v == g->second.end() ? std::vector<std::string>() : listValue(v->second);
            };
            // Removals are gathered before the same list's other groups are read, so an id that
            // one list both removes and names is not used. A default found in an earlier list has
            // already been returned by then.
            for (const std::string& id : group("Removed Associations")) removed.insert(id);
            for (const std::string& id : group("Default Applications"))
                if (!removed.count(id) && entryFor(id)) return entryFor(id);
            if (!associated)
                for (const std::string& id : group("Added Associations"))
                    if (!removed.count(id) && entryFor(id)) {
                        associated = entryFor(id);
                        break;
                    }
        }
        if (associated) return associated;
        // The map is ordered by id, so among several entries that name the type the lowest id
        // wins. By now `removed` holds the removals of all the lists.
        for (const auto& [id, path] : entries) {
            if (removed.count(id)) continue;
            const auto& entry = entryFor(id);
            if (entry && std::find(entry->mimeTypes.begin(), entry->mimeTypes.end(), type) != entry->mimeTypes.end())
                return entry;
        }
    }
    return std::nullopt;
}

}  // namespace kw
