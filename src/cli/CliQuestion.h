// The questions of operations as kelpwire-cli puts them: the choices offered for the
// panel's buttons, and the choice a --replace, --skip or --stop flag stands for.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace kwcli {

// What to answer to "already exists" questions without asking.
enum class Answer { Ask, Replace, Skip, Stop, Resume };

struct CliChoice {
    std::string label;
    int button;  // the panel's button it presses, 1 to 4
    bool stops;  // the run then ends without having done all it was asked
};

// The choices for a question's buttons. Something in the way ("Replace") is always asked as
// Replace, Skip or Stop, even where the panel offers no skip of its own (its stop is then the
// skip of that one file), and Resume where the panel offers it; other questions offer the
// panel's buttons as they stand.
std::vector<CliChoice> cliChoices(const std::array<std::string, 4>& buttons);
// The choice `answer` makes among `choices`, or nullptr when it makes none (Ask, or no such
// choice: the question is asked).
const CliChoice* choiceForAnswer(Answer answer, const std::vector<CliChoice>& choices);

}  // namespace kwcli
