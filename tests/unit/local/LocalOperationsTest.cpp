// The Local File Viewer's file commands end to end: through the reps and the document, on
// a worker, on real trees.
#include "LocalFixture.h"

#include "local/KWLocalConnection.h"
#include "model/KWOpCode.h"
#include "platform/ChildProcess.h"
#include "platform/Process.h"

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <grp.h>
#include <sys/mount.h>

using namespace kwlocaltest;

namespace {

// The mode is read with lstat, so a link answers with its own bits and not its target's. The mask
// 07777 keeps set-user-id, set-group-id and sticky beside the nine permission bits, which lets a
// test compare 04744 or 01755 whole. A path that cannot be read gives -1, which equals no mode a
// test expects.
int modeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The tests need this to be true for a dangling link too: the copy test expects it of a copied
// link whose target does not exist.
bool exists(const std::string& path) { return kw::pathExists(path); }

// Every path below `dir`, relative, sorted; directories end in "/", links show their text.
std::string listing(const std::string& dir) {
    // The directory goes to the shell as its first argument and not as part of the script text, so
    // a quote or a space in the path cannot change the command. The word "sh" after the script
    // fills $0.
    kw::ProcessOptions options;
    std::string out = dir + "/.listing";
    // find prints names as they are; the listing goes beside the tree and is left out.
    kw::ProcessResult r = kw::runProcess({"sh", "-c", "cd \"$1\" && find . -mindepth 1 ! -name .listing -printf '%y %p %l %s\\n' | LC_ALL=C sort > .listing", "sh", dir}, options);
    std::string text = kwtest::readFile(out);
    ::unlink(out.c_str());
    // The check comes after the unlink, so a failed run leaves no .listing in the tree that later
    // checks look at.
    if (!r.ok()) return "find failed";
    // A directory's own size depends on the file system: it is left out.
    std::string kept, line;
    // A line holds type, path, link text and size. For a directory "d ./tree  4096" is cut at its
    // last space and becomes "d ./tree ", with one space left at the end because the link text is
    // empty. A file keeps its size, as in "f ./a  12".
    std::istringstream lines(text);
    while (std::getline(lines, line)) kept += (line[0] == 'd' ? line.substr(0, line.rfind(' ')) : line) + "\n";
    return kept;
}

}  // namespace

// Adds a temporary directory and helpers whose relative paths start there. A test builds a tree on
// disk, has its directories read into reps, starts a command and waits for it before it looks at
// the disk. Whether a directory is read before or after a file is made matters: several tests make
// a file after the reading so that the reps do not know of it.
class LocalOperationsTest : public LocalTest {
protected:
    // As a member it is destroyed with the fixture, after TearDown has waited for the operations,
    // so a worker still busy at the end of a test does not lose its directory while it is waited
    // for.
    kwtest::TempDir t;

    // Runs a command on `target` with `source` and waits for it; answers the failures shown.
    std::vector<std::string> run(const KWFileRepPtr& target, int code, const KWFileRepPtr& source, const std::string& name = {}) {
        // Counted before the start, so that failures shown by earlier commands of the same test
        // are not reported again.
        size_t from = panel->questions().size();
        // The target receives the command and the source is what it works on. A copy, move or link
        // passes the receiving directory as target; delete, duplicate and compress pass the same
        // rep twice.
        target->fileOp(code, source, nullptr, name);
        EXPECT_TRUE(waitForOperations()) << "operation " << code << " did not end";
        // Only questions with a lone "OK" count as failures. A run that asked whether to replace
        // something can therefore still answer an empty list, and tests look at questionTexts()
        // for those.
        return failures(from);
    }
    // Waits for the operation just started; answers the failures shown since the last wait.
    std::vector<std::string> waitAndFailures() {
        // For commands started by a direct call such as changeNameTo, setPerms or getSizeInfo.
        // run() does not move seen_, so a test that mixed the two would get run()'s failures here
        // a second time.
        EXPECT_TRUE(waitForOperations());
        auto shown = failures(seen_);
        seen_ = panel->questions().size();
        return shown;
    }
    // Empties the directory between the cases of one test. The reps are not told, so a case has to
    // read the directory again before it takes entries from it.
    void clearTree() {
        for (const auto& name : entriesOf(t.path())) kw::removeRecursively(t.file(name));
    }
    // Names come in the order readdir gives them, unsorted, hidden ones included. A comparison
    // with a fixed list is therefore dependable for a single name, which is how the tests use it.
    // The names are collected before the caller removes anything, and a directory that cannot be
    // opened gives an empty list.
    static std::vector<std::string> entriesOf(const std::string& path) {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }
    // The number of panel questions that waitAndFailures() has already looked at.
    size_t seen_ = 0;
    // Splits at the last slash, so "/tmp/x/a" becomes entry "a" of "/tmp/x"; the path must contain
    // one. Each call reads the parent directory again. A test that needs the reps to lag behind
    // the disk must hold a rep from earlier and not call this.
    KWFileRepPtr file(const std::string& path) {
        size_t slash = path.rfind('/');
        return entry(path.substr(0, slash), path.substr(slash + 1));
    }
    std::string p(const std::string& relative) const { return t.file(relative); }
    void make(const std::string& relative, const std::string& contents = "x") { kwtest::writeFile(p(relative), contents); }
    // A failed ASSERT here leaves only this helper, not the test that called it; the test goes on
    // with the failure recorded. The mode given is still reduced by the process's umask.
    void makeDir(const std::string& relative, int mode = 0755) { ASSERT_EQ(::mkdir(p(relative).c_str(), mode), 0) << relative; }
    std::string contents(const std::string& relative) { return kwtest::readFile(p(relative)); }
};

// ---- Delete ---------------------------------------------------------------------------------

