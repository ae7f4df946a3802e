#include "cli/TerminalProgress.h"

#include "cli/TerminalText.h"

#include <algorithm>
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
    if (static_cast<int>(line.size()) > width - 1) {
        size_t cut = static_cast<size_t>(std::max(0, width - 1));
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
        line.resize(cut);
    }
    return line;
}

TerminalProgress::TerminalProgress(Answer answer, FILE* out) : answer_(answer), out_(out), tty_(::isatty(::fileno(out))) {}

TerminalProgress::~TerminalProgress() { finishLine(); }

void TerminalProgress::finishLine() {
    // The bar goes, so that what follows starts on a clean line and no bar stays behind.
    if (lineOpen_) std::fputs("\r\x1b[K", out_);
    lineOpen_ = false;
    lastLine_.clear();
}

void TerminalProgress::setQuiet(bool quiet) {
    if (quiet) finishLine();
    quiet_ = quiet;
}

void TerminalProgress::show(const KWProcessPanelState& state) {
    if (quiet_ && tty_) return;
    if (state.selected < 0) {
        finishLine();
        started_ = false;
        return;
    }
    bool question = !state.buttons[0].empty() || !state.buttons[1].empty();
    if (question) return;  // the question is printed where it is asked
    // The rows' titles are the window's labels: the bar shows what moves, or the run's own words.
    const std::string text = terminalLine(state.progressLine);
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
    // A transfer that tells its speed says it in its text: the bar shows the bytes alone.
    std::string line = formatProgressBar(text.empty() ? terminalLine(activity_) : text, done, total,
                                         state.rate > 0 ? 0 : elapsed, terminalWidth(out_));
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
        printMessage(state.infoText, out_);
        ++errors_;
        return 1;
    }
    return ask(state.infoText, state.buttons, state.repeatShown, repeatChecked);
}

int TerminalProgress::ask(const std::string& message, const std::array<std::string, 4>& buttons, bool repeatShown,
                          bool& repeatChecked) {
    std::vector<CliChoice> choices = cliChoices(buttons);
    finishLine();
    if (const CliChoice* c = choiceForAnswer(answer_, choices)) {
        repeatChecked = repeatShown;
        if (c->label == "Resume")
            printLine(message + ": resumed", out_);
        else if (c->label != "Replace")
            printLine(message + ": " + (c->stops ? "stopped" : "skipped"), out_);
        stopped_ = stopped_ || c->stops;
        return c->button;
    }
    printLine(message, out_);
    if (!::isatty(STDIN_FILENO)) {
        // A yes-or-no choice (MacBinary) leaves things as they are when nobody can answer.
        auto no = std::find_if(choices.begin(), choices.end(), [](const CliChoice& c) { return c.label == "No"; });
        if (no != choices.end()) {
            std::fprintf(out_, "  (no terminal to ask: No; --macbinary on|off answers it)\n");
            return no->button;
        }
        bool resumable = std::any_of(choices.begin(), choices.end(), [](const CliChoice& c) { return c.label == "Resume"; });
        std::fprintf(out_, "  (no terminal to ask: the existing file is kept; use --replace, --skip%s)\n",
                     resumable ? ", --stop or --continue" : " or --stop");
        stopped_ = true;  // what was asked for was not done
        return 0;
    }
    for (;;) {
        for (size_t i = 0; i < choices.size(); ++i) std::fprintf(out_, "  %zu) %s\n", i + 1, choices[i].label.c_str());
        std::fprintf(out_, repeatShown ? "choice (add ! to apply to all)> " : "choice> ");
        std::fflush(out_);
        std::string line;
        if (!std::getline(std::cin, line)) {
            stopped_ = true;
            return 0;
        }
        bool all = !line.empty() && line.back() == '!';
        if (all) line.pop_back();
        char* end = nullptr;
        long n = std::strtol(line.c_str(), &end, 10);
        if (!line.empty() && *end == 0 && n >= 1 && n <= static_cast<long>(choices.size())) {
            const CliChoice& c = choices[static_cast<size_t>(n - 1)];
            repeatChecked = all && repeatShown;
            stopped_ = stopped_ || c.stops;
            return c.button;
        }
    }
}

}  // namespace kwcli
