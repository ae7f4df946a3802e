// Applying FTP listings to a directory of the tree: the reps kept across reloads, names kept
// as the server's bytes, the answers for messages, cut listings and listed links, and the
// file operations FTP cannot do.
#include "ftp/KWFTPFileRep.h"

#include "model/KWLimits.h"
#include "model/KWOpCode.h"
#include "platform/Alert.h"
#include "shell/KWRexecFileSystemRep.h"

#include "FtpListingSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ftptest;
using namespace kw::ftp;

namespace {

// A connection document as the FTP connection gives it: one that names its listing layout.
class ListingDocument : public KWRexecFileSystemRep, public KWFTPListingSource {
public:
    ListingFormat format;
    ListingFormat listingFormat() const override { return format; }
    KWFileRepPtr newDirectoryRep(int type, const std::string& name) override {
        return KWFTPFileRep::newWithType(type, name, this);
    }
};

class FtpFileRep : public ::testing::Test {
protected:
    std::shared_ptr<ListingDocument> doc = std::make_shared<ListingDocument>();
    KWFileRepPtr root, dir;
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();

    void SetUp() override {
        root = doc->newDirectoryRep(KWTypeDirectory, "host");
        doc->setRootRep(root);
        dir = doc->directoryForPath("/pub");
        kw::setAlertPresenter(alerts);
    }
    void TearDown() override { kw::setAlertPresenter(nullptr); }
    KWFTPFileRep& ftp(const KWFileRepPtr& rep) { return static_cast<KWFTPFileRep&>(*rep); }
    int load(const std::string& data, int style = kListingUnix, int op = KWOpLoadDirectory, KWFileRepPtr on = nullptr) {
        doc->format.style = style;
        if (!on) on = dir;
        return ftp(on).parseData(data, op, doc.get(), on->fullPath(), false, nullptr);
    }
    std::vector<std::string> names() {
        std::vector<std::string> n;
        for (const auto& r : dir->fileArray()) n.push_back(r->filename());
        std::sort(n.begin(), n.end());
        return n;
    }
};

const std::string kTwo = "-rw-r--r-- 1 a b 10 Jan  1  2020 file\r\n"
                         "drwxr-xr-x 2 a b 4096 Jan  1  2020 sub\r\n";

}  // namespace

TEST_F(FtpFileRep, AReloadKeepsTheRepsOfWhatIsStillThere) {
    ASSERT_EQ(load(kTwo), 1);
    KWFileRepPtr file = dir->fileWithName("file"), sub = dir->fileWithName("sub");
    ASSERT_TRUE(file && sub);
    EXPECT_EQ(file->repStatus(), KWStatusValid);
    EXPECT_EQ(file->fSize(), 10);
    EXPECT_EQ(sub->repStatus(), KWStatusInvalid) << "a directory is loaded when it is shown";
    EXPECT_EQ(sub->parent(), dir.get());
    EXPECT_NE(dynamic_cast<KWFTPFileRep*>(file.get()), nullptr);

    ASSERT_EQ(load("-rw-r--r-- 1 a b 99 Jan  2  2020 file\r\n-rw-r--r-- 1 a b 1 Jan  1  2020 new\r\n"), 1);
    EXPECT_EQ(dir->fileWithName("file"), file);
    EXPECT_EQ(file->fSize(), 99);
    EXPECT_EQ(textOf(file->modifyDate()), "2020-01-02 00:00:00");
    EXPECT_EQ(names(), (std::vector<std::string>{"file", "new"}));
    EXPECT_TRUE(sub->isDeleted());
}

TEST_F(FtpFileRep, NamesStayTheServersBytes) {
    doc->setCharacterEncoding(5);  // ISO Latin-1: decoding would turn \xe9 into two bytes
    ASSERT_EQ(load("-rw-r--r-- 1 a b 1 Jan  1  2020 caf\xe9\r\nlrwxrwxrwx 1 a b 1 Jan  1  2020 l -> \xff\r\n"), 1);
    KWFileRepPtr cafe = dir->fileWithName("caf\xe9");
    ASSERT_TRUE(cafe);
    EXPECT_EQ(cafe->isUpperAscii(), 1);
    EXPECT_EQ(cafe->opfilename(), "caf\xe9");
    EXPECT_EQ(dir->fileWithName("l")->linkTo(), "\xff");
}

// A listing that stops inside a line is not all of the directory: nothing is replaced.
TEST_F(FtpFileRep, AListingCutShortLeavesTheChildren) {
    ASSERT_EQ(load(kTwo), 1);
    std::string error;
    doc->format.style = kListingUnix;
    EXPECT_EQ(ftp(dir).parseData("-rw-r--r-- 1 a b 10 Jan  1  2020 file\r\n-rw-r--r-- 1 a b 10 Jan  1  2020 su", 3,
                                 doc.get(), dir->fullPath(), false, &error),
              2);
    EXPECT_NE(error.find("cut short"), std::string::npos) << error;
    EXPECT_EQ(names(), (std::vector<std::string>{"file", "sub"}));
    EXPECT_FALSE(dir->fileWithName("sub")->isDeleted());
}

TEST_F(FtpFileRep, AnErrorMessageInsteadOfAListing) {
    ASSERT_EQ(load(kTwo), 1);
    EXPECT_EQ(load("ls: /pub: No such file or directory\r\n", kListingUnixTotal), 2);
    EXPECT_TRUE(dir->isDeleted());
}

