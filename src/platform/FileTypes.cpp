/*
 * Looks up MIME types and icon names by file name through Qt's MIME database, and picks the icon
 * out of desktop entries with a small line parser. Both type look-ups pass their result through
 * nameOf, which turns "unknown" into an empty string. desktopEntryIcon only reads the file;
 * desktopEntryIconFromText does the parsing.
 */
#include "platform/FileTypes.h"

#include <QMimeDatabase>
#include <QMimeType>

#include <fstream>
#include <sstream>

namespace kw {

namespace {

// Desktop entries are small; a file larger than this is none.
constexpr std::streamsize kMaxDesktopEntryBytes = 64 * 1024;

// For an unknown name the database answers with its default type, application/octet-stream, rather
// than an invalid one; both cases become empty here.
std::string nameOf(const QMimeType& type) {
    return type.isValid() && !type.isDefault() ? type.name().toStdString() : std::string();
}

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::string mimeTypeForExtension(const std::string& extension) {
    if (extension.empty()) return {};
    QMimeDatabase db;
    // A made-up base name turns the extension into a file name, so "tar.gz" is matched as
    // "x.tar.gz".
    return nameOf(db.mimeTypeForFile("x." + QString::fromStdString(extension), QMimeDatabase::MatchExtension));
}

std::string mimeTypeForFileName(const std::string& name) {
    if (name.empty()) return {};
    QMimeDatabase db;
    return nameOf(db.mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension));
}

std::vector<std::string> iconNamesForMimeType(const std::string& type) {
    QMimeDatabase db;
    QMimeType t = db.mimeTypeForName(QString::fromStdString(type));
    if (!t.isValid()) return {};
    std::vector<std::string> names{t.iconName().toStdString()};
    std::string generic = t.genericIconName().toStdString();
    if (!generic.empty() && generic != names.front()) names.push_back(generic);
    return names;
}

std::string desktopEntryIconFromText(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        std::string l = trimmed(line);
        if (l.empty() || l[0] == '#') continue;
        if (l[0] == '[') {
            // Any other group header switches this off again, so an Icon key in an action's group
            // is not taken.
            inEntry = l == "[Desktop Entry]";
            continue;
        }
        if (!inEntry || l.compare(0, 4, "Icon") != 0) continue;
        // "Icon = foo" leaves "= foo" and yields "foo"; "IconSize=3" leaves "Size=3" and is
        // skipped for lack of the "=".
        std::string rest = trimmed(l.substr(4));
        if (rest.empty() || rest[0] != '=') continue;  // "Icon[de]=" and the like
        return trimmed(rest.substr(1));
    }
    return {};
}

std::string desktopEntryIcon(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(static_cast<size_t>(kMaxDesktopEntryBytes), '\0');
    in.read(text.data(), kMaxDesktopEntryBytes);
    // Cut to the bytes actually read. Of a longer file only the first 64 KiB are searched.
    text.resize(static_cast<size_t>(in.gcount()));
    return desktopEntryIconFromText(text);
}

}  // namespace kw
