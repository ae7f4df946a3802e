// A real shell sending more than the program takes: a listing with too many entries or too
// long a line, an answer past its ceiling. Each fails with its reason, and the connection
// goes on working. Needs root and the peers; skips otherwise.
#include "PeerSupport.h"

#include "TestSupport.h"
#include "engine/KWFileHandle.h"
#include "shell/CommandParser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

// The host's own ls for every directory but two: "many" lists a line more than a directory
// may have entries, "wide" one line longer than a listing line may be.
constexpr const char* kFakeLs = R"(#!/bin/sh
for last; do :; done
case $last in
*/many) echo 'total 1'; yes x | head -n 1000003 ;;
*/wide) echo 'total 1'; printf '%s' '-rw-r--r-- 1 u g 1 Jan  1  2020 '; head -c 70000 /dev/zero | tr '\0' n; echo ;;
*) exec ls "$@" ;;
esac
)";

// A directory of this test's own that the test users can read, removed at the end.
class SharedScratch {
public:
    SharedScratch() {
        std::string pattern = "/tmp/kelpwire-limits-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
        ::chmod(path_.c_str(), 0755);
    }
    ~SharedScratch() {
        if (!path_.empty()) peers::shell("rm -rf '" + path_ + "'");
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(LimitsPeer, AListingPastACeilingFailsWithItsReason) {
    REQUIRE_PEERS();
    SharedScratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string ls = scratch.path() + "/ls";
    kwtest::writeFile(ls, kFakeLs);
    ASSERT_EQ(::chmod(ls.c_str(), 0755), 0);

    kw::PLDict dict = peers::connection(P, P.users[0].name, false);
    dict.set("LSPath", ls);
    auto o = peers::open(dict, false);
    ASSERT_EQ(o.result, 1) << o.errors;
    ASSERT_EQ(o.doc->lsPath(), ls);
    // Real directories: a failed listing has its parent listed again, which keeps them.
    for (const char* name : {"many", "wide"}) ASSERT_EQ(::mkdir((scratch.path() + "/" + name).c_str(), 0755), 0);
    struct Case {
        const char* name;
        const char* says;
    } cases[] = {
        {"many", "has more than 1000000 entries"},
        {"wide", "is longer than 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KWFileRepPtr dir = o.doc->directoryForPath(scratch.path() + "/" + c.name);
        ASSERT_TRUE(dir);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(peers::list(*o.doc, dir, 120));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(dir->childCount(), 0u);
    }
    // The same connection lists what fits.
    KWFileRepPtr testdir = o.doc->directoryForPath(peers::homeOf(P.users[0].name) + "/" + P.testdir);
    EXPECT_TRUE(peers::list(*o.doc, testdir));
    EXPECT_GT(testdir->childCount(), 0u);
}

TEST(LimitsPeer, AnAnswerPastItsCeilingEndsItsSession) {
    REQUIRE_PEERS();
    auto o = peers::open(peers::connection(P, P.users[0].name, false), false);
    ASSERT_EQ(o.result, 1) << o.errors;
    std::string errors;
    auto handle = o.doc->getFileHandle(errors);
    ASSERT_TRUE(handle) << errors;
    const std::string command = "head -c 3000000 /dev/zero | tr '\\0' x; printf '\\036KW>\\036\\n'\n";
    ASSERT_EQ(handle->writeData(command), static_cast<long>(command.size()));
    std::string answer, why;
    EXPECT_EQ(CommandParser::readTillPrompt(*handle, o.doc->promptSequence(), answer, why, 30, 1000000), 2);
    EXPECT_EQ(why, "The host's answer is longer than 1000000 bytes: the command was stopped");
    EXPECT_FALSE(handle->isValidHandle());
    o.doc->handleReleased(handle);
    // The next operation gets a session of its own.
    KWFileRepPtr testdir = o.doc->directoryForPath(peers::homeOf(P.users[0].name) + "/" + P.testdir);
    EXPECT_TRUE(peers::list(*o.doc, testdir));
}

}  // namespace
