// One image with the forms drawn from it, and the program's named images: the pictures in
// resources/icons, looked up by name and kept for the program's run. Names of the desktop's
// images (a file type's, a theme icon's, a picture file's; see ImageServer) are turned into
// pictures here too.
#pragma once

#include <QIcon>
#include <QPixmap>

#include <memory>
#include <string>
#include <vector>

namespace kwui {

// Makes the icon theme available without a desktop session (Adwaita, then hicolor).
void setUpIconTheme();

class KWImage {
public:
    static std::shared_ptr<KWImage> newWithImage(QPixmap image);

    const QPixmap& image() const { return image_; }
    void setImage(QPixmap image);
    // The image over the control background colour, with no transparent parts left; made
    // on first use.
    const QPixmap& opaqueImage();
    // The same over white.
    const QPixmap& opaqueSelectedImage();
    QIcon icon() const { return icon_.isNull() ? QIcon(image_) : icon_; }

    // The program-wide icon size (the user default KWImageSize, 32 when unset).
    static int iconSize();
    // A named image of the program: at an icon size of 32 or less the 32-point picture
    // "<name>32" is tried first. Images of files are scaled to the icon size, cursors and
    // small decorations keep their own. Nothing when there is no picture of that name.
    static std::shared_ptr<KWImage> named(const std::string& name);
    // The image for any name a file rep gives (named, "mime:", "theme:", "file:"); a name
    // with no picture gives the plain document's.
    static std::shared_ptr<KWImage> forName(const std::string& name);
    // The files a named image is looked for in, in order, at an icon size.
    static std::vector<std::string> candidateFiles(const std::string& name, int size);
    // Whether the named image keeps its own size.
    static bool keepsOwnSize(const std::string& name);
    // Every named image of the program.
    static std::vector<std::string> allNames();

private:
    QPixmap image_;
    QIcon icon_;
    QPixmap opaque_, opaqueSelected_;
};

}  // namespace kwui
