/*
 * Checks the path helpers on tables of inputs and expected results. Joining, cutting, splitting
 * and the inside test take the separator as an argument, so some cases repeat with a backslash.
 * Only the last test touches the disk, in a temporary directory.
 */
#include "util/PathAdditions.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kw;

namespace {

// One separator at the end of the path is not doubled, but one at the start of the component is
// kept, hence "a//b". An empty path stays empty whatever is appended.
TEST(Paths, AppendingAComponent) {
    struct Case {
        const char *path, *component, *result;
    } cases[] = {
        {"/", "b", "/b"}, {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a", "", "/a"},
        {"", "b", ""},    {"a", "/b", "a//b"},  {"/a", "b/c", "/a/b/c"},
    };
    for (const Case& c : cases) EXPECT_EQ(stringByAppendingPathComponent(c.path, c.component, '/'), c.result);
    EXPECT_EQ(stringByAppendingPathComponent("C:", "x", '\\'), "C:\\x");
}

// The root and the empty path have no parent, while a bare name gets "/". In "/a/b/" only the
// final separator is cut, whereas lastPathComponent skips it.
TEST(Paths, DeletingTheLastComponent) {
    EXPECT_EQ(stringByDeletingLastPathComponent("/", '/'), std::nullopt);
    EXPECT_EQ(stringByDeletingLastPathComponent("", '/'), std::nullopt);
    struct Case {
        const char *path, *parent;
    } cases[] = {{"/a", "/"}, {"a/b", "a"}, {"/usr/lib", "/usr"}, {"/usr", "/"}, {"name", "/"}, {"/a/b/", "/a/b"}};
    for (const Case& c : cases) EXPECT_EQ(stringByDeletingLastPathComponent(c.path, '/'), c.parent) << c.path;
}

TEST(Paths, LastComponentAndSplitting) {
    EXPECT_EQ(lastPathComponent("", '/'), "");
    EXPECT_EQ(lastPathComponent("/", '/'), "/");
    EXPECT_EQ(lastPathComponent("/usr/lib", '/'), "lib");
    EXPECT_EQ(lastPathComponent("/usr/lib/", '/'), "lib");
    EXPECT_EQ(lastPathComponent("name", '/'), "name");

    using V = std::vector<std::string>;
    // A leading separator becomes a component of its own; empty parts between or after separators
    // are dropped.
    EXPECT_EQ(pathComponentsWithSeparator("/a//b/", '/'), (V{"/", "a", "b"}));
    EXPECT_EQ(pathComponentsWithSeparator("a/b", '/'), (V{"a", "b"}));
    EXPECT_EQ(pathComponentsWithSeparator("/", '/'), (V{"/"}));
    EXPECT_EQ(pathComponentsWithSeparator("", '/'), V{});

    EXPECT_EQ(pathExtension("notes.txt"), "txt");
    EXPECT_EQ(pathExtension("archive.tar.gz"), "gz");
    EXPECT_EQ(pathExtension("README"), "");
}

// A shared prefix is not enough: "/home/u2" begins with "/home/u" but is another directory. A path
// with "." or ".." below the directory is refused, even where it would lead back inside.
TEST(Paths, InsideADirectoryByWholeComponents) {
    struct Case {
        const char* path;
        const char* directory;
        bool inside;
    };
    const Case cases[] = {
        {"/home/u", "/home/u", true},
        {"/home/u/", "/home/u", true},
        {"/home/u/docs/a.txt", "/home/u", true},
        {"/home/u2", "/home/u", false},
        {"/home/u2/x", "/home/u", false},
        {"/home", "/home/u", false},
        {"/home/u/../v", "/home/u", false},
        {"/home/u/./x", "/home/u", false},
        {"/anything", "/", true},
        {"relative/u", "/home/u", false},
        {"", "/home/u", false},
    };
    for (const Case& c : cases) EXPECT_EQ(pathIsInside(c.path, c.directory, '/'), c.inside) << c.path << " in " << c.directory;
    EXPECT_TRUE(pathIsInside("\\home\\u\\x", "\\home\\u", '\\'));
}

TEST(Paths, CreatingDirectoriesRecursively) {
    kwtest::TempDir dir;
    std::string deep = dir.file("a/b/c");
    EXPECT_TRUE(createRecursiveDirPath(deep));
    struct stat st;
    EXPECT_EQ(::stat(deep.c_str(), &st), 0);
    EXPECT_TRUE(createRecursiveDirPath(deep));  // already there
    kwtest::writeFile(dir.file("file"), "x");
    // A regular file stands where a directory is needed.
    EXPECT_FALSE(createRecursiveDirPath(dir.file("file/sub")));
    EXPECT_EQ(::stat(dir.file("a/b").c_str(), &st), 0);  // made before the failure, stays
}

}  // namespace
