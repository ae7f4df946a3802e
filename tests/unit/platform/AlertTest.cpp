/*
 * Asks for alerts through the presenter last set, from the main thread and from a worker, and
 * checks the answers that come back. The scripted presenter hands out its answers in order and
 * records what it was shown; the terminal presenter is run directly.
 */
#include "platform/Alert.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace kw;

namespace {

TEST(Alerts, ScriptedAnswersAndAlertsAskedFromAWorker) {
    auto scripted = std::make_shared<ScriptedAlertPresenter>();
    setAlertPresenter(scripted);
    scripted->script({AlertAlternate, AlertOther});
    EXPECT_EQ(runAlert("Alert", "first", "Quit", "Continue"), AlertAlternate);

    // 99 stands for no answer yet, so the main thread can tell when the worker's call has
    // returned.
    std::atomic<int> answer{99};
    std::thread worker([&]() { answer = runAlert("Kelpwire", "second", "Destroy", "Cancel", "Other"); });
    ASSERT_TRUE(kwtest::runUntil([&]() { return answer != 99; }));
    worker.join();
    EXPECT_EQ(answer, AlertOther);
    EXPECT_EQ(runAlert("Alert", "third"), AlertDefault);  // script used up: the fallback

    auto shown = scripted->shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].title, "Kelpwire");
    EXPECT_EQ(shown[1].message, "second");
    EXPECT_EQ(shown[1].otherButton, "Other");
    setAlertPresenter(nullptr);
}

TEST(Alerts, TerminalWithoutATerminalGivesTheUnattendedAnswer) {
    // Standard input from /dev/null is no terminal.
    int saved = ::dup(STDIN_FILENO);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    // The answer given here is for when nobody can be asked. It needs a second button to stand
    // for: the alert with none gets AlertDefault instead.
    TerminalAlertPresenter cautious(AlertAlternate);
    EXPECT_EQ(cautious.run({"Alert", "Replace it?", "Replace", "Cancel", ""}), AlertAlternate);
    EXPECT_EQ(cautious.run({"Alert", "Only one button", "", "", ""}), AlertDefault);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ::close(null);
}

}  // namespace
