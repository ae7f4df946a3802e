/*
 * Turns the program's icon names into QIcons. A name is looked up in a fixed table that gives a
 * theme icon and, for links and unreadable folders, an emblem to draw on top. A picture from
 * resources/icons stands in where the theme lacks the icon, and the "doc" picture where that is
 * missing too. Results are kept by name for the program's run, so the theme should be set up
 * before the first icon is asked for.
 */
#include "ui/KWIcons.h"

#include "platform/Resources.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace kwui {

namespace {

// One row of the table. The name also serves as the file name of the shipped picture when the
// theme lacks the icon; a null emblem means the icon is used plain.
struct Mapping {
    const char* name;
    const char* theme;
    const char* emblem;  // drawn in a corner: links and unreadable folders
};

const Mapping kMappings[] = {
    {"folderimage", "folder", nullptr},
    {"openFolder", "folder-open", nullptr},
    {"homeFolder", "user-home", nullptr},
    {"openHomeFolder", "user-home", nullptr},
    {"machine", "computer", nullptr},
    {"openMachine", "computer", nullptr},
    {"linkfolder", "folder", "emblem-symbolic-link"},
    {"linkfile", "text-x-generic", "emblem-symbolic-link"},
    {"unknownlink", "emblem-symbolic-link", nullptr},
    {"badFolder", "folder", "emblem-unreadable"},
    {"CDROM", "media-optical", nullptr},
    {"scsi", "drive-removable-media", nullptr},
    {"openScsi", "drive-removable-media", nullptr},
    {"winchester", "drive-harddisk", nullptr},
    {"openWinchester", "drive-harddisk", nullptr},
    {"winchesterNTFS", "drive-harddisk", nullptr},
    {"winchesterFAT", "drive-harddisk", nullptr},
    {"nfsMount", "folder-remote", nullptr},
    {"openNfsMount", "folder-remote", nullptr},
    {"floppy", "media-floppy", nullptr},
    {"openFloppy", "media-floppy", nullptr},
    {"doc", "text-x-generic", nullptr},
    {"defaultUnixIcon", "application-x-executable", nullptr},
    {"scriptfile", "text-x-script", nullptr},
    {"defaultUnknownIcon", "application-x-generic", nullptr},
    {"multiple", "text-x-generic", nullptr},
};

const Mapping* mappingFor(const std::string& name) {
    for (const Mapping& m : kMappings)
        if (name == m.name) return &m;
    return nullptr;
}

// The program's own picture for a name, from resources/icons.
QIcon shippedIcon(const std::string& name) {
    QString path = QString::fromStdString(kw::resourcePath("icons/" + name + ".png"));
    return QFileInfo::exists(path) ? QIcon(path) : QIcon();
}

QIcon themeOrShipped(const char* theme, const std::string& name) {
    // A null theme name goes straight to the shipped pictures, which is how names outside the
    // table are handled.
    if (theme && QIcon::hasThemeIcon(QString::fromLatin1(theme))) return QIcon::fromTheme(QString::fromLatin1(theme));
    QIcon own = shippedIcon(name);
    return own.isNull() ? shippedIcon("doc") : own;
}

// Draws the emblem at half size in the lower right corner, once for each size. At 48 the emblem is
// 24 pixels wide and starts at (24, 24).
QIcon withEmblem(const QIcon& base, const QIcon& emblem) {
    QIcon out;
    for (int size : {16, 24, 32, 48}) {
        QPixmap pm = base.pixmap(size, size);
        QPainter p(&pm);
        int e = size / 2;
        p.drawPixmap(size - e, size - e, emblem.pixmap(e, e));
        // The painter must let go of the pixmap before it is copied into the icon.
        p.end();
        out.addPixmap(pm);
    }
    return out;
}

}  // namespace

void setUpIconTheme() {
    QStringList paths = QIcon::themeSearchPaths();
    if (!paths.contains("/usr/share/icons")) paths << "/usr/share/icons";
    QIcon::setThemeSearchPaths(paths);
    // A theme already chosen by the desktop is kept; only an empty name or bare hicolor is
    // replaced, and only if Adwaita is installed.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor") {
        if (QDir("/usr/share/icons/Adwaita").exists()) QIcon::setThemeName("Adwaita");
    }
    QIcon::setFallbackThemeName("hicolor");
}

// Gives the table's entry without asking whether the current theme really has that icon.
QString themeNameFor(const std::string& name) {
    const Mapping* m = mappingFor(name);
    return m ? QString::fromLatin1(m->theme) : QString();
}

QIcon iconNamed(const std::string& name) {
    static QHash<QString, QIcon> cache;
    QString key = QString::fromStdString(name);
    // The key is the whole name with any "file:" prefix, so a path cannot collide with a table
    // name.
    if (auto it = cache.find(key); it != cache.end()) return *it;
    QIcon icon;
    if (name.rfind("file:", 0) == 0) {
        icon = QIcon(QString::fromStdString(name.substr(5)));
    } else if (const Mapping* m = mappingFor(name)) {
        icon = themeOrShipped(m->theme, name);
        if (m->emblem) icon = withEmblem(icon, themeOrShipped(m->emblem, m->emblem));
    } else {
        icon = themeOrShipped(nullptr, name);
    }
    cache.insert(key, icon);
    return icon;
}

}  // namespace kwui
