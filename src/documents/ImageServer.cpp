/*
 * Finds the icon name for a file extension, a file name or an application, and remembers the
 * answers for extensions and applications. Calls made through ImageServerLookup go on to the
 * static methods, which consult the tables before they ask the MIME database or a desktop entry.
 * The two image tables carry no lock and are kept to the main thread by onMainThread(). The
 * package types live in a separate set under a mutex, so isKnownExtension() can answer on other
 * threads. setupWithTypes() must run on the main thread, or "app" is not registered.
 */
#include "documents/ImageServer.h"

#include "platform/FileTypes.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "util/PathAdditions.h"

#include <map>
#include <mutex>
#include <set>

namespace {

// Neither map is locked, so code that touches them has to pass onMainThread() first. Application
// keys are names without their extension.
struct Tables {
    std::map<std::string, std::shared_ptr<ImageServer>> extensions;
    std::map<std::string, std::string> applications;
};

Tables& tables() {
    static Tables t;
    return t;
}

// The package types, read by the listing workers too.
std::mutex& packageMutex() {
    static std::mutex m;
    return m;
}
std::set<std::string>& packageTypes() {
    static std::set<std::string> s;
    return s;
}

bool onMainThread(const char* operation) {
    if (kw::isMainThread()) return true;
    kw::logFailure("ImageServer", operation, "asked off the main thread; no image given");
    return false;
}

// The desktop's image of a file type, or nothing.
std::optional<std::string> workspaceImageForType(const std::string& mimeType) {
    // A type for which the desktop has no icon names counts as having no image, so callers can
    // fall back instead of passing on a name that cannot be drawn.
    if (mimeType.empty() || kw::iconNamesForMimeType(mimeType).empty()) return std::nullopt;
    return std::string(ImageServer::kMimePrefix) + mimeType;
}

// A desktop entry's Icon value as an image name.
std::optional<std::string> imageForIconValue(const std::string& icon) {
    if (icon.empty()) return std::nullopt;
    if (icon.front() == '/') return std::string(ImageServer::kFilePrefix) + icon;
    return std::string(ImageServer::kThemePrefix) + icon;
}

// The name without its extension: "Editor.app" is the application "Editor".
std::string withoutExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    // A dot at the very start belongs to the name: ".emacs" stays whole, while "a.b.app" loses its
    // last part and becomes "a.b".
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Adapts the static methods to the interface in the model layer. That interface has no optional,
// so "nothing" is passed on as an empty string.
class ImageServerLookup : public KWIconLookup {
public:
    std::string imageForExtension(const std::string& e) override { return ImageServer::imageForExtension(e).value_or(""); }
    bool isKnownExtension(const std::string& e) override { return ImageServer::isKnownExtension(e); }
    std::string imageForApp(const std::string& name, const std::string& directory) override {
        return ImageServer::imageForApp(name, directory).value_or("");
    }
    std::string imageForPath(const std::string& path) override { return ImageServer::imageForPath(path).value_or(""); }
};

}  // namespace

void ImageServer::setupWithTypes() {
    addImage(std::string("nextapp"), "app", kPackageType);
    KWIconLookup::setShared(std::make_shared<ImageServerLookup>());
}

std::shared_ptr<ImageServer> ImageServer::newWithType(const std::string& extension) {
    auto entry = std::make_shared<ImageServer>();
    entry->setExtension(extension);
    return entry;
}

std::optional<std::string> ImageServer::imageForExtension(const std::string& extension) {
    if (!onMainThread("imageForExtension:")) return std::nullopt;
    auto& table = tables().extensions;
    auto it = table.find(extension);
    // The first request for an extension enters it in the table whatever the result. A miss is
    // stored as kNoImage, so later requests do not ask the MIME database again.
    if (it == table.end()) {
        auto entry = newWithType(extension);
        table[extension] = entry;
        std::optional<std::string> image = workspaceImageForType(kw::mimeTypeForExtension(extension));
        entry->setImageObject(image ? image : std::optional<std::string>(kNoImage));
        return image;
    }
    ImageServer& entry = *it->second;
    // kNoImage means looked up without success, an unset image means not looked up yet. This test
    // must stay ahead of the next one, which handles the unset case.
    if (entry.imageObject() && *entry.imageObject() == kNoImage) return std::nullopt;
    // Entries made by addImage() without an image get here. If the desktop has no image either,
    // they receive the default icon, which is stored and returned, unlike the miss of a first
    // request, which answers nothing.
    if (!entry.imageObject()) {
        std::optional<std::string> image = workspaceImageForType(kw::mimeTypeForExtension(extension));
        if (!image) {
            kw::logFailure("ImageServer", "imageForExtension:", "Could not find image for extension:" + extension);
            image = "defaultUnknownIcon";
        }
        entry.setImageObject(image);
    }
    return entry.imageObject();
}

bool ImageServer::isKnownExtension(const std::string& extension) {
    if (extension.empty()) return false;
    std::lock_guard lock(packageMutex());
    return packageTypes().count(extension) != 0;
}

std::optional<std::string> ImageServer::imageForPath(const std::string& path) {
    if (!onMainThread("imageForPath:")) return std::nullopt;
    return workspaceImageForType(kw::mimeTypeForFileName(kw::lastPathComponent(path, '/')));
}

std::optional<std::string> ImageServer::imageForApp(const std::string& nameIn, const std::string& directory) {
    if (!onMainThread("imageForApp:fullPath:")) return std::nullopt;
    std::string name = withoutExtension(nameIn);
    auto& apps = tables().applications;
    if (auto it = apps.find(name); it != apps.end()) return it->second;
    // Nothing is cached here, so a later call that brings a directory can still find the icon.
    if (directory.empty()) return std::nullopt;
    std::string entryPath = kw::stringByAppendingPathComponent(directory, name + ".desktop", '/');
    std::optional<std::string> image = imageForIconValue(kw::desktopEntryIcon(entryPath));
    if (!image) {
        kw::logFailure("ImageServer", "imageForApp:fullPath:", "Could not find image for " + entryPath);
        // The fallback is cached like a found icon, so a missing or iconless desktop entry is read
        // and logged once per name.
        image = "nextapp";
    }
    apps[name] = *image;
    return image;
}

void ImageServer::addImage(const std::optional<std::string>& image, const std::string& extension, int flags) {
    if (!onMainThread("addImage:forExtension:")) return;
    auto& entry = tables().extensions[extension];
    if (!entry) entry = newWithType(extension);
    if (image) entry->setImageObject(image);
    // Flags are added to those already set; a later call with flags 0 does not take the package
    // type away.
    entry->setFlags(entry->flags() | flags);
    if (flags & kPackageType) {
        // The set repeats what the entry's flags say because other threads read it, and they must
        // not touch the extension table.
        std::lock_guard lock(packageMutex());
        packageTypes().insert(extension);
    }
}

void ImageServer::resetForTesting() {
    tables() = Tables();
    std::lock_guard lock(packageMutex());
    packageTypes().clear();
}
