/*
 * Opens log files in a temporary directory, writes traces under a threshold and reads the files
 * back. The open log and its level are shared by the whole process, so the tests that write close
 * the log and set the level back to 0.
 */
#include "platform/Log.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kw;

namespace {

TEST(LogFile, CreatedPrivateAndTracesByThreshold) {
    kwtest::TempDir dir;
    std::string path = dir.file("KWLOG1.kwl");
    ASSERT_TRUE(LogFile::open(path));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A trace is written when its level is below the threshold: with 2, levels 0 and 1 pass and 2
    // does not.
    setLoggingLevel(2);
    trace(1, "COMMAND:|%s|, socket %d\n", "ls", 5);
    trace(2, "not at level 2\n");
    traceText(0, "plain\n");
    LogFile::close();
    setLoggingLevel(0);
    // Level -1 is below the threshold of 0, so only the closed file keeps this line out.
    trace(-1, "closed\n");
    EXPECT_EQ(kwtest::readFile(path), "COMMAND:|ls|, socket 5\nplain\n");
}

TEST(LogFile, NeverFollowsASymlinkNorOpensAnotherKindOfFile) {
    kwtest::TempDir dir;
    std::string target = dir.file("victim");
    kwtest::writeFile(target, "keep");
    ASSERT_EQ(::symlink(target.c_str(), dir.file("KWLOG2.kwl").c_str()), 0);
    std::string error;
    EXPECT_FALSE(LogFile::open(dir.file("KWLOG2.kwl"), &error));
    EXPECT_FALSE(LogFile::isOpen());
    EXPECT_EQ(kwtest::readFile(target), "keep");
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(LogFile::open(dir.file("fifo"), &error));
}

TEST(LogFile, LongTracesAreWrittenWhole) {
    kwtest::TempDir dir;
    ASSERT_TRUE(LogFile::open(dir.file("long.kwl")));
    setLoggingLevel(6);
    // With the text around it the trace is 5010 bytes, and none may be cut off.
    std::string big(5000, 'x');
    trace(5, "RETURN:|%s|\n", big.c_str());
    LogFile::close();
    setLoggingLevel(0);
    EXPECT_EQ(kwtest::readFile(dir.file("long.kwl")), "RETURN:|" + big + "|\n");
}

}  // namespace
