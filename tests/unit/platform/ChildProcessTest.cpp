// Local programs: one that does not answer in time is stopped, and one started to go on on
// its own reports its failure when it ends.
#include "platform/ChildProcess.h"
#include "platform/RunLoop.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Both ways of running out of time end alike for the caller: the program counts as started but not
// as ok, and the reason repeats the limit that was set.
TEST(ChildProcess, AProgramThatTakesTooLongIsStopped) {
    // A signal ignored by the shell stays ignored across exec, so the second sleep does not end on
    // SIGTERM and has to be stopped by stronger means.
    struct Case {
        const char* what;
        std::vector<std::string> argv;
    } cases[] = {
        {"one that stops when asked", {"sleep", "30"}},
        {"one deaf to the request", {"sh", "-c", "trap '' TERM; exec sleep 30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kw::ProcessOptions options;
        options.timeoutSeconds = 0.3;
        kw::ProcessResult r = kw::runProcess(c.argv, options);
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.reason, "no answer after 0.3 seconds");
    }
    kw::ProcessOptions options;
    options.timeoutSeconds = 30;
    EXPECT_TRUE(kw::runProcess({"true"}, options).ok()) << "time to spare changes nothing";
}

TEST(ChildProcess, ADetachedProgramTellsItsFailureOnTheMainThread) {
    struct Case {
        std::vector<std::string> argv;
        std::optional<std::string> told;
    } cases[] = {
        {{"false"}, "false ended with status 1"},
        {{"sh", "-c", "kill -TERM $$"}, "sh ended by signal 15"},
        {{"true"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[0]);
        std::optional<std::string> told;
        bool onMain = false;
        ASSERT_TRUE(kw::spawnDetached(c.argv, nullptr, [&](const std::string& reason) {
            told = reason;
            onMain = kw::isMainThread();
        }));
        // A failure ends the wait as soon as it is told. For true, which must tell nothing, the
        // wait runs its full half second, giving a wrong report time to arrive.
        kwtest::runUntil([&]() { return told.has_value(); }, c.told ? 5.0 : 0.5);
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(onMain, told.has_value());
    }
    std::string error;
    // A program that cannot be found is refused by the call itself, with the reason in error.
    EXPECT_FALSE(kw::spawnDetached({"no-such-program-here"}, &error, [](const std::string&) {}));
    EXPECT_EQ(error, "cannot find no-such-program-here");
}

}  // namespace
