// The images of file types and applications: answers from the shared MIME database and from
// desktop entries, what is cached, package types, the main thread only, and the image a file
// rep chooses through the server.
#include "documents/ImageServer.h"
#include "model/KWFileSystemRep.h"
#include "platform/FileTypes.h"
#include "platform/RunLoop.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace {

// Checks which image name is chosen for a file extension, an application and a file rep, where a
// prefix such as mime:, theme: or file: tells the source of the name. The server keeps its answers
// in static tables, so the fixture makes the current thread the main one, empties the tables and
// registers the start-up types before each test. The static calls are tried first, then the choice
// a rep makes through fileIcon.
class ImageServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        kw::setMainThread();
        ImageServer::resetForTesting();
        ImageServer::setupWithTypes();
    }
    void TearDown() override {
        ImageServer::resetForTesting();
        KWIconLookup::setShared(nullptr);
    }
    kwtest::TempDir tmp;
};

TEST_F(ImageServerTest, ExtensionsAnswerTheirTypesImageOnceAndUnknownOnesNothing) {
    struct Case {
        const char* extension;
        std::optional<std::string> image;
    } cases[] = {
        {"txt", "mime:text/plain"},
        {"png", "mime:image/png"},
        {"zip", "mime:application/zip"},
        {"qqzzunknown", std::nullopt},
        {"", std::nullopt},
        {"app", "nextapp"},  // registered at start-up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(ImageServer::imageForExtension(c.extension), c.image);
        // The second call must agree with the first for missing images as well, so an unknown
        // extension may not turn into a default once it has been asked for.
        EXPECT_EQ(ImageServer::imageForExtension(c.extension), c.image) << "the same answer from the table";
    }
    // Only registered package types make directories documents; a type of files does not.
    EXPECT_TRUE(ImageServer::isKnownExtension("app"));
    // "txt" has just been answered with an image, and still does not count as known: having an
    // image and being a package type are separate facts.
    for (const char* e : {"txt", "d", "org", "qqzzunknown", ""}) EXPECT_FALSE(ImageServer::isKnownExtension(e)) << e;

    // An entry made without an image takes the type's, or the unknown document's.
    ImageServer::addImage(std::nullopt, "md");
    // Registering changes the answer: "qqzzunknown" above gave nothing, while this equally unknown
    // ending gives the default image because it has an entry.
    ImageServer::addImage(std::nullopt, "qqzzother");
    EXPECT_EQ(ImageServer::imageForExtension("md"), std::optional<std::string>("mime:text/markdown"));
    EXPECT_EQ(ImageServer::imageForExtension("qqzzother"), std::optional<std::string>("defaultUnknownIcon"));
}

TEST_F(ImageServerTest, AnApplicationShowsTheIconItsDesktopEntryNames) {
    kwtest::writeFile(tmp.file("Editor.desktop"), "[Desktop Entry]\nName=Editor\nIcon=accessories-text-editor\n");
    kwtest::writeFile(tmp.file("Viewer.desktop"), "[Desktop Entry]\nIcon=/usr/share/pixmaps/viewer.png\n");
    struct Case {
        const char* name;
        std::string directory;
        std::optional<std::string> image;
    } cases[] = {
        {"Editor.desktop", tmp.path(), "theme:accessories-text-editor"},
        {"Viewer.app", tmp.path(), "file:/usr/share/pixmaps/viewer.png"},
        {"Missing.app", tmp.path(), "nextapp"},
        {"Remote.app", "", std::nullopt},  // a remote application: no entry to read
    };
    // Viewer.app is found although the disk holds Viewer.desktop, so the ending is exchanged for
    // the lookup. A bare icon name becomes theme:, an absolute path file:. A directory without the
    // entry gives the general application image, an empty directory gives no image.
    for (const Case& c : cases) EXPECT_EQ(ImageServer::imageForApp(c.name, c.directory), c.image) << c.name;
    // Kept by name: a later entry under the same name changes nothing in this run.
    kwtest::writeFile(tmp.file("Editor.desktop"), "[Desktop Entry]\nIcon=other\n");
    // Asked for as Editor.app, though the first answer was for Editor.desktop: both share one kept
    // answer. Were the ending part of the key, the rewritten entry would be read and give
    // theme:other.
    EXPECT_EQ(ImageServer::imageForApp("Editor.app", tmp.path()), std::optional<std::string>("theme:accessories-text-editor"));
    EXPECT_EQ(ImageServer::imageForApp("Remote.app", ""), std::nullopt) << "nothing was cached without a directory";
}

