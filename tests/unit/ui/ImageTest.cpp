// The program's pictures: every named image is shipped (the scaled ones at both sizes), is
// looked up at the chosen icon size, and the names the file reps give all turn into pictures.
#include "UiFixture.h"

#include "documents/ImageServer.h"
#include "platform/Resources.h"
#include "ui/KWImage.h"

#include <QImage>

namespace kwuitest {
namespace {

class ImageTest : public UiTest {};

TEST_F(ImageTest, EveryNamedImageIsShippedAndReadableAtBothSizes) {
    for (const std::string& name : kwui::KWImage::allNames()) {
        SCOPED_TRACE(name);
        // Decorations and cursors come in their one size only.
        std::vector<std::string> files = kwui::KWImage::candidateFiles(name, 16);
        if (kwui::KWImage::keepsOwnSize(name)) files.erase(files.begin());
        for (const std::string& file : files) {
            QImage image(QString::fromStdString(file));
            ASSERT_FALSE(image.isNull()) << file;
            // Not an empty square: something is drawn on it.
            bool drawn = false;
            for (int y = 0; y < image.height() && !drawn; ++y)
                for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) > 0;
            EXPECT_TRUE(drawn) << file;
        }
    }
}

TEST_F(ImageTest, NamedImagesFollowTheChosenIconSize) {
    struct Case {
        const char* size;
        int pixels;
        bool smallPictureFirst;
    } cases[] = {{"24", 24, true}, {"32", 32, true}, {"48", 48, false}, {"", 32, true}, {"1000", 256, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        setDefault("KWImageSize", c.size);
        EXPECT_EQ(kwui::KWImage::iconSize(), c.pixels);
        auto files = kwui::KWImage::candidateFiles("folderimage", kwui::KWImage::iconSize());
        EXPECT_EQ(files.front(), kw::resourcePath(c.smallPictureFirst ? "icons/folderimage32.png" : "icons/folderimage.png"));
        auto folder = kwui::KWImage::named("folderimage");
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->image().width(), c.pixels);
        EXPECT_EQ(folder->image().height(), c.pixels);
        // Decorations keep their own size.
        auto check = kwui::KWImage::named("check");
        ASSERT_TRUE(check);
        EXPECT_EQ(check->image().size(), QImage(QString::fromStdString(kw::resourcePath("icons/check.png"))).size());
    }
    EXPECT_FALSE(kwui::KWImage::named("qqzz-no-such-picture"));
}

TEST_F(ImageTest, EveryNameAFileRepGivesBecomesAPicture) {
    setDefault("KWImageSize", "32");
    for (const char* name : {"doc", "mime:text/plain", "mime:application/x-qqzz-unknown", "theme:qqzz-no-such-icon",
                             "file:/qqzz/no/such.png", "qqzz-unknown-name"}) {
        auto image = kwui::KWImage::forName(name);
        ASSERT_TRUE(image) << name;
        EXPECT_FALSE(image->image().isNull()) << name;
        EXPECT_LE(image->image().width(), 32) << name;
    }
    // The derived forms have no transparent part left.
    auto link = kwui::KWImage::named("linkfile");
    QImage opaque = link->opaqueImage().toImage();
    QImage selected = link->opaqueSelectedImage().toImage();
    for (const QImage& img : {opaque, selected})
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) ASSERT_EQ(qAlpha(img.pixel(x, y)), 255) << x << "," << y;
    EXPECT_EQ(QColor(selected.pixel(0, 0)), QColor(Qt::white));
}

}  // namespace
}  // namespace kwuitest
