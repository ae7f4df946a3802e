/*
 * Loads the program's pictures by name, scales them to the user's icon size and hands them out as
 * shared KWImage objects. forName is the general entry: plain names go to named, which reads
 * resources/icons, while names with a mime, theme or file prefix are resolved through the icon
 * theme or from disk. Two caches, both keyed by name and icon size, keep the results for the
 * program's run, so callers asking for the same name at the same size share one object. The opaque
 * forms are painted only when first asked for.
 */
#include "ui/KWImage.h"

#include "documents/ImageServer.h"
#include "platform/FileTypes.h"
#include "platform/Log.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <map>

namespace kwui {

namespace {

constexpr int kDefaultIconSize = 32;
constexpr int kMinIconSize = 16;
constexpr int kMaxIconSize = 256;
// The size of the small pictures tried first at small icon sizes.
constexpr int kSmallPictureSize = 32;
constexpr const char* kFallbackImage = "doc";
constexpr const char* kFallbackApplication = "nextapp";

// Cursors and small decorations that named leaves unscaled. A name absent from this list is scaled
// to the icon size.
const char* const kOwnSize[] = {"Dash", "Dash_small", "farseer", "X", "X_small", "arrow", "check", "clockbits",
                                "computeSize", "computeSizeD", "copyCursor", "miniCompress", "miniicon",
                                "movingCursor1", "movingCursor2", "plock", "ro"};
const char* const kScaled[] = {
    "CFile", "Home_C", "MFile", "openHome", "KWMenuImage", "Unix_C", "badFolder", "defaultAppIcon",
    "defaultUnixIcon", "defaultUnknownIcon", "depositFolder", "dimmedNeighbor", "dir", "doc", "floppy",
    "folderimage", "hilite", "homeFolder", "incomingFiles", "link_icon", "linkcursor", "linkfile", "linkfolder",
    "links", "machine", "multiple", "mysteryApplication", "neighbor", "net", "nextapp", "openFloppy", "openFolder",
    "openHomeFolder", "openNeighbor", "scriptfile", "splitButton", "loadDir1", "loadDir2", "loadDir3", "loadDir4",
    "unknownIcon", "unknownlink", "nfsMount", "openNfsMount", "openMachine", "CDROM", "winchester", "winchesterFAT",
    "winchesterNTFS", "openWinchester", "scsi", "openScsi"};

// Named images by name and icon size, and the images of other names.
std::map<std::pair<std::string, int>, std::shared_ptr<KWImage>>& namedCache() {
    // The size is part of the key, so a changed KWImageSize leads to a new image instead of one
    // scaled for the old size.
    static std::map<std::pair<std::string, int>, std::shared_ptr<KWImage>> cache;
    return cache;
}
std::map<std::pair<std::string, int>, std::shared_ptr<KWImage>>& otherCache() {
    static std::map<std::pair<std::string, int>, std::shared_ptr<KWImage>> cache;
    return cache;
}

QPixmap scaledTo(const QPixmap& pm, int size) {
    if (pm.isNull() || (pm.width() == size && pm.height() == size)) return pm;
    // The longer side becomes the icon size and the proportions stay: a 64 by 32 picture at size
    // 48 becomes 48 by 24.
    return pm.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QPixmap over(const QPixmap& image, const QColor& background) {
    QPixmap out(image.size());
    // Without the same pixel ratio, a high-resolution picture would be drawn too small on the new
    // pixmap, whose size is given in device pixels.
    out.setDevicePixelRatio(image.devicePixelRatio());
    out.fill(background);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawPixmap(0, 0, image);
    return out;
}

// A theme icon of the first name the theme has.
QIcon themeIcon(const std::vector<std::string>& names) {
    for (const std::string& n : names)
        if (QIcon::hasThemeIcon(QString::fromStdString(n))) return QIcon::fromTheme(QString::fromStdString(n));
    return {};
}

// QIcon does not enlarge pictures, so the result can be smaller than the size asked for.
std::shared_ptr<KWImage> fromIcon(const QIcon& icon, int size) {
    auto image = KWImage::newWithImage(icon.pixmap(size, size));
    return image;
}

}  // namespace

void setUpIconTheme() {
    QStringList paths = QIcon::themeSearchPaths();
    if (!paths.contains("/usr/share/icons")) paths << "/usr/share/icons";
    QIcon::setThemeSearchPaths(paths);
    // Only an empty theme name or hicolor gives way to Adwaita; a theme the desktop has set is
    // left alone.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor") {
        if (QDir("/usr/share/icons/Adwaita").exists()) QIcon::setThemeName("Adwaita");
    }
    QIcon::setFallbackThemeName("hicolor");
}

std::shared_ptr<KWImage> KWImage::newWithImage(QPixmap image) {
    auto out = std::make_shared<KWImage>();
    out->setImage(std::move(image));
    return out;
}

void KWImage::setImage(QPixmap image) {
    image_ = std::move(image);
    // The opaque forms were painted from the old picture. Emptying them makes the next request
    // paint them again.
    opaque_ = opaqueSelected_ = QPixmap();
}

const QPixmap& KWImage::opaqueImage() {
    // A null pixmap marks a form not yet made. With no picture at all there is nothing to paint,
    // and the empty pixmap is returned.
    if (opaque_.isNull() && !image_.isNull()) opaque_ = over(image_, QApplication::palette().color(QPalette::Window));
    return opaque_;
}

const QPixmap& KWImage::opaqueSelectedImage() {
    if (opaqueSelected_.isNull() && !image_.isNull()) opaqueSelected_ = over(image_, Qt::white);
    return opaqueSelected_;
}

int KWImage::iconSize() {
    // The fraction is cut off before the checks. Zero and negative values give 32, while 10 is
    // raised to 16 and 300 lowered to 256.
    int s = static_cast<int>(kw::UserDefaults::standard().floatForKey("KWImageSize"));
    if (s <= 0) return kDefaultIconSize;
    return std::clamp(s, kMinIconSize, kMaxIconSize);
}

bool KWImage::keepsOwnSize(const std::string& name) {
    return std::any_of(std::begin(kOwnSize), std::end(kOwnSize), [&](const char* n) { return name == n; });
}

std::vector<std::string> KWImage::allNames() {
    std::vector<std::string> out(std::begin(kOwnSize), std::end(kOwnSize));
    out.insert(out.end(), std::begin(kScaled), std::end(kScaled));
    return out;
}

std::vector<std::string> KWImage::candidateFiles(const std::string& name, int size) {
    std::vector<std::string> files;
    // At size 32 "doc" is looked for as doc32.png and then doc.png; at 48 only doc.png is tried.
    if (size <= kSmallPictureSize) files.push_back(kw::resourcePath("icons/" + name + "32.png"));
    files.push_back(kw::resourcePath("icons/" + name + ".png"));
    return files;
}

// Goes through the candidate files in order. The first readable one becomes the image, and every
// readable one is added to the icon, which can then choose among the sizes. A name without a
// picture gives null and is not cached, so the next call looks on disk again.
std::shared_ptr<KWImage> KWImage::named(const std::string& name) {
    const int size = iconSize();
    auto key = std::make_pair(name, size);
    auto& cache = namedCache();
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    QIcon icon;
    QPixmap picture;
    for (const std::string& file : candidateFiles(name, size)) {
        QString path = QString::fromStdString(file);
        if (!QFileInfo::exists(path)) continue;
        QPixmap pm(path);
        // A file that exists but cannot be decoded is passed over, so the next candidate still has
        // its chance.
        if (pm.isNull()) continue;
        if (picture.isNull()) picture = pm;
        icon.addPixmap(pm);
    }
    if (picture.isNull()) return nullptr;
    auto image = newWithImage(keepsOwnSize(name) ? picture : scaledTo(picture, size));
    image->icon_ = icon;
    cache[key] = image;
    return image;
}

std::shared_ptr<KWImage> KWImage::forName(const std::string& name) {
    auto startsWith = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    const std::string mime = ImageServer::kMimePrefix, theme = ImageServer::kThemePrefix, file = ImageServer::kFilePrefix;
    if (!startsWith(mime.c_str()) && !startsWith(theme.c_str()) && !startsWith(file.c_str())) {
        // Plain names are cached by named itself and don't go into the other cache.
        if (auto image = named(name)) return image;
        kw::logPlatform("No image named " + name);
        // When "doc" itself is missing, asking for it again could not help, so the caller gets
        // null and must be ready for it.
        return name == kFallbackImage ? nullptr : named(kFallbackImage);
    }
    const int size = iconSize();
    auto key = std::make_pair(name, size);
    auto& cache = otherCache();
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    std::shared_ptr<KWImage> image;
    if (startsWith(mime.c_str())) {
        QIcon icon = themeIcon(kw::iconNamesForMimeType(name.substr(mime.size())));
        // An unknown file type gets the "doc" picture; a missing theme icon or an unreadable
        // picture file gets "nextapp".
        image = icon.isNull() ? named(kFallbackImage) : fromIcon(icon, size);
        // Set only on an image just made from the icon. The fallback is the object shared through
        // the named cache, and it may be null.
        if (!icon.isNull()) image->icon_ = icon;
    } else if (startsWith(theme.c_str())) {
        QIcon icon = themeIcon({name.substr(theme.size())});
        image = icon.isNull() ? named(kFallbackApplication) : fromIcon(icon, size);
        if (!icon.isNull()) image->icon_ = icon;
    } else {
        QPixmap pm(QString::fromStdString(name.substr(file.size())));
        image = pm.isNull() ? named(kFallbackApplication) : newWithImage(scaledTo(pm, size));
    }
    // A fallback is stored under the requested name too, so a picture file that turns up later is
    // not noticed at this icon size. Null is not stored, and the next call tries again.
    if (image) cache[key] = image;
    return image;
}

}  // namespace kwui