TEST_F(ImageServerTest, ADesktopEntrysIconKey) {
    struct Case {
        const char* text;
        const char* icon;
    } cases[] = {
        {"[Desktop Entry]\nIcon=gimp\n", "gimp"},
        {"[Desktop Entry]\n  Icon = gimp  \r\n", "gimp"},
        {"[Desktop Entry]\nIcon[de]=gimp-de\nIcon=gimp\n", "gimp"},
        {"# Icon=commented\n[Desktop Entry]\nIcon=real\n", "real"},
        {"[Desktop Action New]\nIcon=action\n[Desktop Entry]\nName=x\n", ""},
        {"Icon=outside\n", ""},
        {"[Desktop Entry]\nIconic=no\n", ""},
        {"", ""},
    };
    // Only a plain Icon key within [Desktop Entry] counts. Blanks around key and value and the
    // carriage return are dropped, and Icon[de] is passed over even when it comes first. An icon
    // in an action group is not borrowed: the fifth text gives an empty string, not "action".
    for (const Case& c : cases) EXPECT_EQ(kw::desktopEntryIconFromText(c.text), c.icon) << c.text;
    // A file that does not exist gives the same empty string as an entry without the key.
    EXPECT_EQ(kw::desktopEntryIcon(tmp.file("none.desktop")), "");
}

TEST_F(ImageServerTest, AskedOffTheMainThreadItAnswersNothingAndCachesNothing) {
    // Filled with "unset" so that an empty result below proves the worker's call answered nothing.
    std::optional<std::string> ext = "unset", app = "unset", path = "unset";
    std::thread worker([&]() {
        ext = ImageServer::imageForExtension("txt");
        // No entry exists here, which on the main thread would still give "nextapp", so the empty
        // answer comes from the thread alone.
        app = ImageServer::imageForApp("Editor.app", tmp.path());
        path = ImageServer::imageForPath("/tmp/a.txt");
        ImageServer::addImage(std::string("doc"), "qqzzworker", ImageServer::kPackageType);
    });
    // The results are written by reference from the worker, so they may be read only after the
    // join.
    worker.join();
    EXPECT_EQ(ext, std::nullopt);
    EXPECT_EQ(app, std::nullopt);
    EXPECT_EQ(path, std::nullopt);
    EXPECT_FALSE(ImageServer::isKnownExtension("qqzzworker"));
    // Had the worker's empty answer for "txt" been kept, it would come back here.
    EXPECT_EQ(ImageServer::imageForExtension("txt"), std::optional<std::string>("mime:text/plain"));
}

TEST_F(ImageServerTest, AFileRepsImageByExtensionTypeAndPackage) {
    KWFileSystemRep fs;
    fs.setRootRep(fs.newDirectoryRep(KWTypeDirectory, "/"));
    struct Case {
        const char* name;
        int type;
        int package;
        const char* image;
    } cases[] = {
        {"notes.txt", KWTypeFile, 0, "mime:text/plain"},
        {"archive.zip", KWTypeFile, 0, "mime:application/zip"},
        {"photos.zip", KWTypeDirectory, 0, "folderimage"},  // a folder named like a file
        {"Report.app", KWTypeDirectory, 1, "nextapp"},
        {"run.qqzzunknown", KWTypeFile, 0, "doc"},
        {"script", 108, 0, "scriptfile"},
        {"dangling", KWTypeUnknownLink, 0, "unknownlink"},
    };
    // The extension decides only for files: photos.zip as a directory shows a folder, not the zip
    // image. Report.app gets the application's image with its package flag set to 1. Where the
    // server knows no image, as for run.qqzzunknown, the rep falls back to "doc".
    for (const Case& c : cases) {
        // Type 108 is at least 100, so "script" is made as a file rep; KWTypeDirectory goes to the
        // directory call.
        KWFileRepPtr rep = c.type == KWTypeFile || c.type >= 100 || c.type < 0 ? fs.newFileRep(c.type, c.name)
                                                                             : fs.newDirectoryRep(c.type, c.name);
        rep->setFilePackage(c.package);
        EXPECT_EQ(rep->fileIcon(), c.image) << c.name;
    }
    EXPECT_EQ(fs.rootRep()->fileIcon(), "machine");
    EXPECT_EQ(fs.rootRep()->altFileIcon(), "openMachine");
}

}  // namespace
