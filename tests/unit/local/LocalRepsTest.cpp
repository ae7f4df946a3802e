// The local tree read from real directories: entry kinds, exact names, links, loops,
// unreadable entries and noticing changed directories.
#include "LocalFixture.h"

#include "platform/Mounts.h"
#include "platform/Process.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

using namespace kwlocaltest;

namespace {

// Gives nullopt when the stat call fails, so an entry that isn't there has no date rather than the
// epoch. With followLinks false a link's own date is read, otherwise its target's. The nanoseconds
// are kept because the tests compare this value with a rep's date for equality.
KWDate mtimeOf(const std::string& path, bool followLinks) {
    struct stat st;
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                 std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

// bind() is what creates the socket's entry in the directory, and the entry stays after the
// descriptor is closed, so nothing has to listen for the test. The path must fit into sun_path
// with its terminating zero. The assertion returns from this helper only; the calling test goes
// on.
void makeSocket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    ::close(fd);
}

// Sets both the access and the modification time, with zero nanoseconds. A link given here gets
// the new date itself, since it is not followed.
void setMtime(const std::string& path, time_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}  // namespace

class LocalRepsTest : public LocalTest {};

TEST_F(LocalRepsTest, TheRootIsTheMachineAndItsDisksAreTheMountPointsOfInterest) {
    KWFileRepPtr root = doc->rootRep();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->filename(), kw::hostName());
    EXPECT_EQ(root->fullPath(), "/");
    EXPECT_TRUE(root->isRoot());
    EXPECT_EQ(doc->directoryForPath("/"), root);
    ASSERT_TRUE(root->fsInfo()) << "the root file system has its free space";
    EXPECT_GT(root->fsInfo()->blockSize(), 0u);
    ASSERT_TRUE(doc->homeDirectoryRep());
    EXPECT_EQ(doc->homeDirectoryRep()->fullPath(), kw::homeDirectory());

    // Every disk is a mount point of this process, and none of the pseudo file systems is.
    std::map<std::string, std::string> kinds;
    // Keyed by path, so where several file systems are mounted on one path the last one listed
    // gives the type.
    for (const auto& m : kw::readMounts()) kinds[m.path] = m.fsType;
    EXPECT_TRUE(doc->mountDict().count("/"));
    for (const auto& [path, type] : doc->mountDict()) {
        // This has to stop the test before the lookups below: kinds[path] would insert an empty
        // type for an unknown path, and the three comparisons would then pass.
        ASSERT_TRUE(kinds.count(path)) << path;
        EXPECT_NE(kinds[path], "proc") << path;
        EXPECT_NE(kinds[path], "sysfs") << path;
        EXPECT_NE(kinds[path], "cgroup2") << path;
    }
    // The loop above judges by type, this one by path, so a pseudo mount of a type not named
    // there, as /dev may have, is caught as well.
    for (const char* pseudo : {"/proc", "/sys", "/dev"}) EXPECT_FALSE(doc->mountDict().count(pseudo)) << pseudo;
}

