// The images of files by extension and of applications, found once and kept for the
// program's run. Images are named: the program's own by their names ("folderimage"), the
// desktop's by a prefix ("mime:text/plain", "theme:gimp", "file:/usr/share/pixmaps/x.png");
// the windows turn names into pictures. The caches are the main thread's: asked from another
// thread, the server answers nothing and says so in the log.
#pragma once

#include "model/KWIconLookup.h"

#include <memory>
#include <optional>
#include <string>

class ImageServer {
public:
    // Prefixes of the names of the desktop's images.
    static constexpr const char* kMimePrefix = "mime:";
    static constexpr const char* kThemePrefix = "theme:";
    static constexpr const char* kFilePrefix = "file:";
    // flags: directories with the extension are documents (packages), not folders.
    static constexpr int kPackageType = 1;

    // Registers "app" with the image nextapp, as a package type, and makes the server the
    // one the file reps ask. Called once at start-up.
    static void setupWithTypes();
    // The image of files with the extension, or nothing when it has none of its own.
    static std::optional<std::string> imageForExtension(const std::string& extension);
    // Whether directories with the extension are shown as documents. The MIME database
    // names types of files, not of bundles ("conf.d" and "example.org" are folders here),
    // so only extensions registered as package types count. Any thread may ask.
    static bool isKnownExtension(const std::string& extension);
    // The image of a local file by its name; not cached.
    static std::optional<std::string> imageForPath(const std::string& path);
    // An application's own image: the icon its desktop entry `directory`/`name`.desktop
    // names, else nextapp; nothing without a directory. Cached by name.
    static std::optional<std::string> imageForApp(const std::string& name, const std::string& directory);
    // Makes sure the extension has an entry and, with an image, sets it.
    static void addImage(const std::optional<std::string>& image, const std::string& extension, int flags = 0);
    // A new entry, not entered in the table.
    static std::shared_ptr<ImageServer> newWithType(const std::string& extension);
    // Forgets every entry (tests).
    static void resetForTesting();

    const std::string& extension() const { return extension_; }
    void setExtension(std::string e) { extension_ = std::move(e); }
    // The entry's image; nothing when none was set; kNoImage when it has none of its own.
    const std::optional<std::string>& imageObject() const { return imageObject_; }
    void setImageObject(std::optional<std::string> image) { imageObject_ = std::move(image); }
    int flags() const { return flags_; }
    void setFlags(int f) { flags_ = f; }

    static constexpr const char* kNoImage = "";

private:
    std::string extension_;
    std::optional<std::string> imageObject_;
    int flags_ = 0;
};
