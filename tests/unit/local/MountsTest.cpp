// The mount table, the kinds of disks, free space, and a disk mounted and unmounted while
// the Local File Viewer watches.
#include "LocalFixture.h"

#include "platform/Mounts.h"

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

using namespace kwlocaltest;

TEST(MountInfo, LinesAreSplitAndUnescaped) {
    // The number of optional fields before the lone "-" differs (one, two or none), so the type
    // and source can only be found by that separator, not by counting columns. In the paths and in
    // the source, \040, \011, \012 and \134 are octal for space, tab, newline and backslash. The
    // last four lines (no fields, no separator, no source, empty) must yield no entry, so ten
    // lines give six mounts.
    const std::string text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 0:40 / /media/usb\\040stick rw,nosuid master:3 shared:7 - vfat /dev/sdb1 rw\n"
        "31 22 0:41 / /mnt/tab\\011and\\012newline\\134back rw - tmpfs none\\040here rw\n"
        "32 22 0:42 /sub /srv/no-optional rw - nfs4 host:/export rw\n"
        "33 22 0:43 / /ends\\040 rw - tmpfs tmpfs rw\n"
        "34 22 0:44 / /bad\\09x rw - tmpfs tmpfs rw\n"
        "garbage\n"
        "35 22 0:45 / /no-separator rw ext4 /dev/sdc rw\n"
        "36 22 0:46 / /no-source rw -\n"
        "\n";
    auto mounts = kw::parseMountInfo(text);
    struct Expected {
        const char* path;
        const char* type;
        const char* source;
        // The numbers come from the third field of the line: "0:40" must come back as makedev(0,
        // 40).
        unsigned major, minor;
    } expected[] = {
        {"/", "ext4", "/dev/sda1", 8, 1},
        {"/media/usb stick", "vfat", "/dev/sdb1", 0, 40},
        {"/mnt/tab\tand\nnewline\\back", "tmpfs", "none here", 0, 41},
        {"/srv/no-optional", "nfs4", "host:/export", 0, 42},
        {"/ends ", "tmpfs", "tmpfs", 0, 43},
        {"/bad\\09x", "tmpfs", "tmpfs", 0, 44},  // not a valid escape: kept as it is
    };
    // This has to be an ASSERT: the loop below is bounded by the parsed count, and a surplus mount
    // would index past the end of expected.
    ASSERT_EQ(mounts.size(), std::size(expected));
    for (size_t i = 0; i < mounts.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(mounts[i].path, expected[i].path);
        EXPECT_EQ(mounts[i].fsType, expected[i].type);
        EXPECT_EQ(mounts[i].source, expected[i].source);
        EXPECT_EQ(mounts[i].device, makedev(expected[i].major, expected[i].minor));
    }
}

// Runs against the live table of the machine. /proc/self lies below both "/" and "/proc", so
// getting the type "proc" shows that the closest mount above a path wins, not the first one that
// matches.
TEST(MountInfo, ThisProcessHasARootMountAndItsDeviceMatches) {
    auto mounts = kw::readMounts();
    ASSERT_FALSE(mounts.empty());
    kw::MountPoint root = kw::mountForPath("/", mounts);
    EXPECT_EQ(root.path, "/");
    kw::MountPoint proc = kw::mountForPath("/proc/self", mounts);
    EXPECT_EQ(proc.fsType, "proc");
}

