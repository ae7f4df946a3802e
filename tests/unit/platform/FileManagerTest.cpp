/*
 * Creates, copies, moves, renames and backs up real files in fresh temporary directories, and
 * checks that what already stands at a destination is left as it was. The obstacles are a file, a
 * tree and a dangling link, each with a way to make it and a way to tell that it is unchanged. The
 * copy, rename and backup tests run through all three, so a new kind added to the list is tried in
 * each of them.
 */
#include "platform/FileManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace kw;

namespace {

TEST(EmptyFiles, CreatedByBothMethodsAndNeverReplacingAnything) {
    // Both ways of creating a file must keep the same promises. The one through a dummy must also
    // leave no ____dummy____ behind, whether it succeeds or finds the name taken.
    for (bool throughDummy : {false, true}) {
        kwtest::TempDir dir;
        std::string path = dir.file("new file");
        std::string error;
        ASSERT_TRUE(createEmptyFileAtPath(path, throughDummy, &error)) << error;
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        EXPECT_NE(::access(dir.file("____dummy____").c_str(), F_OK), 0);  // nothing left behind

        kwtest::writeFile(dir.file("existing"), "precious");
        EXPECT_FALSE(createEmptyFileAtPath(dir.file("existing"), throughDummy, &error));
        EXPECT_EQ(kwtest::readFile(dir.file("existing")), "precious");
        EXPECT_NE(::access(dir.file("____dummy____").c_str(), F_OK), 0);

        // The link points to a file that does not exist, so an open that followed it would create
        // elsewhere instead of failing.
        ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("link").c_str()), 0);
        EXPECT_FALSE(createEmptyFileAtPath(dir.file("link"), throughDummy, &error));
        EXPECT_NE(::access(dir.file("elsewhere").c_str(), F_OK), 0);  // the link was not followed

        // Missing parent directories are not made; the call fails and says why.
        EXPECT_FALSE(createEmptyFileAtPath(dir.file("no/such/dir/f"), throughDummy, &error));
        EXPECT_FALSE(error.empty());
    }
}

// What stands in the way of a copy, a move or a backup: each kind, made in `dir` as `name`.
struct Obstacle {
    const char* what;
    // The name must still be free in dir: the results of mkdir and symlink are not looked at here.
    std::function<void(const kwtest::TempDir& dir, const std::string& name)> make;
    // Whether it is still there, unchanged.
    std::function<bool(const kwtest::TempDir& dir, const std::string& name)> intact;
};

std::vector<Obstacle> obstacles() {
    return {
        {"a file", [](const kwtest::TempDir& d, const std::string& n) { kwtest::writeFile(d.file(n), "theirs"); },
         [](const kwtest::TempDir& d, const std::string& n) { return kwtest::readFile(d.file(n)) == "theirs"; }},
        {"a tree",
         [](const kwtest::TempDir& d, const std::string& n) {
             ::mkdir(d.file(n).c_str(), 0755);
             kwtest::writeFile(d.file(n + "/inside"), "theirs");
         },
         [](const kwtest::TempDir& d, const std::string& n) { return kwtest::readFile(d.file(n + "/inside")) == "theirs"; }},
        {"a dangling link", [](const kwtest::TempDir& d, const std::string& n) { ::symlink("nowhere", d.file(n).c_str()); },
         [](const kwtest::TempDir& d, const std::string& n) {
             char target[16] = {};
             // readlink adds no terminator. The zeroed buffer, with one byte held back, supplies
             // it, and 7 is the length of nowhere.
             return ::readlink(d.file(n).c_str(), target, sizeof target - 1) == 7 && std::string(target) == "nowhere";
         }},
    };
}

// A source of each kind: a file and a tree.
void makeSources(const kwtest::TempDir& dir) {
    // Each file has its own content, so a test can tell these from an obstacle, which says theirs.
    kwtest::writeFile(dir.file("file"), "mine");
    ::mkdir(dir.file("tree").c_str(), 0755);
    kwtest::writeFile(dir.file("tree/one"), "1");
    kwtest::writeFile(dir.file("tree/two"), "2");
}