TEST_F(LocalOperationsTest, DeleteRemovesFilesAndTreesButNeverWhatLinksPointTo) {
    makeDir("keep");
    make("keep/precious", "mine");
    makeDir("tree");
    makeDir("tree/sub");
    make("tree/sub/f");
    // The link leads out of the tree to be deleted. A removal that followed it would take
    // keep/precious along.
    ASSERT_EQ(::symlink(p("keep").c_str(), p("tree/toKeep").c_str()), 0);
    // This link names itself, so resolving it fails with a loop error; the removal has to treat it
    // as an entry and not open it.
    ASSERT_EQ(::symlink("loop", p("tree/loop").c_str()), 0);
    ASSERT_EQ(::symlink(p("keep/precious").c_str(), p("linkToFile").c_str()), 0);
    make("single");
    // Held from before the deletions, so that the last check looks at the same rep the command had
    // to update and not at one read afresh.
    KWFileRepPtr top = dir(t.path());

    EXPECT_TRUE(run(file(p("tree")), 16, file(p("tree"))).empty());
    EXPECT_FALSE(exists(p("tree")));
    EXPECT_TRUE(run(file(p("linkToFile")), 16, file(p("linkToFile"))).empty());
    EXPECT_FALSE(exists(p("linkToFile")));
    EXPECT_EQ(contents("keep/precious"), "mine");
    // The question is asked once per rep; "Cancel" leaves it.
    alerts->script({kw::AlertAlternate});
    // The result is not checked, since a cancelled delete has nothing to report; that the file is
    // still there is the proof.
    run(file(p("single")), 16, file(p("single")));
    EXPECT_TRUE(exists(p("single")));
    ASSERT_FALSE(alerts->shown().empty());
    EXPECT_EQ(alerts->shown().back().message, "Do you really want to destroy " + p("single") + " ?");
    // The scripted answer is used up by now, so the alert gives its default, which lets the delete
    // go on as it did for the tree above.
    EXPECT_TRUE(run(file(p("single")), 16, file(p("single"))).empty());
    EXPECT_FALSE(exists(p("single")));
    EXPECT_FALSE(top->fileWithName("single")) << "the deleted rep leaves the tree";
}

TEST_F(LocalOperationsTest, DeletingASelectionRemovesEachMember) {
    make("a");
    make("b");
    make("c");
    KWFileRepPtr d = dir(t.path());
    // "b" is left out and lies between the two chosen names, so a delete that took the whole
    // directory or a range would show.
    auto selection = doc->newMultipleRep({d->fileWithName("a"), d->fileWithName("c")});
    EXPECT_TRUE(run(selection, 16, selection).empty());
    EXPECT_FALSE(exists(p("a")));
    EXPECT_TRUE(exists(p("b")));
    EXPECT_FALSE(exists(p("c")));
}

// ---- Copy, move, link ------------------------------------------------------------------------

