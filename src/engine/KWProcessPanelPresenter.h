// What the process panel shows, and the interface of whatever shows it: the panel window,
// the terminal of the headless front end, or a script in tests.
#pragma once

#include <array>
#include <string>
#include <vector>

class KWProcessCell;

struct KWProcessPanelState {
    std::vector<std::string> rows;  // one title per running operation
    int selected = -1;
    std::string infoText;                 // the selected row's title or question
    std::array<std::string, 4> buttons;   // answer buttons; empty titles are hidden
    bool repeatShown = false;
    bool repeatChecked = false;
    bool killShown = false;
    int killImage = 1;                    // "Kill_1" .. "Kill_4" during the abort animation
    bool progressShown = false;
    int percent = -1;                     // -1 unknown, -2 not known at all for this message
    double total = 0;
    std::string progressLine;
};

class KWProcessPanelPresenter {
public:
    virtual ~KWProcessPanelPresenter() = default;
    // The panel changed; called on the main thread.
    virtual void show(const KWProcessPanelState& state) = 0;
    // Runs the question of `state` modally (the panel stays responsive); answers the
    // button pressed (1-4), or 0 when the panel was closed. `repeatChecked` receives the
    // check box.
    virtual int runQuestion(const KWProcessPanelState& state, bool& repeatChecked) = 0;
};