TEST(CopyAndMove, NeverReplaceWhatIsAtTheDestination) {
    for (const Obstacle& o : obstacles()) {
        for (const char* source : {"file", "tree"}) {
            for (bool move : {false, true}) {
                SCOPED_TRACE(std::string(o.what) + " in the way of " + source + (move ? " moved" : " copied"));
                // A fresh directory for each of the twelve combinations, so that no run sees what
                // another left.
                kwtest::TempDir dir;
                makeSources(dir);
                o.make(dir, "dest");
                std::string error;
                // Starts as the opposite of what is expected, so the call has to set it. It lets a
                // caller tell a taken destination from any other failure without reading the error
                // text.
                bool existed = false;
                bool ok = move ? movePath(dir.file(source), dir.file("dest"), &error, nullptr, nullptr, {}, &existed)
                               : copyPath(dir.file(source), dir.file("dest"), &error, nullptr, {}, &existed);
                EXPECT_FALSE(ok);
                EXPECT_TRUE(existed);
                EXPECT_NE(error.find("File exists"), std::string::npos) << error;
                EXPECT_TRUE(o.intact(dir, "dest"));
                EXPECT_TRUE(pathExists(dir.file(source))) << "the source stays";
            }
        }
    }
}

TEST(CopyAndMove, ACopyStoppedHalfWayRemovesOnlyWhatItMade) {
    kwtest::TempDir dir;
    makeSources(dir);
    // The copy goes on while this is not zero. The progress callback clears it from inside the
    // copy, so the stop comes when work has already begun.
    std::atomic<int> keepRunning{1};
    // Stopped while the first file of the tree is copied.
    auto stopAtOnce = [&](const std::string&, uint64_t, uint64_t) { keepRunning = 0; };
    std::string error;
    // Starts true, so the call has to clear it: being stopped is a failure, but not because the
    // destination was taken.
    bool existed = true;
    EXPECT_FALSE(copyPath(dir.file("tree"), dir.file("copy"), &error, &keepRunning, stopAtOnce, &existed));
    EXPECT_FALSE(existed);
    EXPECT_FALSE(pathExists(dir.file("copy")));
    EXPECT_EQ(kwtest::readFile(dir.file("tree/one")), "1");
    EXPECT_EQ(kwtest::readFile(dir.file("tree/two")), "2");
}

TEST(Renames, WithoutReplaceFailOnAnythingInTheWay) {
    for (const Obstacle& o : obstacles()) {
        SCOPED_TRACE(o.what);
        kwtest::TempDir dir;
        makeSources(dir);
        o.make(dir, "dest");
        // Cleared first, so that EEXIST can only come from the call below.
        errno = 0;
        EXPECT_FALSE(renameNoReplace(dir.file("file"), dir.file("dest")));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_TRUE(o.intact(dir, "dest"));
        EXPECT_EQ(kwtest::readFile(dir.file("file")), "mine");
        // With a free name the rename goes through, and a directory moves with its content.
        EXPECT_TRUE(renameNoReplace(dir.file("tree"), dir.file("free")));
        EXPECT_EQ(kwtest::readFile(dir.file("free/one")), "1");
    }
}

// The suffix is added again until the name is free, so a.kwbackup in the way leads to
// a.kwbackup.kwbackup. Older backups are never renamed to make room.
TEST(Backups, TakeTheFirstFreeNameAndKeepEveryOtherBackup) {
    struct Case {
        const char* what;
        std::vector<std::string> taken;
        const char* backup;
    } cases[] = {
        {"nothing in the way", {}, "a.kwbackup"},
        {"an older backup", {"a.kwbackup"}, "a.kwbackup.kwbackup"},
        {"two older backups", {"a.kwbackup", "a.kwbackup.kwbackup"}, "a.kwbackup.kwbackup.kwbackup"},
    };
    for (const Case& c : cases) {
        for (const Obstacle& o : obstacles()) {
            SCOPED_TRACE(std::string(c.what) + ", each " + o.what);
            kwtest::TempDir dir;
            kwtest::writeFile(dir.file("a"), "current");
            // A dangling link counts as a taken name as well, though a check that follows links
            // would call it free.
            for (const std::string& name : c.taken) o.make(dir, name);
            std::string error;
            auto backup = moveAsideToBackup(dir.file("a"), &error);
            ASSERT_TRUE(backup) << error;
            EXPECT_EQ(*backup, dir.file(c.backup));
            EXPECT_EQ(kwtest::readFile(*backup), "current");
            EXPECT_FALSE(pathExists(dir.file("a")));
            for (const std::string& name : c.taken) EXPECT_TRUE(o.intact(dir, name)) << name;
        }
    }
    kwtest::TempDir dir;
    std::string error;
    // With nothing to move there is no backup path, and the error gives the system's reason.
    EXPECT_FALSE(moveAsideToBackup(dir.file("missing"), &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

}  // namespace