TEST_F(LocalOperationsTest, CopyMoveAndLinkIntoADirectory) {
    // Code 14 copies, 13 moves and 15 links. The link case ends once the link's text has been
    // checked, because the checks after it are about a real tree at the destination.
    struct Case {
        int code;
        bool sourceStays;
        bool isLink;
    } cases[] = {{14, true, false}, {13, false, false}, {15, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string base = "case" + std::to_string(c.code);
        makeDir(base);
        makeDir(base + "/into");
        makeDir(base + "/src");
        make(base + "/src/data", "payload");
        // One relative link that resolves and one that does not. Copying must keep the text "data"
        // as it is, and must not fail because "../nowhere" leads to nothing.
        ASSERT_EQ(::symlink("data", p(base + "/src/rel").c_str()), 0);
        ASSERT_EQ(::symlink("../nowhere", p(base + "/src/dangling").c_str()), 0);
        ::chmod(p(base + "/src/data").c_str(), 0640);
        KWFileRepPtr into = dir(p(base + "/into"));
        dir(p(base));
        EXPECT_TRUE(run(into, c.code, file(p(base + "/src"))).empty());
        EXPECT_EQ(exists(p(base + "/src")), c.sourceStays);
        struct stat st;
        // With stat the link made by code 15 would look like the directory it points to, and
        // S_ISLNK could not tell them apart.
        ASSERT_EQ(::lstat(p(base + "/into/src").c_str(), &st), 0);
        if (c.isLink) {
            ASSERT_TRUE(S_ISLNK(st.st_mode));
            // readlink writes no terminating zero. The buffer starts as zeros and its last byte is
            // held back, so the text ends properly.
            char target[4096] = {};
            ASSERT_GT(::readlink(p(base + "/into/src").c_str(), target, sizeof target - 1), 0);
            EXPECT_EQ(std::string(target), p(base + "/src")) << "a link holds the source's full path";
            continue;
        }
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(contents(base + "/into/src/data"), "payload");
        // Under the usual umask of 022 a newly made file would come out as 0644, so 0640 shows
        // that the mode was carried over from the source.
        EXPECT_EQ(modeOf(p(base + "/into/src/data")), 0640);
        char target[64] = {};
        ASSERT_GT(::readlink(p(base + "/into/src/rel").c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "data") << "links are copied as links";
        EXPECT_TRUE(exists(p(base + "/into/src/dangling")));
        // The directory that received it shows it.
        EXPECT_TRUE(dir(p(base + "/into"))->fileWithName("src"));
    }
}

TEST_F(LocalOperationsTest, CopyingASymlinkLoopAndLinkedDirectoriesDoesNotRunAway) {
    makeDir("src");
    makeDir("src/big");
    make("src/big/f", std::string(1000, 'b'));
    // The link leads from src/big back to src. A copy that followed it would go down big/up/big/up
    // and so on.
    ASSERT_EQ(::symlink("..", p("src/big/up").c_str()), 0);
    // The two links name each other, so neither can be resolved; both have to arrive as links with
    // the same text.
    ASSERT_EQ(::symlink("la", p("src/lb").c_str()), 0);
    ASSERT_EQ(::symlink("lb", p("src/la").c_str()), 0);
    makeDir("dst");
    KWFileRepPtr dst = dir(p("dst"));
    dir(t.path());
    EXPECT_TRUE(run(dst, 14, file(p("src"))).empty());
    // Compares types, names, link texts and file sizes of the two trees. The 1000 bytes in big/f
    // would differ in size if the copy were cut short.
    EXPECT_EQ(listing(p("dst/src")), listing(p("src")));
}

TEST_F(LocalOperationsTest, CopyingOrMovingOntoItselfOrIntoItselfIsRefused) {
    makeDir("d");
    makeDir("d/inner");
    make("d/f", "same");
    // The link's path does not begin with the path of "d" although it leads into it. Comparing
    // path texts alone would not notice that the destination lies inside the source.
    ASSERT_EQ(::symlink(p("d/inner").c_str(), p("linkInside").c_str()), 0);
    KWFileRepPtr top = dir(t.path());
    KWFileRepPtr d = dir(p("d"));
    // Taken once before the first case. No case may change anything, so the same text serves for
    // all of them.
    const std::string before = listing(t.path());
    struct Case {
        const char* what;
        KWFileRepPtr target;
        std::string source;
        int code;
        const char* reason;
    } cases[] = {
        {"copy onto itself", d, p("d/f"), 14, "the same file"},
        {"move onto itself", d, p("d/f"), 13, "the same file"},
        {"link onto itself", d, p("d/f"), 15, "the same file"},
        {"copy a directory into itself", d, p("d"), 14, "into itself"},
        {"move a directory into itself", d, p("d"), 13, "into itself"},
        {"copy into its own subdirectory", dir(p("d/inner")), p("d"), 14, "into itself"},
        {"move into its own subdirectory", dir(p("d/inner")), p("d"), 13, "into itself"},
        {"copy into a link that points inside it", dir(p("linkInside")), p("d"), 14, "into itself"},
        {"move into a link that points inside it", dir(p("linkInside")), p("d"), 13, "into itself"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir(t.path());
        dir(p("d"));
        // Any question about replacing would be answered "Replace". The files stay whole because
        // the command is refused, not because the panel's answer held it back.
        panel->setFallback({1});
        auto shown = run(c.target, c.code, file(c.source));
        ASSERT_EQ(shown.size(), 1u) << "refused with a message";
        EXPECT_NE(shown[0].find(c.reason), std::string::npos) << shown[0];
        EXPECT_EQ(contents("d/f"), "same");
        // The listing covers the whole test directory, so it would also show a stray copy, a lost
        // entry or a backup under a name that the checks below do not try.
        EXPECT_EQ(listing(t.path()), before);
        EXPECT_FALSE(exists(p("d/d")));
        EXPECT_FALSE(exists(p("d/inner/d")));
        EXPECT_FALSE(exists(p("d/f.kwbackup")));
    }
}

TEST_F(LocalOperationsTest, ReplacingAskesAndKeepsTheOriginalWhenStopped) {
    makeDir("src");
    make("src/a", "new");
    makeDir("dst");
    make("dst/a", "old");
    KWFileRepPtr dst = dir(p("dst"));
    dir(p("src"));
    panel->setFallback({2});  // "Stop"
    // Stopping counts as no failure: the question has more than a lone "OK", so failures() passes
    // over it.
    EXPECT_TRUE(run(dst, 14, file(p("src/a"))).empty());
    ASSERT_EQ(panel->questionTexts().size(), 1u);
    EXPECT_EQ(panel->questionTexts()[0], p("dst/a") + " already exist");
    EXPECT_EQ(contents("dst/a"), "old");
    panel->setFallback({1});  // "Replace"
    EXPECT_TRUE(run(dst, 14, file(p("src/a"))).empty());
    EXPECT_EQ(contents("dst/a"), "new");
    EXPECT_FALSE(exists(p("dst/a.kwbackup")));
}

TEST_F(LocalOperationsTest, AnExistingBackupNextToTheFileIsLeftAlone) {
    makeDir("src");
    make("src/a", "new");
    makeDir("dst");
    make("dst/a", "old");
    // The user's file has the very name the replaced dst/a would be set aside under, so the
    // command must find another name for its own backup and clear away only that one.
    make("dst/a.kwbackup", "the user's own backup");
    KWFileRepPtr dst = dir(p("dst"));
    dir(p("src"));
    panel->setFallback({1});
    EXPECT_TRUE(run(dst, 14, file(p("src/a"))).empty());
    EXPECT_EQ(contents("dst/a"), "new");
    EXPECT_EQ(contents("dst/a.kwbackup"), "the user's own backup");
    EXPECT_FALSE(exists(p("dst/a.kwbackup.kwbackup"))) << "the backup made on the way is gone";
}

TEST_F(LocalOperationsTest, CopyMoveAndLinkAskWhenTheDiskHasTheNameTheTreeLacks) {
    struct Case {
        int code;
        const char* verb;
    } cases[] = {{KWOpCopy, "copy"}, {KWOpMove, "move"}, {KWOpLink, "link"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verb);
        clearTree();
        makeDir("src");
        make("src/a", "new");
        makeDir("dst");
        // Read while dst is still empty. The file is made two steps later, so the reps hold no "a"
        // there and the question can come only from a look at the disk.
        KWFileRepPtr dst = dir(p("dst"));
        dir(p("src"));
        make("dst/a", "made after the listing");
        panel->setFallback({2});  // "Stop"
        // The panel keeps its questions from the earlier cases, so the check is for one more than
        // before and not for a total of one.
        size_t asked = panel->questionTexts().size();
        EXPECT_TRUE(run(dst, c.code, file(p("src/a"))).empty());
        ASSERT_EQ(panel->questionTexts().size(), asked + 1);
        EXPECT_EQ(panel->questionTexts().back(), p("dst/a") + " already exist");
        EXPECT_EQ(contents("dst/a"), "made after the listing");
        EXPECT_EQ(contents("src/a"), "new");
        panel->setFallback({1});  // "Replace"
        EXPECT_TRUE(run(dst, c.code, file(p("src/a"))).empty());
        // Fits all three commands: for a link the read goes through dst/a to src/a, which also
        // holds "new".
        EXPECT_EQ(contents("dst/a"), "new");
        EXPECT_EQ(exists(p("src/a")), c.code != KWOpMove);
        // The exact list would show a leftover under any name, not just one ending in .kwbackup.
        EXPECT_EQ(entriesOf(p("dst")), std::vector<std::string>{"a"}) << "no backup is left";
    }
}

TEST_F(LocalOperationsTest, OfSeveralFilesInTheWayEachCanBeSkipped) {
    makeDir("src");
    for (const char* name : {"a", "b", "c"}) make(std::string("src/") + name, "new");
    makeDir("dst");
    KWFileRepPtr dst = dir(p("dst"));
    KWFileRepPtr src = dir(p("src"));
    // Made after dst was read, so the reps know of neither file in the way. Nothing is put in the
    // way of "b".
    make("dst/a", "old a");
    make("dst/c", "old c");
    auto selection = doc->newMultipleRep({src->fileWithName("a"), src->fileWithName("b"), src->fileWithName("c")});
    // Answers are used in order. "b" is free and asks nothing, so the second answer belongs to
    // "c"; answer 2 passes over one file and lets the rest go on.
    panel->script({{2}, {1}});  // skip a, replace c
    EXPECT_TRUE(run(dst, KWOpCopy, selection).empty());
    EXPECT_EQ(panel->questionTexts().size(), 2u);
    EXPECT_EQ(contents("dst/a"), "old a");
    EXPECT_EQ(contents("dst/b"), "new");
    EXPECT_EQ(contents("dst/c"), "new");
}

TEST_F(LocalOperationsTest, ReplacingADirectoryWithAFileAndBack) {
    makeDir("src");
    make("src/x", "file now");
    makeDir("dst");
    makeDir("dst/x");
    // With something inside, dst/x cannot be taken away by a plain rmdir, and rename does not put
    // a file over a directory. The old tree has to be moved aside as a whole first.
    make("dst/x/old", "inside");
    KWFileRepPtr dst = dir(p("dst"));
    dir(p("src"));
    panel->setFallback({1});
    EXPECT_TRUE(run(dst, 13, file(p("src/x"))).empty());
    EXPECT_EQ(contents("dst/x"), "file now");
    EXPECT_FALSE(exists(p("src/x")));
    EXPECT_FALSE(exists(p("dst/x.kwbackup")));
}

// A small file system for tests that need a full disk or another device.
class SmallDisk {
public:
    // Mounts a tmpfs over a new directory, with the size limit in the options. A failed mount is
    // only remembered, so a test must assert mounted() before it relies on the limit.
    SmallDisk(const std::string& path, const std::string& options) : path_(path) {
        ::mkdir(path.c_str(), 0755);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    // Detaching lazily works even if something still has a file open there. As a local of the test
    // this runs before TearDown and before the temporary directory goes, so no mount is left
    // inside it. Without a mount only the directory is removed.
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        ::rmdir(path_.c_str());
    }
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

class LocalDiskTest : public LocalOperationsTest {
protected:
    // A skip leaves before the base class has set anything up, and the test body is then not run.
    // GoogleTest still calls TearDown after a skip, so TearDown has to cope with a fixture that
    // was not set up.
    void SetUp() override {
        if (!isRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root";
        if (peersSkipped()) GTEST_SKIP() << "KW_SKIP_PEERS=1";
        LocalOperationsTest::SetUp();
    }
};

TEST_F(LocalDiskTest, ACopyThatFillsTheDiskLeavesTheOriginalAndNoBackup) {
    SmallDisk disk(p("small"), "size=1m");
    ASSERT_TRUE(disk.mounted());
    make("small/a", "the original");
    makeDir("src");
    // Three megabytes for a disk of one: the copy has to fail after part of it has been written.
    make("src/a", std::string(3 * 1024 * 1024, 'n'));
    makeDir("src/tree");
    make("src/tree/one", "1");
    // "one" would fit and "two" cannot, so the copy of the tree may fail with some of its files
    // already in place.
    make("src/tree/two", std::string(2 * 1024 * 1024, 't'));
    makeDir("small/tree");
    make("small/tree/kept", "old tree");
    KWFileRepPtr small = dir(p("small"));
    dir(p("src"));
    panel->setFallback({1});
    // Once for a file and once for a tree, both over something that exists. The replaced entry has
    // to come back after the failure, and the message has to carry the system's own reason.
    for (const char* name : {"a", "tree"}) {
        SCOPED_TRACE(name);
        auto shown = run(small, 14, file(p(std::string("src/") + name)));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find("No space left on device"), std::string::npos) << shown[0];
    }
    EXPECT_EQ(contents("small/a"), "the original");
    EXPECT_EQ(contents("small/tree/kept"), "old tree");
    EXPECT_FALSE(exists(p("small/tree/one")));
    // Exact to the byte count: "the original" has 12 bytes and "old tree" has 8. Directories come
    // first because the lines are sorted by their type letter. Half-written files and backups
    // would add lines.
    EXPECT_EQ(listing(p("small")), "d ./tree \nf ./a  12\nf ./tree/kept  8\n");
}

TEST_F(LocalDiskTest, ADuplicateThatFillsTheDiskLeavesNothingBehind) {
    SmallDisk disk(p("small"), "size=1m");
    ASSERT_TRUE(disk.mounted());
    // 700 KiB fits once into 1 MiB, but the file and its copy need 1400 KiB.
    make("small/big", std::string(700 * 1024, 'b'));
    KWFileRepPtr small = dir(p("small"));
    auto shown = run(small->fileWithName("big"), KWOpDuplicate, small->fileWithName("big"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("No space left on device"), std::string::npos) << shown[0];
    // The part that was written before the disk was full has to be removed again, or a shortened
    // copy would look like a good one.
    EXPECT_EQ(entriesOf(p("small")), std::vector<std::string>{"big"});
}

TEST_F(LocalDiskTest, MovesAcrossFileSystemsCopyThenRemove) {
    // A rename between two file systems fails with EXDEV, so mounting one here forces the move to
    // copy the tree and then remove the source.
    SmallDisk disk(p("other"), "size=8m");
    ASSERT_TRUE(disk.mounted());
    makeDir("tree");
    makeDir("tree/sub");
    make("tree/sub/f", "deep");
    make("tree/g", "top");
    ASSERT_EQ(::symlink("sub", p("tree/toSub").c_str()), 0);
    ASSERT_EQ(::symlink("missing", p("tree/dangling").c_str()), 0);
    ::chmod(p("tree/sub").c_str(), 0710);
    // Taken beforehand because the source is gone after the move. It holds no modes, which is why
    // the mode of "sub" is checked separately.
    std::string before = listing(p("tree"));
    KWFileRepPtr other = dir(p("other"));
    KWFileRepPtr top = dir(t.path());
    EXPECT_TRUE(run(other, 13, file(p("tree"))).empty());
    EXPECT_FALSE(exists(p("tree")));
    EXPECT_EQ(listing(p("other/tree")), before);
    EXPECT_EQ(modeOf(p("other/tree/sub")), 0710);
    EXPECT_FALSE(top->fileWithName("tree")) << "the source's directory was read again";
}

TEST_F(LocalDiskTest, AMoveWhoseSourceCannotBeRemovedKeepsTheCopy) {
    SmallDisk disk(p("other"), "size=8m");
    ASSERT_TRUE(disk.mounted());
    makeDir("tree");
    make("tree/a", "first");
    makeDir("tree/stuck");
    // The names put the stuck file between "a" and "zz", so a removal may have taken some entries
    // before it meets the one that stays.
    make("tree/stuck/z", "cannot go");
    make("tree/zz", "last");
    // Not even root can remove a file marked immutable. Where the file system or the rights do not
    // allow the mark, the situation cannot be made and the test is skipped.
    if (sh("chattr +i '" + p("tree/stuck/z") + "' 2>/dev/null") != 0) GTEST_SKIP() << "no immutable files here (chattr)";
    KWFileRepPtr other = dir(p("other"));
    dir(t.path());
    auto shown = run(other, 13, file(p("tree")));
    // Taken off before the ASSERT below, which can leave the test early; with the mark still set
    // the temporary directory could not be removed.
    sh("chattr -i '" + p("tree/stuck/z") + "'");
    ASSERT_EQ(shown.size(), 1u) << "the failed removal is reported";
    // Nothing is lost: the whole copy is there, whatever part of the source went.
    EXPECT_EQ(contents("other/tree/a"), "first");
    EXPECT_EQ(contents("other/tree/stuck/z"), "cannot go");
    EXPECT_EQ(contents("other/tree/zz"), "last");
    EXPECT_EQ(contents("tree/stuck/z"), "cannot go");
}

// ---- Rename ----------------------------------------------------------------------------------

TEST_F(LocalOperationsTest, RenameMovesTheFileAndReplacesOnlyWhenAllowed) {
    make("a", "a's");
    make("b", "b's");
    KWFileRepPtr d = dir(t.path());
    KWFileRepPtr a = d->fileWithName("a");
    // Without "Replace" nothing happens.
    panel->setFallback({2});  // "Stop"
    // The answer 1 means that the rename was started, not that it was done: here it is 1 although
    // "Stop" leaves both files as they were. The outcome is known after the wait.
    EXPECT_EQ(a->changeNameTo("b"), 1);
    EXPECT_TRUE(waitAndFailures().empty());
    ASSERT_EQ(panel->questionTexts().size(), 1u);
    EXPECT_EQ(panel->questionTexts()[0], p("b") + " already exist");
    EXPECT_EQ(contents("a"), "a's");
    EXPECT_EQ(contents("b"), "b's");
    EXPECT_EQ(a->filename(), "a");
    panel->setFallback({1});  // "Replace"
    EXPECT_EQ(a->changeNameTo("b"), 1);
    EXPECT_TRUE(waitAndFailures().empty());
    EXPECT_FALSE(exists(p("a")));
    EXPECT_EQ(contents("b"), "a's");
    EXPECT_EQ(a->filename(), "b");
    // The same rep object is found under the new name; it was renamed and not replaced by a new
    // one, so references held elsewhere stay good.
    EXPECT_EQ(d->fileWithName("b"), a);
    EXPECT_EQ(entriesOf(t.path()), std::vector<std::string>{"b"}) << "no backup is left";
    EXPECT_TRUE(alerts->shown().empty()) << "the question is the process panel's";

    // A plain new name; and names that would leave the directory are refused.
    EXPECT_EQ(a->changeNameTo("c d"), 1);
    EXPECT_TRUE(waitAndFailures().empty());
    EXPECT_EQ(contents("c d"), "a's");
    // Such names are refused at once with 0, before any operation starts, so there is nothing to
    // wait for.
    for (const char* bad : {"", ".", "..", "x/y"}) {
        EXPECT_EQ(a->changeNameTo(bad), 0) << bad;
        EXPECT_TRUE(exists(p("c d")));
    }
}

TEST_F(LocalOperationsTest, RenameAsksWhenTheDiskHasTheNameTheTreeLacks) {
    struct Case {
        const char* what;
        bool isDirectory;
        int answer;
    } cases[] = {{"a file, stopped", false, 2}, {"a tree, stopped", true, 2},
                 {"a file, replaced", false, 1}, {"a tree, replaced", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearTree();
        make("a", "a's");
        // Read before "b" is made, so the reps do not know that the name is taken.
        KWFileRepPtr a = entry(t.path(), "a");
        if (c.isDirectory) {
            makeDir("b");
            make("b/inside", "b's");
        } else {
            make("b", "b's");
        }
        panel->setFallback({c.answer});
        size_t asked = panel->questionTexts().size();
        EXPECT_EQ(a->changeNameTo("b"), 1);
        EXPECT_TRUE(waitAndFailures().empty());
        ASSERT_EQ(panel->questionTexts().size(), asked + 1);
        EXPECT_EQ(panel->questionTexts().back(), p("b") + " already exist");
        if (c.answer == 2) {
            EXPECT_EQ(contents("a"), "a's");
            EXPECT_EQ(contents(c.isDirectory ? "b/inside" : "b"), "b's");
            EXPECT_EQ(a->filename(), "a") << "the rep keeps its name";
        } else {
            // Serves the tree case too: "b" was a directory before and can be read as a file only
            // if the whole tree gave way.
            EXPECT_EQ(contents("b"), "a's");
            EXPECT_EQ(entriesOf(t.path()), std::vector<std::string>{"b"}) << "no backup is left";
            EXPECT_EQ(a->filename(), "b");
        }
    }
}

TEST_F(LocalOperationsTest, ARenameThatFailsKeepsTheFileItWouldHaveReplaced) {
    // The source goes away after the listing, or while the question is open.
    struct Case {
        const char* what;
        // False takes the source away before the rename starts, true takes it away in the moment
        // between the question and its answer.
        bool removedWhileAsked;
    } cases[] = {{"removed before", false}, {"removed while asked", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearTree();
        make("a", "a's");
        KWFileRepPtr a = entry(t.path(), "a");
        make("b", "b's");
        if (c.removedWhileAsked) {
            // Runs when the question is shown, so a check of the source made before asking is out
            // of date once "Replace" is answered. The rename itself then fails, and "b" has to be
            // kept or put back.
            panel->setHandler([&](const KWProcessPanelState&) {
                ::unlink(p("a").c_str());
                return kwtest::ScriptedProcessPresenter::Answer{1};  // "Replace"
            });
        } else {
            ::unlink(p("a").c_str());
            panel->setFallback({1});
        }
        EXPECT_EQ(a->changeNameTo("b"), 1);
        auto shown = waitAndFailures();
        // Cleared before the ASSERT, which may leave the test, so the handler does not stay behind
        // with references to this test's locals.
        panel->setHandler({});
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find("No such file or directory"), std::string::npos) << shown[0];
        EXPECT_EQ(contents("b"), "b's");
        EXPECT_EQ(entriesOf(t.path()), std::vector<std::string>{"b"}) << "no backup is left";
    }
}

TEST_F(LocalOperationsTest, RenamingOntoAHardLinkOfItselfKeepsTheData) {
    make("a", "shared data");
    // Two names for one file. The rename system call does nothing and reports success in this
    // case, so the old name goes only if the command takes care of it.
    ASSERT_EQ(::link(p("a").c_str(), p("alias").c_str()), 0);
    KWFileRepPtr d = dir(t.path());
    EXPECT_EQ(d->fileWithName("a")->changeNameTo("alias"), 1);
    EXPECT_TRUE(waitAndFailures().empty());
    EXPECT_EQ(contents("alias"), "shared data");
    EXPECT_FALSE(exists(p("a"))) << "the old name is gone, as after any rename";
    dir(t.path());
    // Counted after another reading, so it shows what is on the disk: one name left of the two.
    EXPECT_EQ(d->childCount(), 1u);
}

TEST_F(LocalOperationsTest, RenamingOverADanglingLinkReplacesTheLink) {
    make("a", "data");
    // A look that follows links would find nothing here and take the name to be free, so the link
    // itself has to be noticed.
    ASSERT_EQ(::symlink("nowhere", p("dangling").c_str()), 0);
    KWFileRepPtr d = dir(t.path());
    panel->setFallback({1});  // "Replace"
    EXPECT_EQ(d->fileWithName("a")->changeNameTo("dangling"), 1);
    EXPECT_TRUE(waitAndFailures().empty());
    EXPECT_EQ(contents("dangling"), "data");
    // modeOf() does not follow links, and Linux reports 0777 for a link, so 0644 shows a regular
    // file in its place.
    EXPECT_EQ(modeOf(p("dangling")) & 0777, 0644);
}

// ---- New folder, new file, duplicate ------------------------------------------------------------

TEST_F(LocalOperationsTest, NewFoldersAndFilesTakeFreeNames) {
    KWFileRepPtr d = dir(t.path());
    // Code 19 makes a folder and 36 a file. Without a name the first folder is NewFolder, and the
    // second finds that taken and becomes NewFolder1.
    EXPECT_TRUE(run(d, 19, d).empty());
    EXPECT_TRUE(run(d, 19, d).empty());
    EXPECT_TRUE(run(d, 36, d).empty());
    EXPECT_TRUE(run(d, 36, d, "named file").empty());
    struct stat st;
    ASSERT_EQ(::stat(p("NewFolder").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(::stat(p("NewFolder1").c_str(), &st), 0);
    ASSERT_EQ(::stat(p("NewFile").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_TRUE(exists(p("named file")));
}

TEST_F(LocalOperationsTest, ANewEmptyFileNeverReplacesAnExistingOne) {
    // Each is made after the directory was read: the tree does not know it, the disk does.
    struct Case {
        const char* name;
        // Chooses the value of the KWFMFix1 preference, so that both ways of making the file are
        // tried on a name already taken.
        bool throughDummy;
    } cases[] = {{"late", false}, {"lateLink", false}, {"lateToo", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the name is made in this round, so the failure has to come from the disk and
        // not from the reps.
        KWFileRepPtr d = dir(t.path());
        if (std::string(c.name) == "lateLink")
            ASSERT_EQ(::symlink("target-of-link", p(c.name).c_str()), 0);
        else
            make(c.name, "keep me");
        kw::UserDefaults::standard().setVolatileValue("KWFMFix1", kw::PLValue(std::string(c.throughDummy ? "YES" : "NO")));
        auto shown = run(d, 36, d, c.name);
        // Set back before the ASSERT, which may return early, so that "YES" does not reach later
        // tests.
        kw::UserDefaults::standard().setVolatileValue("KWFMFix1", kw::PLValue(std::string("NO")));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find("File exists"), std::string::npos) << shown[0];
        EXPECT_FALSE(exists(p("____dummy____")));
    }
    EXPECT_EQ(contents("late"), "keep me");
    EXPECT_EQ(contents("lateToo"), "keep me");
    // Opening the link with plain creation would make the file it names. The command must fail on
    // the link itself.
    EXPECT_FALSE(exists(p("target-of-link"))) << "the link was not followed";
    // A folder where one exists fails too and changes nothing.
    KWFileRepPtr d = dir(t.path());
    makeDir("lateDir");
    make("lateDir/inside");
    EXPECT_EQ(run(d, 19, d, "lateDir").size(), 1u);
    EXPECT_TRUE(exists(p("lateDir/inside")));
}

TEST_F(LocalOperationsTest, DuplicatesAreCopiesNamedCopyOf) {
    make("a", "original");
    makeDir("tree");
    make("tree/f", "in tree");
    KWFileRepPtr d = dir(t.path());
    EXPECT_TRUE(run(d->fileWithName("a"), 18, d->fileWithName("a")).empty());
    EXPECT_EQ(contents("CopyOfa"), "original");
    // The directory is read again so that the reps know CopyOfa before the next duplicate picks
    // its name.
    dir(t.path());
    EXPECT_TRUE(run(d->fileWithName("a"), 18, d->fileWithName("a")).empty());
    // The prefix is added until the name is free: CopyOfa is taken, so the second copy of "a"
    // becomes CopyOfCopyOfa.
    EXPECT_EQ(contents("CopyOfCopyOfa"), "original");
    EXPECT_TRUE(run(d->fileWithName("tree"), 18, d->fileWithName("tree")).empty());
    EXPECT_EQ(contents("CopyOftree/f"), "in tree");
}

TEST_F(LocalOperationsTest, ADuplicateNeverTakesANameMadeAfterTheListing) {
    // Made behind the tree's back, the name the tree chooses is taken on the disk.
    struct Case {
        const char* name;
        bool isDirectory;
    } cases[] = {{"a", false}, {"tree", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearTree();
        std::string copy = std::string("CopyOf") + c.name;
        std::string inside = c.isDirectory ? "/f" : "";
        if (c.isDirectory) makeDir(c.name);
        make(c.name + inside, "original");
        // Read before the other party's entry is made, so the reps still take the first copy name
        // to be free.
        KWFileRepPtr d = dir(t.path());
        if (c.isDirectory) makeDir(copy);
        std::string theirs = c.isDirectory ? copy + "/theirs" : copy;
        make(theirs, "someone's");
        // A taken name is no failure and is not merged into; the command goes on to the next name
        // without reporting anything.
        EXPECT_TRUE(run(d->fileWithName(c.name), KWOpDuplicate, d->fileWithName(c.name)).empty());
        EXPECT_EQ(contents(theirs), "someone's");
        if (c.isDirectory) {
            EXPECT_FALSE(exists(p(copy + "/f"))) << "nothing went into their tree";
        }
        // For the tree this is CopyOfCopyOftree/f, for the file CopyOfCopyOfa: the prefix is added
        // once more to the name that was taken.
        EXPECT_EQ(contents("CopyOf" + copy + inside), "original");
        EXPECT_TRUE(dir(t.path())->fileWithName("CopyOf" + copy)) << "the directory shows the copy";
    }
}

// ---- Permissions and group -------------------------------------------------------------------

TEST_F(LocalOperationsTest, RecursivePermissionsHonourTheFlagsAndNeverFollowLinks) {
    struct Case {
        // The two flags say whether directories and files below the top take the new mode. With 1
        // and 0 the file keeps 0644; with 0 and 1 the subdirectory keeps 0755. The top takes 0750
        // in all three rows.
        int directories, files;
        int topMode, subMode, fileMode;
    } cases[] = {
        {1, 1, 0750, 0750, 0750},
        {1, 0, 0750, 0750, 0644},
        {0, 1, 0750, 0755, 0750},
    };
    make("outside", "o");
    ::chmod(p("outside").c_str(), 0600);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.directories) + std::to_string(c.files));
        kw::removeRecursively(p("top"));
        makeDir("top");
        makeDir("top/sub");
        make("top/sub/f");
        ::chmod(p("top/sub/f").c_str(), 0644);
        // chmod follows links, so a walk that called it on this entry would turn the outside
        // file's 0600 into 0750.
        ASSERT_EQ(::symlink(p("outside").c_str(), p("top/sub/toOutside").c_str()), 0);
        dir(t.path());
        KWFileRepPtr top = file(p("top"));
        // The second argument asks for the whole tree and the third names the bits to leave alone,
        // none here. The answer 1 again only says that the change was started.
        EXPECT_EQ(top->setPerms(0750, 1, 0, c.directories, c.files), 1);
        EXPECT_TRUE(waitAndFailures().empty());
        EXPECT_EQ(modeOf(p("top")), c.topMode) << "the path itself always";
        EXPECT_EQ(modeOf(p("top/sub")), c.subMode);
        EXPECT_EQ(modeOf(p("top/sub/f")), c.fileMode);
        EXPECT_EQ(modeOf(p("outside")), 0600) << "a link's target is never changed";
    }
}

// The inspector's "leave unchanged" bits stay as each file in the tree has them.
TEST_F(LocalOperationsTest, RecursivePermissionsLeaveTheMaskedBitsOfEveryFile) {
    makeDir("top");
    makeDir("top/sub");
    make("top/sub/plain");
    make("top/sub/tool");
    ::chmod(p("top").c_str(), 0700);
    ::chmod(p("top/sub").c_str(), 0755);
    ::chmod(p("top/sub/plain").c_str(), 0644);
    ::chmod(p("top/sub/tool").c_str(), 0701);
    dir(t.path());
    // Group read and write on; the owner's and others' bits left alone.
    EXPECT_EQ(file(p("top"))->setPerms(0060, 1, 0707, 1, 1), 1);
    EXPECT_TRUE(waitAndFailures().empty());
    // Each result is the old mode's 0707 bits joined with 0060. So 0700 gives 0760, 0755 gives
    // 0765, 0644 gives 0664 and 0701 gives 0761; one common mode for the tree would lose these
    // differences.
    EXPECT_EQ(modeOf(p("top")), 0760);
    EXPECT_EQ(modeOf(p("top/sub")), 0765);
    EXPECT_EQ(modeOf(p("top/sub/plain")), 0664);
    EXPECT_EQ(modeOf(p("top/sub/tool")), 0761);
}

TEST_F(LocalOperationsTest, PermissionsOfASingleFileASelectionAndALink) {
    make("a");
    make("b");
    ::chmod(p("a").c_str(), 0600);
    ::chmod(p("b").c_str(), 04711);
    make("target");
    ::chmod(p("target").c_str(), 0640);
    ASSERT_EQ(::symlink("target", p("link").c_str()), 0);
    KWFileRepPtr d = dir(t.path());
    // A selection keeps the bits named in the mask and takes the others from the mode.
    auto selection = doc->newMultipleRep({d->fileWithName("a"), d->fileWithName("b")});
    selection->setPerms(0644, 0, 04100, 1, 1);
    EXPECT_TRUE(waitAndFailures().empty());
    // The mask 04100 keeps set-user-id and the owner's execute bit. "a" with 0600 has neither and
    // becomes 0644; "b" with 04711 has both, and 0644 joined with 04100 is 04744.
    EXPECT_EQ(modeOf(p("a")), 0644);
    EXPECT_EQ(modeOf(p("b")), 04744);
    d->fileWithName("a")->setPerms(01755, 0, 0, 1, 1);
    EXPECT_TRUE(waitAndFailures().empty());
    EXPECT_EQ(modeOf(p("a")), 01755);
    // Changing the mode through the link would give the target 0777. The command must pass over
    // the link without reporting a failure.
    d->fileWithName("link")->setPerms(0777, 0, 0, 1, 1);
    EXPECT_TRUE(waitAndFailures().empty());
    EXPECT_EQ(modeOf(p("target")), 0640);
}

TEST_F(LocalOperationsTest, APermissionChangeToZeroIsNotStarted) {
    make("a");
    ::chmod(p("a").c_str(), 0640);
    KWFileRepPtr a = file(p("a"));
    // A mode of 0 with an empty mask would take away all access. The document answers 0 and starts
    // nothing; the call through the rep below must end the same way.
    EXPECT_EQ(doc->setPerms(0, a, 0, 0, 1, 1, "unused-key"), 0);
    a->setPerms(0, 0, 0, 1, 1);
    EXPECT_TRUE(waitAndFailures().empty());
    EXPECT_EQ(modeOf(p("a")), 0640);
}

TEST_F(LocalOperationsTest, GroupsAreSetOnTheEntryItselfAndUnknownGroupsFail) {
    make("a");
    make("target");
    ASSERT_EQ(::symlink("target", p("link").c_str()), 0);
    KWFileRepPtr d = dir(t.path());
    // Giving a file to a group its owner is not in takes root's rights, so "daemon" is looked up
    // for root. When the lookup finds nothing, only the unknown group is tried.
    const group* other = ::getgrnam(isRoot() ? "daemon" : "");
    if (other) {
        d->fileWithName("a")->setGroup("daemon");
        EXPECT_TRUE(waitAndFailures().empty());
        struct stat st;
        ASSERT_EQ(::lstat(p("a").c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, other->gr_gid);
        // The link itself must change. Going through it would change the target, which the lstat
        // of "target" below would show.
        d->fileWithName("link")->setGroup("daemon");
        EXPECT_TRUE(waitAndFailures().empty());
        ASSERT_EQ(::lstat(p("link").c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, other->gr_gid);
        ASSERT_EQ(::lstat(p("target").c_str(), &st), 0);
        EXPECT_NE(st.st_gid, other->gr_gid) << "the target keeps its group";
    }
    // The name is looked up when the command runs, so the failure arrives through the panel.
    // getgrnam may reuse its one record for a later lookup, so "other" must not be read after
    // this.
    d->fileWithName("a")->setGroup("no-such-group-kw");
    auto shown = waitAndFailures();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("unknown group \"no-such-group-kw\""), std::string::npos) << shown[0];
}

// ---- Sizing ----------------------------------------------------------------------------------

TEST_F(LocalOperationsTest, SizingAddsEverythingBelowWithoutFollowingLinksOrCountingAFileTwice) {
    makeDir("empty");
    makeDir("tree");
    makeDir("tree/sub");
    make("tree/a", std::string(1000, 'a'));
    make("tree/sub/b", std::string(234, 'b'));
    makeDir("huge");
    // Large enough that following the link to it could not be mistaken for anything else in the
    // sum.
    make("huge/big", std::string(100000, 'h'));
    ASSERT_EQ(::symlink(p("huge").c_str(), p("tree/toHuge").c_str()), 0);
    ASSERT_EQ(::link(p("tree/a").c_str(), p("tree/sub/sameAsA").c_str()), 0);  // counted once, as du -sb does
    dir(t.path());
    // Sizes of directories depend on the file system, so they are measured and not written down.
    // For a link lstat gives the length of its text.
    auto own = [&](const std::string& rel) {
        struct stat st;
        ::lstat(p(rel).c_str(), &st);
        return static_cast<double>(st.st_size);
    };
    KWFileRepPtr empty = file(p("empty"));
    empty->getSizeInfo();
    EXPECT_TRUE(waitAndFailures().empty());
    EXPECT_EQ(empty->fSize(), own("empty")) << "an empty directory has its own size";
    KWFileRepPtr tree = file(p("tree"));
    tree->getSizeInfo();
    EXPECT_TRUE(waitAndFailures().empty());
    // The directory, its subdirectory, 1000 bytes of "a", 234 of "b" and the link's own size. The
    // second name of "a" adds nothing. Whole numbers this small are exact as doubles, so comparing
    // for equality is sound.
    EXPECT_EQ(tree->fSize(), own("tree") + own("tree/sub") + 1000 + 234 + own("tree/toHuge"));
}

// ---- Compress and decompress -------------------------------------------------------------------

TEST_F(LocalOperationsTest, CompressAndDecompressTakeNamesAsTheyAre) {
    // Names a program could take for options, names a shell would expand or split, one with a
    // space and both quotes, and one whose bytes are not valid UTF-8. They must reach the programs
    // byte for byte.
    const std::string names[] = {"-rf", "--help", "$(touch pwned)", ";rm -rf x", "sp ace 'q\"", "t\xe9l\xe9"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        clearTree();
        make(name, "contents of " + name);
        makeDir("d" + name);
        make("d" + name + "/inner", "inner of " + name);
        KWFileRepPtr d = dir(t.path());
        // Code 17 packs a file into its name with .Z added and a directory into its name with
        // .tar.Z added.
        EXPECT_TRUE(run(d->fileWithName(name), 17, d->fileWithName(name)).empty());
        EXPECT_TRUE(run(d->fileWithName("d" + name), 17, d->fileWithName("d" + name)).empty());
        ASSERT_TRUE(exists(p(name + ".Z")));
        ASSERT_TRUE(exists(p("d" + name + ".tar.Z")));
        EXPECT_EQ(contents(name), "contents of " + name) << "the original stays";
        // The file would exist if a shell had run the command inside the name.
        EXPECT_FALSE(exists(p("pwned")));
        EXPECT_FALSE(exists(p("x")));

        // Unpacked where nothing is in the way.
        ASSERT_EQ(::rename(p(name).c_str(), p("kept").c_str()), 0);
        kw::removeRecursively(p("d" + name));
        // Read again so that the archives just made have reps; the earlier reading was done before
        // they existed.
        d = dir(t.path());
        EXPECT_TRUE(run(d->fileWithName(name + ".Z"), 29, d->fileWithName(name + ".Z")).empty());
        EXPECT_TRUE(run(d->fileWithName("d" + name + ".tar.Z"), 29, d->fileWithName("d" + name + ".tar.Z")).empty());
        EXPECT_EQ(contents(name), "contents of " + name);
        EXPECT_EQ(contents("d" + name + "/inner"), "inner of " + name);
        EXPECT_TRUE(exists(p(name + ".Z"))) << "the archive stays";
        EXPECT_FALSE(exists(p("pwned")));
    }
}

TEST_F(LocalOperationsTest, DecompressingNeverReplacesExistingFiles) {
    make("f", "first");
    makeDir("d");
    make("d/inner", "packed");
    KWFileRepPtr d = dir(t.path());
    EXPECT_TRUE(run(d->fileWithName("f"), 17, d->fileWithName("f")).empty());
    EXPECT_TRUE(run(d->fileWithName("d"), 17, d->fileWithName("d")).empty());
    // Changed after packing, so the text tells whether the file on disk was kept or the packed one
    // was written over it.
    make("f", "changed since");
    make("d/inner", "changed too");
    d = dir(t.path());
    auto single = run(d->fileWithName("f.Z"), 29, d->fileWithName("f.Z"));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_NE(single[0].find("already exists"), std::string::npos) << single[0];
    EXPECT_EQ(contents("f"), "changed since");
    auto archive = run(d->fileWithName("d.tar.Z"), 29, d->fileWithName("d.tar.Z"));
    ASSERT_EQ(archive.size(), 1u) << "tar reports the file it kept";
    EXPECT_EQ(contents("d/inner"), "changed too");
    make("plain.txt");
    d = dir(t.path());
    // A file that was not compressed is reported and not handed on in silence.
    auto notCompressed = run(d->fileWithName("plain.txt"), 29, d->fileWithName("plain.txt"));
    ASSERT_EQ(notCompressed.size(), 1u);
    EXPECT_NE(notCompressed[0].find("not a compressed file"), std::string::npos);
}

TEST_F(LocalOperationsTest, AProgramThatFailsSilentlyIsStillAFailure) {
    // A compress that fails without a word, found first on the search path.
    makeDir("bin");
    // It prints nothing and ends with 3, so the exit status is the one sign of failure the command
    // can go by.
    make("bin/compress", "#!/bin/sh\nexit 3\n");
    ::chmod(p("bin").c_str(), 0755);
    ::chmod(p("bin/compress").c_str(), 0755);
    // The search path belongs to the whole test process. It is put back right after run() has
    // waited for the command, and before the ASSERT, which may return early.
    std::string oldPath = kw::environment("PATH");
    ::setenv("PATH", (p("bin") + ":" + oldPath).c_str(), 1);
    make("a", "data");
    KWFileRepPtr d = dir(t.path());
    auto shown = run(d->fileWithName("a"), 17, d->fileWithName("a"));
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("Could not compress " + p("a")), std::string::npos) << shown[0];
    EXPECT_FALSE(exists(p("a.Z"))) << "no half-made archive is left";
    EXPECT_EQ(contents("a"), "data");
}
