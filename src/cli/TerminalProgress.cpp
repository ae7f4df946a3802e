#include "cli/TerminalProgress.h"

#include <cmath>
#include <iostream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kwcli {

namespace {

int terminalWidth(FILE* out) {
    winsize ws{};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
    return 80;
}

std::string formatDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return "--:--";
    long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// Where the question's buttons stand for the command line's choices.
int buttonFor(Answer answer, const std::array<std::string, 4>& buttons) {
    const char* const* names = nullptr;
    static const char* replace[] = {"Replace", nullptr};
    // A question about one file offers no "Skip": stopping it is skipping that file.
    static const char* skip[] = {"Skip this file", "Skip", "Stop", nullptr};
    static const char* stop[] = {"Stop", "Abort all", nullptr};
    switch (answer) {
    case Answer::Replace: names = replace; break;
    case Answer::Skip: names = skip; break;
    case Answer::Stop: names = stop; break;
    case Answer::Ask: return 0;
    }
    for (const char* const* n = names; *n; ++n)
        for (size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i] == *n) return static_cast<int>(i) + 1;
    return 0;
}

}  // namespace

std::string formatBytes(double bytes) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    int u = 0;
    while (bytes >= 1024 && u < 4) {
        bytes /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
    return buf;
}

std::string formatProgressBar(const std::string& text, double done, double total, double elapsed, int width) {
    std::string figures;
    int percent = total > 0 ? static_cast<int>(std::min(100.0, done * 100.0 / total)) : -1;
    if (total > 0) {
        double rate = elapsed > 0.05 ? done / elapsed : 0;
        figures = formatBytes(done) + " / " + formatBytes(total);
        if (rate > 0) figures += "  " + formatBytes(rate) + "/s  ETA " + formatDuration((total - done) / rate);
    }
    const int barWidth = 20;
    std::string bar = "[";
    int filled = percent < 0 ? 0 : percent * barWidth / 100;
    bar += std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(barWidth - filled), '.') + "]";
    char pct[8];
    std::snprintf(pct, sizeof pct, percent < 0 ? "  ?%%" : "%3d%%", percent);
    std::string line = bar + " " + pct + (figures.empty() ? "" : "  " + figures) + "  " + text;
    if (static_cast<int>(line.size()) > width - 1) line.resize(static_cast<size_t>(std::max(0, width - 1)));
    return line;
}

TerminalProgress::TerminalProgress(Answer answer, FILE* out) : answer_(answer), out_(out), tty_(::isatty(::fileno(out))) {}

TerminalProgress::~TerminalProgress() { finishLine(); }

void TerminalProgress::finishLine() {
    if (lineOpen_) std::fputc('\n', out_);
    lineOpen_ = false;
    lastLine_.clear();
}

void TerminalProgress::show(const KWProcessPanelState& state) {
    if (state.selected < 0) {
        finishLine();
        started_ = false;
        return;
    }
    const std::string& text = state.progressLine.empty() ? state.infoText : state.progressLine;
    bool question = !state.buttons[0].empty() || !state.buttons[1].empty();
    if (question) return;  // the question is printed where it is asked
    if (!tty_) {
        // Plain lines, each text once, for logs and pipes.
        if (!text.empty() && text != lastText_) std::fprintf(out_, "%s\n", text.c_str());
        lastText_ = text;
        return;
    }
    if (!started_) {
        start_ = std::chrono::steady_clock::now();
        started_ = true;
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    double total = state.total > 0 ? state.total : 0;
    double done = state.percent >= 0 && total > 0 ? total * state.percent / 100.0 : 0;
    std::string line = formatProgressBar(text, done, total, elapsed, terminalWidth(out_));
    if (line == lastLine_) return;
    std::fprintf(out_, "\r%s\x1b[K", line.c_str());
    std::fflush(out_);
    lastLine_ = line;
    lineOpen_ = true;
}

int TerminalProgress::runQuestion(const KWProcessPanelState& state, bool& repeatChecked) {
    // A message with nothing to choose is an operation's failure.
    if (state.buttons[0] == "OK" && state.buttons[1].empty() && state.buttons[2].empty() && state.buttons[3].empty()) {
        finishLine();
        std::fprintf(out_, "%s\n", state.infoText.c_str());
        ++errors_;
        return 1;
    }
    if (int b = buttonFor(answer_, state.buttons)) {
        repeatChecked = state.repeatShown;
        return b;
    }
    finishLine();
    std::fprintf(out_, "%s\n", state.infoText.c_str());
    if (!::isatty(STDIN_FILENO)) {
        std::fprintf(out_, "(no terminal to ask: the existing file is kept; use --replace, --skip or --stop)\n");
        ++errors_;  // what was asked for was not done
        return 0;
    }
    for (;;) {
        for (size_t i = 0; i < state.buttons.size(); ++i)
            if (!state.buttons[i].empty()) std::fprintf(out_, "  %zu) %s\n", i + 1, state.buttons[i].c_str());
        std::fprintf(out_, state.repeatShown ? "choice (add ! to apply to all)> " : "choice> ");
        std::fflush(out_);
        std::string line;
        if (!std::getline(std::cin, line)) return 0;
        bool all = !line.empty() && line.back() == '!';
        if (all) line.pop_back();
        int n = std::atoi(line.c_str());
        if (n >= 1 && n <= 4 && !state.buttons[static_cast<size_t>(n - 1)].empty()) {
            repeatChecked = all && state.repeatShown;
            return n;
        }
    }
}

}  // namespace kwcli