TEST_F(LocalRepsTest, EveryKindOfEntryGetsItsTypeSizeAndLink) {
    kwtest::TempDir t;
    const std::string d = t.path();
    kwtest::writeFile(t.file("file"), "twelve bytes");
    kwtest::writeFile(t.file("run"), "#!/bin/sh\n");
    ::chmod(t.file("run").c_str(), 0710);
    // Link texts are relative and resolve from the link's own directory. symlink() doesn't check
    // its target, so links may be made before the entries they name, as toFifo is before fifo.
    ASSERT_EQ(::symlink("run", t.file("toRun").c_str()), 0);
    ASSERT_EQ(::symlink("fifo", t.file("toFifo").c_str()), 0);
    ASSERT_EQ(::mkdir(t.file("dir").c_str(), 0750), 0);
    ASSERT_EQ(::symlink("file", t.file("toFile").c_str()), 0);
    ASSERT_EQ(::symlink("dir", t.file("toDir").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere/at/all", t.file("dangling").c_str()), 0);
    // Each of the two links leads to the other, so following either never reaches an entry and
    // stat() fails. The table expects the same type as for a dangling link, with no target type.
    ASSERT_EQ(::symlink("loopB", t.file("loopA").c_str()), 0);
    ASSERT_EQ(::symlink("loopA", t.file("loopB").c_str()), 0);
    // Points back at the directory that holds it. It must come out as an ordinary linked
    // directory, and listing the parent must not descend through it without end.
    ASSERT_EQ(::symlink(".", t.file("self").c_str()), 0);
    ASSERT_EQ(::mkfifo(t.file("fifo").c_str(), 0640), 0);
    makeSocket(t.file("sock"));
    bool devices = isRoot() && !peersSkipped();
    if (devices) {
        ASSERT_EQ(::mknod(t.file("chr").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        ASSERT_EQ(::mknod(t.file("blk").c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
    }
    ::chmod(t.file("file").c_str(), 0604);
    // Moves the file's date far from that of toFile, which was just created. Without it the later
    // check that the link shows its own date could compare two nearly equal times. It has to
    // follow the writing of the file, which would set the date anew.
    setMtime(t.file("file"), 1000000000);

    struct Case {
        const char* name;
        int type;
        bool dirRep;
        const char* link;
        double size;  // -1: the entry's own size on disk
        // Stays 0 both for entries that are no links and for links whose target can't be reached.
        int target;   // what a link points to
    };
    // A link's size is the length of its text: "nowhere/at/all" has 14 characters, "run" has 3.
    // toRun is expected as a plain file although run itself is an executable, so the execute bit
    // isn't carried over through a link.
    const Case cases[] = {
        {"file", KWTypeFile, false, "", 12, 0},
        {"run", KWTypeExecutable, false, "", 10, 0},  // an execute bit, as listings read it
        {"dir", KWTypeDirectory, true, "", -1, 0},
        {"toFile", KWTypeFile, false, "file", 4, KWTypeFile},  // the link's own size, not the file's
        {"toRun", KWTypeFile, false, "run", 3, KWTypeFile},
        {"toFifo", KWTypeFile, false, "fifo", 4, KWTypeUnknownSpecial},
        {"toDir", KWTypeDirectory, true, "dir", 3, KWTypeDirectory},
        {"dangling", KWTypeUnknownLink, false, "nowhere/at/all", 14, 0},
        {"loopA", KWTypeUnknownLink, false, "loopB", 5, 0},
        {"self", KWTypeDirectory, true, ".", 1, KWTypeDirectory},
        {"fifo", KWTypeUnknownSpecial, false, "", 0, 0},
        {"sock", KWTypeSocket, false, "", 0, 0},
        {"chr", KWTypeDevice, false, "", 0, 0},
        {"blk", KWTypeDevice, false, "", 0, 0},
    };
    KWFileRepPtr parent = dir(d);
    ASSERT_EQ(parent->repStatus(), KWStatusValid);
    // Thirteen entries are always made: the twelve non-device rows of the table and loopB, which
    // has no row. The two device nodes bring it to 15.
    EXPECT_EQ(parent->childCount(), devices ? 15u : 13u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!devices && (std::string(c.name) == "chr" || std::string(c.name) == "blk")) continue;
        KWFileRepPtr rep = parent->fileWithName(c.name);
        ASSERT_TRUE(rep);
        EXPECT_EQ(rep->fileType(), c.type);
        // Checks the class of the rep apart from its type value: a link to a directory must be a
        // directory rep too, while a dangling or looping link must not be.
        EXPECT_EQ(dynamic_cast<KWLocalDirRep*>(rep.get()) != nullptr, c.dirRep);
        EXPECT_EQ(rep->linkTo(), c.link);
        EXPECT_EQ(rep->isLink(), *c.link != '\0');
        EXPECT_EQ(rep->linkTargetType(), c.target);
        struct stat own;
        ASSERT_EQ(::lstat(t.file(c.name).c_str(), &own), 0);
        // A directory's size depends on the file system, so for "dir" the expected value is taken
        // from lstat() instead of the table.
        EXPECT_EQ(rep->fSize(), c.size < 0 ? static_cast<double>(own.st_size) : c.size);
        // Mode and date are the entry's own, a link's too, as a shell's listing shows them.
        EXPECT_EQ(rep->permissions(), static_cast<int>(own.st_mode & 07777));
        EXPECT_EQ(rep->modifyDate(), mtimeOf(t.file(c.name), false));
        EXPECT_EQ(rep->fileOwner(), "root") << "owners by name";
        EXPECT_EQ(rep->parent(), parent.get());
    }
    // Linux reports mode 0777 for symbolic links, whereas the target was set to 0604, so this
    // tells the two apart.
    EXPECT_EQ(parent->fileWithName("toFile")->permissions(), 0777);
    EXPECT_NE(parent->fileWithName("toFile")->modifyDate(), mtimeOf(t.file("file"), false));
    // A linked directory is a directory of its own in the tree, under its own path.
    EXPECT_EQ(parent->fileWithName("toDir")->fullPath(), t.file("toDir"));
    // Looking a path up must give the very rep that the parent lists, not a second one for the
    // same directory.
    EXPECT_EQ(doc->directoryForPath(t.file("toDir")), parent->fileWithName("toDir"));
    // The skip stands at the end so that every check not needing a device node has run by then.
    if (!devices) GTEST_SKIP() << "device entries need root (mknod), and KW_SKIP_PEERS unset";
}

// Needs a file system that tells upper from lower case; on another one README and readme would be
// one file and the count of 3 would fail.
TEST_F(LocalRepsTest, NamesAreExactAndDifferOnlyInCase) {
    kwtest::TempDir t;
    kwtest::writeFile(t.file("README"), "upper");
    kwtest::writeFile(t.file("readme"), "lower");
    kwtest::writeFile(t.file("ReadMe.TXT"), "mixed");
    KWFileRepPtr d = dir(t.path());
    ASSERT_EQ(d->childCount(), 3u);
    ASSERT_TRUE(d->fileWithName("README"));
    ASSERT_TRUE(d->fileWithName("readme"));
    EXPECT_NE(d->fileWithName("README"), d->fileWithName("readme"));
    EXPECT_EQ(d->fileWithName("README")->fSize(), 5);
    EXPECT_EQ(d->fileWithName("ReadMe.TXT")->filename(), "ReadMe.TXT");
    // Differs from both existing spellings in case alone, so a lookup that ignored case would
    // return one of them.
    EXPECT_FALSE(d->fileWithName("Readme"));
    EXPECT_FALSE(d->fileWithName("readme.txt"));
    EXPECT_FALSE(doc->existingDirectoryForPath(kw::lowercaseString(t.path()) + "/X")) << "no folding of paths";
}

TEST_F(LocalRepsTest, ReloadingKeepsRepsAndFollowsChangesOfKind) {
    kwtest::TempDir t;
    kwtest::writeFile(t.file("stays"), "1");
    kwtest::writeFile(t.file("becomesDir"), "1");
    kwtest::writeFile(t.file("goes"), "1");
    KWFileRepPtr d = dir(t.path());
    // These references are held across the reload, to compare identity for one entry and to look
    // at the other after it has left the listing.
    KWFileRepPtr stays = d->fileWithName("stays");
    KWFileRepPtr goes = d->fileWithName("goes");
    ASSERT_TRUE(stays && goes);
    ASSERT_EQ(::unlink(t.file("goes").c_str()), 0);
    // The name stays but the entry changes from file to directory. Updating the type of the old
    // rep wouldn't be enough, as the class has to change with it.
    ASSERT_EQ(::unlink(t.file("becomesDir").c_str()), 0);
    ASSERT_EQ(::mkdir(t.file("becomesDir").c_str(), 0755), 0);
    kwtest::writeFile(t.file("stays"), "longer now");
    // The result isn't needed: the checks go through d, taken before the changes, and so also
    // require that the reload updates that same rep.
    dir(t.path());
    EXPECT_EQ(d->fileWithName("stays"), stays);
    EXPECT_EQ(stays->fSize(), 10);
    EXPECT_FALSE(d->fileWithName("goes"));
    // The rep is gone from its parent but still alive through the reference held here, and must
    // tell its holder that the entry no longer exists.
    EXPECT_TRUE(goes->isDeleted());
    ASSERT_TRUE(d->fileWithName("becomesDir"));
    EXPECT_TRUE(dynamic_cast<KWLocalDirRep*>(d->fileWithName("becomesDir").get()));
    EXPECT_EQ(d->fileWithName("becomesDir")->fileType(), KWTypeDirectory);
}

TEST_F(LocalRepsTest, MissingAndUnreadableDirectoriesGetTheirStatus) {
    kwtest::TempDir t;
    KWFileRepPtr missing = dir(t.file("not-there"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->repStatus(), KWStatusMissing);
    ASSERT_EQ(::symlink("not-there", t.file("dangling").c_str()), 0);
    // The link itself exists, but reading through it finds nothing, so it counts as missing just
    // like a name that isn't there.
    EXPECT_EQ(dir(t.file("dangling"))->repStatus(), KWStatusMissing);
    kwtest::writeFile(t.file("plain"), "x");
    EXPECT_EQ(dir(t.file("plain"))->repStatus(), KWStatusUnreadable) << "a file is no directory to read";
}

TEST_F(LocalRepsTest, UnreadableEntriesAsAnUnprivilegedUser) {
    // Root passes permission checks on files and directories, so as root alone the closed entries
    // would look readable; an ordinary user couldn't switch to another one.
    if (!isRoot()) GTEST_SKIP() << "needs root to take a throwaway user's rights";
    if (peersSkipped()) GTEST_SKIP() << "KW_SKIP_PEERS=1";
    OpenDir t;
    ASSERT_EQ(::mkdir(t.file("tree").c_str(), 0755), 0);
    std::string tree = t.file("tree");
    kwtest::writeFile(tree + "/public", "p");
    kwtest::writeFile(tree + "/secret", "s");
    ::chmod((tree + "/secret").c_str(), 0600);
    ASSERT_EQ(::mkdir((tree + "/closed").c_str(), 0700), 0);
    kwtest::writeFile(tree + "/closed/inner", "i");
    ASSERT_EQ(::mkdir((tree + "/open").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("secret", (tree + "/toSecret").c_str()), 0);
    // Read once with root's rights first: the icon tables and user names are set up then.
    dir(tree);

    // Statuses are copied out inside the callback and compared after it, when root's rights are
    // back. The reps are shared with the tree and change status when read again, as closed does at
    // the end.
    int treeStatus = 0, closedStatus = 0, secretStatus = 0, publicStatus = 0, openStatus = 0, linkStatus = 0;
    std::string linkTo;
    asThrowawayUser([&]() {
        KWFileRepPtr d = dir(tree);
        treeStatus = d->repStatus();
        secretStatus = d->fileWithName("secret")->repStatus();
        publicStatus = d->fileWithName("public")->repStatus();
        openStatus = d->fileWithName("open")->repStatus();
        linkStatus = d->fileWithName("toSecret")->repStatus();
        linkTo = d->fileWithName("toSecret")->linkTo();
        closedStatus = dir(tree + "/closed")->repStatus();
    });
    EXPECT_EQ(treeStatus, KWStatusValid);
    EXPECT_EQ(secretStatus, KWStatusUnreadable);
    EXPECT_EQ(publicStatus, KWStatusValid);
    // Only tree and closed are ever read here, so open is known from its parent's listing alone.
    // For a directory this status means "not read yet", not an error.
    EXPECT_EQ(openStatus, KWStatusInvalid) << "a readable directory waits to be read";
    EXPECT_EQ(linkTo, "secret") << "a link keeps its text; its own status says nothing";
    EXPECT_NE(linkStatus, KWStatusMissing);
    EXPECT_EQ(closedStatus, KWStatusUnreadable);
    // With root's rights again the same tree is readable.
    EXPECT_EQ(dir(tree + "/closed")->repStatus(), KWStatusValid);
}

TEST_F(LocalRepsTest, ChangedModificationDatesAreNoticed) {
    kwtest::TempDir t;
    ASSERT_EQ(::mkdir(t.file("a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(t.file("b").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(t.file("gone").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(t.file("real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("real", t.file("linked").c_str()), 0);
    KWFileRepPtr top = dir(t.path());
    KWFileRepPtr a = dir(t.file("a")), b = dir(t.file("b")), gone = dir(t.file("gone")), linked = dir(t.file("linked"));
    // All four must start out valid, or the invalid status expected below would prove nothing.
    for (const auto& r : {a, b, gone, linked}) ASSERT_EQ(r->repStatus(), KWStatusValid) << r->fullPath();
    ASSERT_TRUE(linked->isLink());

    setMtime(t.file("a"), 1234567890);                  // its date changed
    // Adding an entry changes the date of real, while the link's own date stays as it was.
    // Comparing the link's own date would miss this.
    kwtest::writeFile(t.file("real") + "/new", "x");    // the link's target changed
    ASSERT_EQ(::rmdir(t.file("gone").c_str()), 0);      // it went away
    // top is deliberately not in the list, yet is expected to become invalid through its changed
    // children. b is the control that must stay valid.
    doc->invalidateModifiedReps({a, b, gone, linked});
    EXPECT_EQ(a->repStatus(), KWStatusInvalid);
    EXPECT_EQ(b->repStatus(), KWStatusValid) << "an unchanged directory is not read again";
    EXPECT_EQ(gone->repStatus(), KWStatusInvalid);
    EXPECT_EQ(linked->repStatus(), KWStatusInvalid) << "links are followed for the date";
    EXPECT_EQ(top->repStatus(), KWStatusInvalid) << "the parent of a changed directory is read again too";

    // Reading again has to record the new date. Otherwise the second call below would find the
    // same difference again and invalidate the directory each time.
    dir(t.file("a"));
    EXPECT_EQ(a->modifyDate(), mtimeOf(t.file("a"), true));
    doc->invalidateModifiedReps({a});
    EXPECT_EQ(a->repStatus(), KWStatusValid);
}

TEST_F(LocalRepsTest, OpeningAFileHandsItsPathToTheChosenApplicationAsOneArgument) {
    kwtest::TempDir t;
    // A stand-in application that records the arguments it was given.
    std::string app = t.file("recorder");
    std::string record = t.file("args");
    // Each argument is written out followed by a line of dashes, so a path split at its spaces
    // would show up as several records.
    kwtest::writeFile(app, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n---\\n' \"$a\"; done > '" + record + "'\n");
    ::chmod(app.c_str(), 0755);
    // Holds a space, a semicolon, a command substitution and both kinds of quote. Were the path
    // put through a shell unquoted, it would fall apart or create a file named pwned.
    std::string name = "a file; $(touch pwned) 'q\".txt";
    kwtest::writeFile(t.file(name), "x");
    // The defaults are shared by the whole process, so the value is set back after use to keep it
    // from reaching other tests.
    kw::UserDefaults::standard().setVolatileValue("KWDefaultOpenApp", kw::PLValue(app));
    auto* rep = dynamic_cast<KWLocalFileRep*>(entry(t.path(), name).get());
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->openDocument(), 1);
    // The application runs as a process of its own, so its record may appear only after
    // openDocument() has returned.
    EXPECT_TRUE(kwtest::runUntil([&]() { return !kwtest::readFile(record).empty(); }, 10));
    kw::UserDefaults::standard().setVolatileValue("KWDefaultOpenApp", kw::PLValue(std::string()));
    EXPECT_EQ(kwtest::readFile(record), t.file(name) + "\n---\n");
    EXPECT_FALSE(kw::pathExists(t.file("pwned")));
    // A relative touch would land in the working directory of whichever process ran it, hence the
    // look in both places.
    EXPECT_FALSE(kw::pathExists("pwned"));

    kw::UserDefaults::standard().setVolatileValue("KWDefaultOpenApp", kw::PLValue(t.file("no-such-program")));
    EXPECT_EQ(rep->openDocument(), 0) << "a program that cannot be found opens nothing";
    kw::UserDefaults::standard().setVolatileValue("KWDefaultOpenApp", kw::PLValue(std::string()));
}
