/*
 * Checks how the four button labels of a panel question become the choices the command line
 * offers, and which choice a preset answer picks. Both tests pass rows of labels to cliChoices;
 * the first compares the whole list as text, the second hands it on to choiceForAnswer and looks
 * at what comes back. Buttons are numbered from 1, and an empty label is a slot without a button.
 */
#include "cli/CliQuestion.h"

#include <gtest/gtest.h>

using namespace kwcli;

namespace {

using Buttons = std::array<std::string, 4>;

// Puts order, label, button number and stop mark into one string, so a row is checked in a single
// comparison: the buttons "Replace" and "Stop" give "Replace=1 Skip=2 Stop=2! ". A space follows
// each choice, the last one too, so the expected strings end in one.
std::string shown(const std::vector<CliChoice>& choices) {
    std::string s;
    for (const CliChoice& c : choices) s += c.label + "=" + std::to_string(c.button) + (c.stops ? "!" : "") + " ";
    return s;
}

TEST(Questions, SomethingInTheWayIsAlwaysReplaceSkipOrStop) {
    struct Case {
        Buttons buttons;
        const char* choices;
    } cases[] = {
        // one file: its stop skips it, or stops the run
        {{"Replace", "Stop", "", ""}, "Replace=1 Skip=2 Stop=2! "},
        {{"Replace", "Skip", "Stop", ""}, "Replace=1 Skip=2 Stop=3! "},
        {{"Replace", "Skip this file", "Abort all", ""}, "Replace=1 Skip=2 Stop=3! "},
        // a connection that can continue the copy in the way offers that too
        {{"Replace", "Skip this file", "Abort all", "Resume"}, "Replace=1 Skip=2 Stop=3! Resume=4 "},
        // other questions keep the panel's buttons
        {{"Copy", "Abort all", "Skip", "New Link"}, "Copy=1 Abort all=2! Skip=3 New Link=4 "},
        {{"Abort all", "Skip this file", "Try anyway", ""}, "Abort all=1! Skip this file=2 Try anyway=3 "},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(cliChoices(c.buttons)), c.choices) << c.buttons[1];
}

TEST(Questions, TheFlagsAnswerWhereTheyFit) {
    struct Case {
        Buttons buttons;
        Answer answer;
        const char* label;  // nullptr: asked
    } cases[] = {
        {{"Replace", "Stop", "", ""}, Answer::Replace, "Replace"},
        {{"Replace", "Stop", "", ""}, Answer::Skip, "Skip"},
        {{"Replace", "Stop", "", ""}, Answer::Stop, "Stop"},
        {{"Replace", "Stop", "", ""}, Answer::Ask, nullptr},
        {{"Replace", "Skip this file", "Abort all", ""}, Answer::Stop, "Stop"},
        {{"Copy", "Abort all", "Skip", "New Link"}, Answer::Skip, "Skip"},
        {{"Copy", "Abort all", "Skip", "New Link"}, Answer::Stop, "Abort all"},
        {{"Copy", "Abort all", "Skip", "New Link"}, Answer::Replace, nullptr},
        {{"Abort all", "Skip this file", "Try anyway", ""}, Answer::Skip, "Skip this file"},
        {{"Replace", "Skip this file", "Abort all", "Resume"}, Answer::Resume, "Resume"},
        {{"Replace", "Skip this file", "Abort all", "Resume"}, Answer::Replace, "Replace"},
        // --continue where nothing can be continued: asked, never taken for Replace
        {{"Replace", "Skip this file", "Abort all", ""}, Answer::Resume, nullptr},
    };
    for (const Case& c : cases) {
        auto choices = cliChoices(c.buttons);
        const CliChoice* choice = choiceForAnswer(c.answer, choices);
        // A row without a label expects no choice at all, and the continue keeps the null pointer
        // away from the checks below.
        if (!c.label) {
            EXPECT_EQ(choice, nullptr) << c.buttons[0];
            continue;
        }
        ASSERT_NE(choice, nullptr) << c.label;
        EXPECT_EQ(choice->label, c.label);
        // With only "Replace" and "Stop", Skip and Stop both press button 2, so this flag is what
        // tells them apart.
        EXPECT_EQ(choice->stops, c.answer == Answer::Stop) << c.label;
    }
}

}  // namespace