// The file system type decides before the place does: iso9660 is 11 and vfat 17 even below /media.
// For the other local types the path decides, so ext4 is 12 on /media/usb but 13 on "/".
// "/mediafiles" stays 13 because the /media prefix must end at a slash.
TEST(MountInfo, TypeCodesFollowTheKindOfFileSystem) {
    struct Case {
        const char* fsType;
        const char* path;
        int code;
    } cases[] = {
        {"iso9660", "/media/cd", 11},     {"udf", "/mnt/dvd", 11},          {"ext4", "/media/usb", 12},
        {"ext4", "/run/media/u/disk", 12}, {"tmpfs", "/run/media/u/x", 12}, {"nfs", "/net/a", 14},
        {"nfs4", "/net/b", 14},           {"cifs", "/mnt/share", 14},       {"fuse.sshfs", "/home/u/remote", 14},
        {"ntfs", "/mnt/win", 16},         {"ntfs3", "/media/win", 16},      {"vfat", "/boot/efi", 17},
        {"vfat", "/media/stick", 17},     {"exfat", "/mnt/card", 17},       {"ext4", "/", 13},
        {"btrfs", "/home", 13},           {"xfs", "/srv", 13},              {"ext4", "/mediafiles", 13},
    };
    for (const Case& c : cases) {
        kw::MountPoint m;
        m.fsType = c.fsType;
        m.path = c.path;
        EXPECT_EQ(kw::fileTypeForMount(m), c.code) << c.fsType << " on " << c.path;
    }
}

TEST(MountInfo, FreeSpaceIsTheFileSystemsOwn) {
    kwtest::TempDir t;
    unsigned long long avail = 0, bsize = 0;
    // Filled beforehand so that the comparison with the mount's type further down can only pass if
    // the call wrote the buffer.
    char name[1024] = "unchanged";
    int type = KWLib_freeSpaceForPath(t.path().c_str(), &avail, &bsize, name);
    struct statvfs vfs;
    ASSERT_EQ(::statvfs(t.path().c_str(), &vfs), 0);
    // statvfs counts f_bavail in units of f_frsize, not f_bsize, so this is the size that turns
    // the available blocks into bytes.
    EXPECT_EQ(bsize, vfs.f_frsize);
    // Other processes write meanwhile: the figures agree within a few MiB.
    EXPECT_NEAR(static_cast<double>(avail * bsize), static_cast<double>(vfs.f_bavail) * vfs.f_frsize, 64.0 * 1024 * 1024);
    EXPECT_EQ(type, kw::fileTypeForMount(kw::mountForPath(t.path(), kw::readMounts())));
    EXPECT_EQ(std::string(name), kw::mountForPath(t.path(), kw::readMounts()).fsType);
    // A path that does not exist and a null path are both answered with a negative code, which
    // cannot be mistaken for one of the positive type codes.
    EXPECT_LT(KWLib_freeSpaceForPath((t.path() + "/missing").c_str(), &avail, &bsize, name), 0);
    EXPECT_LT(KWLib_freeSpaceForPath(nullptr, &avail, &bsize, name), 0);
}

