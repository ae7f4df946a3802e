// What the process panel shows, and the interface of whatever shows it: the panel window,
// the terminal of the headless front end, or a script in tests.
#pragma once

#include <array>
#include <string>
#include <vector>

class KWProcessCell;

struct KWProcessPanelState {
    std::vector<std::string> rows;  // one title per running operation
    std::vector<bool> asking;       // per row: a question of it waits for an answer
    int selected = -1;
    unsigned long long question = 0;      // the question on show, 0 for none; each has its own
    std::string infoText;                 // the selected row's title or question
    std::array<std::string, 4> buttons;   // answer buttons; empty titles are hidden
    bool repeatShown = false;
    bool repeatChecked = false;
    bool killShown = false;
    int killImage = 1;                    // "Kill_1" .. "Kill_4" during the abort animation
    bool progressShown = false;
    int percent = -1;                     // -1 unknown, -2 not known at all for this message
    double total = 0;
    double rate = -1;                     // bytes a second of a transfer, -1 unknown; the line tells it too
    std::string progressLine;
};

class KWProcessPanelPresenter {
public:
    virtual ~KWProcessPanelPresenter() = default;
    // The panel changed; called on the main thread.
    virtual void show(const KWProcessPanelState& state) = 0;
    // A window keeps its questions on show with their rows and is answered later, through
    // KWProcessPanelManager::buttonClicked; it is never asked to runQuestion.
    virtual bool answersLater() const { return false; }
    // For the others (a terminal, a script): asks the question of `state` and answers the
    // button chosen (1-4), or 0 for none; `repeatChecked` receives the check box. A call may
    // come while another one runs, when the main thread itself waits for its answer.
    virtual int runQuestion(const KWProcessPanelState& state, bool& repeatChecked) {
        (void)state;
        (void)repeatChecked;
        return 0;
    }
};