TEST_F(FtpFileRep, AnEmptyListingEmptiesTheDirectory) {
    ASSERT_EQ(load(kTwo), 1);
    ASSERT_EQ(load("", kListingUnix), 1);
    EXPECT_EQ(dir->childCount(), 0u);
    // A short listing is still read: a name of one letter in a names-only listing.
    ASSERT_EQ(load("a/\r\n", kListingMacNames), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(dir->fileWithName("a")->isDirectory());
}

TEST_F(FtpFileRep, TheOwnEntryDescribesTheDirectoryButNotTheRoot) {
    const std::string self = "drwx--x--x 2 joe staff 4096 Jan  1  2020 .\r\n";
    ASSERT_EQ(load(self + kTwo), 1);
    EXPECT_EQ(dir->permissions(), 0711);
    EXPECT_EQ(dir->fileOwner(), "joe");
    EXPECT_EQ(dir->childCount(), 2u);
    const int rootPerms = root->permissions();
    ASSERT_EQ(load(self, kListingUnix, KWOpLoadDirectory, root), 1);
    EXPECT_EQ(root->permissions(), rootPerms);
}

TEST_F(FtpFileRep, AListedLinkIsADirectoryOrALinkToAFile) {
    ASSERT_EQ(load("lrwxrwxrwx 1 a b 3 Jan  1  2020 tofile -> x\r\nlrwxrwxrwx 1 a b 3 Jan  1  2020 todir -> y\r\n"), 1);
    KWFileRepPtr toFile = dir->fileWithName("tofile"), toDir = dir->fileWithName("todir");
    // Listed itself, a link to a file shows only its own line (or the path it was asked by).
    EXPECT_EQ(load("lrwxrwxrwx 1 a b 3 Jan  1  2020 tofile -> x\r\n", kListingUnix, KWOpLoadLinkTarget, toFile), 0);
    EXPECT_EQ(toFile->fileType(), KWTypeLinkToFile);
    EXPECT_EQ(load(kTwo, kListingUnix, KWOpLoadLinkTarget, toDir), 1);
    EXPECT_EQ(toDir->fileType(), KWTypeDirectory);
    EXPECT_EQ(toDir->childCount(), 2u);
    // With "total" first, a listing without one is no directory's.
    ASSERT_EQ(load("lrwxrwxrwx 1 a b 3 Jan  1  2020 todir -> y\r\n"), 1);
    toDir = dir->fileWithName("todir");
    EXPECT_EQ(load("-rw-r--r-- 1 a b 1 Jan  1  2020 y\r\n", kListingUnixTotal, KWOpLoadLinkTarget, toDir), 0);
    EXPECT_EQ(toDir->fileType(), KWTypeLinkToFile);
}

TEST_F(FtpFileRep, ADocumentWithoutAListingStyleIsRefused) {
    auto shell = std::make_shared<KWRexecFileSystemRep>();
    auto rep = KWFTPFileRep::newWithType(KWTypeDirectory, "x", shell.get());
    std::string error;
    EXPECT_EQ(ftp(rep).parseData(kTwo, KWOpLoadDirectory, shell.get(), "/x", false, &error), 0);
    EXPECT_NE(error.find("not an FTP connection"), std::string::npos);
    EXPECT_EQ(rep->childCount(), 0u);
}

TEST_F(FtpFileRep, WhatFtpCannotDoIsSaid) {
    ASSERT_EQ(load("-rwsr-xr-x 1 a b 10 Jan  1  2020 setuid\r\n" + kTwo), 1);
    KWFileRepPtr setuid = dir->fileWithName("setuid");
    dir->fileOp(KWOpLink, setuid);
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].message, "FTP protocol does not support linking");

    alerts->clear();
    alerts->script({kw::AlertDefault});  // "Cancel"
    EXPECT_EQ(setuid->setPerms(0755, 0, 0, 1, 1), 0);
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].message, "/pub/setuid has advanced permissions, this operation is likely to fail. "
                                          "You should use a shell to change permissions on this file.");
    EXPECT_EQ(alerts->shown()[0].defaultButton, "Cancel");
    EXPECT_EQ(alerts->shown()[0].alternateButton, "Try Anyway");

    // Commands take names as they are: no shell quoting, no shell asked whether a file is there.
    alerts->clear();
    ASSERT_EQ(load("-rw-r--r-- 1 a b 10 Jan  1  2020 it's $(here)\r\n"), 1);
    KWFileRepPtr quoted = dir->fileWithName("it's $(here)");
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->opfilename(), "it's $(here)");
    EXPECT_EQ(quoted->validateExistence(), 0);
    EXPECT_TRUE(alerts->shown().empty());
}

// A server can make the program hold only so much of one listing: past a ceiling the
// listing fails with its reason and the directory keeps the children it had.
TEST_F(FtpFileRep, AListingPastACeilingFailsWithItsReason) {
    ASSERT_EQ(load(kTwo), 1);
    std::string many;
    for (size_t i = 0; i < kw::kMaxDirectoryEntries + 3; ++i) many += "x\n";
    const std::string wide = "-rw-r--r-- 1 a b 1 Jan  1  2020 " + std::string(kw::kMaxListingLineLength, 'n') + "\r\n";
    struct Case {
        const char* what;
        std::string data;
        int style;
        bool machine;
        const char* says;
    } cases[] = {
        {"more entries than a directory may have", many, kListingMacNames, false, "has more than 1000000 entries"},
        {"a line longer than a listing line may be", kTwo + wide, kListingUnix, false, "is longer than 65536 bytes"},
        {"the same in a machine listing", "type=file; " + std::string(kw::kMaxListingLineLength, 'm') + "\r\n", kListingUnix,
         true, "is longer than 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doc->format.style = c.style;
        doc->format.machine = c.machine;
        std::string error;
        EXPECT_NE(ftp(dir).parseData(c.data, KWOpLoadDirectory, doc.get(), dir->fullPath(), false, &error), 1);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(names(), (std::vector<std::string>{"file", "sub"}));
    }
}