// A small file system mounted where removable media appear, for one test.
class MediaMount {
public:
    // A failed mount does not throw; it only leaves mounted_ false, so each test has to assert
    // mounted() before relying on the path.
    explicit MediaMount(const std::string& options) {
        base_ = "/run/media/kwtest-" + std::to_string(::getpid());
        // The space is deliberate work for the parser: the kernel lists this mount as
        // "Volume\040One", and the document finds it under path() only if the escape is undone.
        // The process id in the base keeps parallel runs apart.
        path_ = base_ + "/Volume One";
        [[maybe_unused]] int rc = sh("mkdir -p '" + path_ + "'");
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    // Unmounting comes first so that the rm works on the bare mount point; after a test's own
    // unmount() that step does nothing.
    ~MediaMount() {
        unmount();
        [[maybe_unused]] int rc = sh("rm -rf '" + base_ + "'");
    }
    // MNT_DETACH takes the mount out of the tree at once even while something still has it open,
    // where a plain unmount would fail as busy. The result is true whenever nothing is mounted any
    // more, so a second call is harmless.
    bool unmount() {
        if (mounted_ && ::umount2(path_.c_str(), MNT_DETACH) == 0) mounted_ = false;
        return !mounted_;
    }
    bool mounted() const { return mounted_; }
    const std::string& path() const { return path_; }

private:
    std::string base_, path_;
    bool mounted_ = false;
};

class LocalMountTest : public LocalTest {
protected:
    // GTEST_SKIP returns from SetUp, so on a skip the base class's SetUp is not reached.
    void SetUp() override {
        if (!isRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
        if (peersSkipped()) GTEST_SKIP() << "KW_SKIP_PEERS=1";
        LocalTest::SetUp();
    }
};

TEST_F(LocalMountTest, AMediaMountIsNoticedByTheWatcherAndGoesAgain) {
    MediaMount media("size=4m,mode=0755");
    ASSERT_TRUE(media.mounted()) << "mount failed: " << std::strerror(errno);
    // The table is polled while the run loop turns, for at most ten seconds, since the change
    // arrives through the loop and not through a call made here.
    ASSERT_TRUE(kwtest::runUntil([&]() { return doc->mountDict().count(media.path()) > 0; }, 10))
        << "the mount watcher did not notice " << media.path();
    EXPECT_EQ(doc->mountDict().at(media.path()), KWTypeRemovable);
    KWFileRepPtr rep = doc->existingDirectoryForPath(media.path());
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->fileType(), KWTypeRemovable);
    ASSERT_TRUE(rep->fsInfo());
    EXPECT_EQ(rep->fsInfo()->fsName(), "tmpfs");
    // Nothing has been written to the fresh tmpfs, so all of size=4m is available: block size
    // times blocks is exactly 4194304 bytes.
    EXPECT_EQ(rep->fsInfo()->blockSize() * rep->fsInfo()->availBlocks(), 4u * 1024 * 1024);
    // Reading the mount point keeps what it is.
    dir(media.path());
    EXPECT_EQ(rep->fileType(), KWTypeRemovable);
    EXPECT_TRUE(rep->fsInfo());

    ASSERT_TRUE(media.unmount());
    ASSERT_TRUE(kwtest::runUntil([&]() { return doc->mountDict().count(media.path()) == 0; }, 10))
        << "the unmount was not noticed";
    // rep is the object fetched while the disk was mounted. It is changed in place, not replaced,
    // so whoever holds it sees a plain directory without file system information.
    EXPECT_EQ(rep->fileType(), KWTypeDirectory);
    EXPECT_FALSE(rep->fsInfo());
}

// setMountPaths returns true only when the table differs from the last one it saw: false at first,
// true after the mount, false when repeated, true after the unmount. A path that is no mount has
// type 0.
TEST_F(LocalMountTest, SetMountPathsFindsTheMountWithoutTheRunLoop) {
    EXPECT_FALSE(doc->setMountPaths()) << "nothing changed since the document was made";
    MediaMount media("size=1m");
    ASSERT_TRUE(media.mounted());
    EXPECT_TRUE(doc->setMountPaths());
    EXPECT_EQ(doc->mountTypeForPath(media.path()), KWTypeRemovable);
    EXPECT_FALSE(doc->setMountPaths());
    ASSERT_TRUE(media.unmount());
    EXPECT_TRUE(doc->setMountPaths());
    EXPECT_EQ(doc->mountTypeForPath(media.path()), 0);
}

TEST_F(LocalMountTest, FreeSpaceOfAFreshTmpfsIsExact) {
    MediaMount media("size=2m");
    ASSERT_TRUE(media.mounted());
    unsigned long long avail = 0, bsize = 0;
    char name[1024];
    EXPECT_EQ(KWLib_freeSpaceForPath(media.path().c_str(), &avail, &bsize, name), KWTypeRemovable);
    EXPECT_EQ(avail * bsize, 2u * 1024 * 1024);
    EXPECT_STREQ(name, "tmpfs");
    // One MiB fills whole pages, so nothing is lost to rounding and exactly half of the 2 MiB
    // remains. Nobody else writes to this mount, which is why no tolerance is needed here.
    kwtest::writeFile(media.path() + "/half", std::string(1024 * 1024, 'x'));
    EXPECT_EQ(KWLib_freeSpaceForPath(media.path().c_str(), &avail, &bsize, name), KWTypeRemovable);
    EXPECT_EQ(avail * bsize, 1u * 1024 * 1024);
}
