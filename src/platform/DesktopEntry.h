// The desktop's application entries (".desktop" files) and its choice of application for a
// type of file (mimeapps.list), as the freedesktop.org specifications describe them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kw {

struct DesktopEntry {
    std::string id;    // "org.example.Editor.desktop"
    std::string path;  // where the file is
    std::string name;
    std::string exec;
    std::string tryExec;
    std::string icon;
    std::vector<std::string> mimeTypes;
    std::vector<std::string> categories;
    bool terminal = false;  // runs in a terminal window
    bool hidden = false;    // deleted by the user
    bool isApplication = false;

    // The argument list that opens `file`, from the Exec key: its quoting taken apart, its
    // field codes filled in (the file is added at the end when Exec names none). Nothing
    // when the Exec key cannot be read.
    std::optional<std::vector<std::string>> commandForFile(const std::string& file) const;
    // Whether TryExec, when there is one, names a program that is there.
    bool isInstalled() const;
};

// The value of a key as the entry wrote it, its escapes (\s \n \t \r \\) taken apart.
std::string unescapeDesktopValue(const std::string& raw);
// The Exec key's words: blanks separate them, double quotes group them, and inside quotes a
// backslash takes the next of " ` $ \ literally. Nothing for an unterminated quote.
std::optional<std::vector<std::string>> splitDesktopExec(const std::string& exec);

// Reads one entry; nothing when the file has no [Desktop Entry] group.
std::optional<DesktopEntry> readDesktopEntry(const std::string& path, const std::string& id);

// The directories searched, most important first.
std::vector<std::string> desktopApplicationDirectories();  // .../applications
std::vector<std::string> mimeAppsListPaths();              // .../mimeapps.list, desktop ones first

// The entry installed under that id, or nothing.
std::optional<DesktopEntry> findDesktopEntry(const std::string& id);
// The application the user or the system chose for the MIME type, else the first one that
// says it opens it; the types it is a kind of (`ancestors`, nearest first) are asked next.
std::optional<DesktopEntry> defaultApplicationForType(const std::string& mimeType,
                                                      const std::vector<std::string>& ancestors);

}  // namespace kw
