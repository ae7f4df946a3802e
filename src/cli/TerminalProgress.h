// The process panel on a terminal: a one-line progress bar with bytes, rate and time left
// when standard error is a terminal, plain lines otherwise; questions answered from the
// command line's choice, asked on the terminal, or refused without one.
#pragma once

#include "engine/KWProcessPanelPresenter.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace kwcli {

// What to answer to "already exists" questions without asking.
enum class Answer { Ask, Replace, Skip, Stop };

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
    // Ends the progress line before other output.
    void finishLine();
    // How many failures operations reported.
    int errorsShown() const { return errors_; }

private:
    Answer answer_;
    FILE* out_;
    bool tty_;
    std::string lastLine_;
    std::string lastText_;
    std::chrono::steady_clock::time_point start_;
    bool started_ = false;
    bool lineOpen_ = false;
    int errors_ = 0;
};

}  // namespace kwcli
