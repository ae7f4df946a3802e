/*
 * Turns the four button labels of a question into terminal choices, and finds the choice a preset
 * answer stands for. Buttons are numbered from 1, and 0 means there is no such button.
 * choiceForAnswer searches for the labels cliChoices writes, so the two must change together.
 */
#include "cli/CliQuestion.h"

#include <algorithm>

namespace kwcli {

namespace {

// An earlier name wins over an earlier button: "Skip this file" is preferred even when "Skip"
// stands before it.
int buttonNamed(const std::array<std::string, 4>& buttons, std::initializer_list<const char*> names) {
    for (const char* name : names)
        for (size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i] == name) return static_cast<int>(i) + 1;
    return 0;
}

bool isStop(const std::string& label) { return label == "Stop" || label == "Abort all"; }

}  // namespace

std::vector<CliChoice> cliChoices(const std::array<std::string, 4>& buttons) {
    std::vector<CliChoice> choices;
    if (int replace = buttonNamed(buttons, {"Replace"})) {
        int skip = buttonNamed(buttons, {"Skip this file", "Skip"});
        int stop = buttonNamed(buttons, {"Stop", "Abort all"});
        choices.push_back({"Replace", replace, false});
        // With only Replace and Stop as buttons 1 and 2, Skip and Stop both press 2, and only the
        // stops flag tells them apart.
        if (skip || stop) choices.push_back({"Skip", skip ? skip : stop, false});
        if (stop) choices.push_back({"Stop", stop, true});
        if (int resume = buttonNamed(buttons, {"Resume"})) choices.push_back({"Resume", resume, false});
        return choices;
    }
    for (size_t i = 0; i < buttons.size(); ++i)
        if (!buttons[i].empty()) choices.push_back({buttons[i], static_cast<int>(i) + 1, isStop(buttons[i])});
    return choices;
}

// The pointer leads into choices and lasts only while that vector is unchanged.
const CliChoice* choiceForAnswer(Answer answer, const std::vector<CliChoice>& choices) {
    auto find = [&](auto matches) -> const CliChoice* {
        auto it = std::find_if(choices.begin(), choices.end(), [&](const CliChoice& c) { return matches(c.label); });
        return it == choices.end() ? nullptr : &*it;
    };
    switch (answer) {
    case Answer::Replace: return find([](const std::string& l) { return l == "Replace"; });
    case Answer::Skip: return find([](const std::string& l) { return l == "Skip" || l == "Skip this file"; });
    case Answer::Stop: return find(isStop);
    case Answer::Resume: return find([](const std::string& l) { return l == "Resume"; });
    case Answer::Ask: break;
    }
    return nullptr;
}

}  // namespace kwcli
