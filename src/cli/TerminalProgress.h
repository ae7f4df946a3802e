// The process panel on a terminal: a one-line progress bar with bytes, rate and time left
// when standard error is a terminal, plain lines otherwise; questions answered from the
// command line's choice, asked on the terminal, or refused without one.
#pragma once

#include "cli/CliQuestion.h"
#include "engine/KWProcessPanelPresenter.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace kwcli {

// The progress line for a terminal `width` columns wide; `elapsed` seconds since the
// operation's figures began, `done` and `total` in bytes (total 0: unknown).
std::string formatProgressBar(const std::string& text, double done, double total, double elapsed, int width);
// "1.5 MB" style sizes.
std::string formatBytes(double bytes);

class TerminalProgress : public KWProcessPanelPresenter {
public:
    TerminalProgress(Answer answer, FILE* out = stderr);
    ~TerminalProgress() override;

    void show(const KWProcessPanelState& state) override;
    int runQuestion(const KWProcessPanelState& state, bool& repeatChecked) override;
    // Puts the question `message` (one line) with these buttons: answers the button chosen
    // (1 to 4), or 0 when none was (no terminal to ask, or its input ended).
    int ask(const std::string& message, const std::array<std::string, 4>& buttons, bool repeatShown, bool& repeatChecked);
    // What the run is doing, in its own words, shown on the bar while no file is under way.
    void setActivity(const std::string& text) { activity_ = text; }
    // Takes the progress line away before other output.
    void finishLine();
    // While quiet the terminal belongs to another program (an editor): no bar is drawn.
    void setQuiet(bool quiet);
    // How many failures operations reported.
    int errorsShown() const { return errors_; }
    // Whether a question was answered by stopping, or went unanswered: not all was done.
    bool stopped() const { return stopped_; }

private:
    Answer answer_;
    FILE* out_;
    bool tty_;
    std::string activity_;
    std::string lastLine_;
    std::string lastText_;
    std::chrono::steady_clock::time_point start_;
    bool started_ = false;
    bool lineOpen_ = false;
    bool quiet_ = false;
    int errors_ = 0;
    bool stopped_ = false;
};

}  // namespace kwcli
