#include "platform/Alert.h"

#include "platform/Log.h"
#include "platform/RunLoop.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace kw {

namespace {
std::mutex gPresenterMutex;
std::shared_ptr<AlertPresenter> gPresenter;
}  // namespace

void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
    std::lock_guard lock(gPresenterMutex);
    gPresenter = std::move(presenter);
}

std::shared_ptr<AlertPresenter> alertPresenter() {
    std::lock_guard lock(gPresenterMutex);
    return gPresenter;
}

int runAlert(const std::string& title, const std::string& message, const std::string& defaultButton,
             const std::string& alternateButton, const std::string& otherButton) {
    AlertRequest request{title, message, defaultButton, alternateButton, otherButton};
    int answer = AlertDefault;
    runOnMainAndWait([&]() {
        auto presenter = alertPresenter();
        if (presenter) {
            answer = presenter->run(request);
        } else {
            logPlatform(title.empty() ? message : title + ": " + message);
        }
    });
    return answer;
}

namespace {
std::function<void()> gBeep;
}

void beep() {
    if (gBeep) gBeep();
}

void setBeepHandler(std::function<void()> handler) { gBeep = std::move(handler); }

int TerminalAlertPresenter::run(const AlertRequest& r) {
    std::string text = r.title.empty() || r.title == "Alert" ? r.message : r.title + ": " + r.message;
    struct Choice {
        std::string label;
        int answer;
    };
    std::vector<Choice> choices;
    choices.push_back({r.defaultButton.empty() ? std::string("OK") : r.defaultButton, AlertDefault});
    if (!r.alternateButton.empty()) choices.push_back({r.alternateButton, AlertAlternate});
    if (!r.otherButton.empty()) choices.push_back({r.otherButton, AlertOther});

    std::fprintf(stderr, "%s\n", text.c_str());
    if (choices.size() == 1) return AlertDefault;
    if (!::isatty(STDIN_FILENO)) {
        for (const Choice& c : choices)
            if (c.answer == unattended_) std::fprintf(stderr, "(no terminal: %s)\n", c.label.c_str());
        return unattended_;
    }
    for (;;) {
        for (size_t i = 0; i < choices.size(); ++i)
            std::fprintf(stderr, "  %zu) %s%s\n", i + 1, choices[i].label.c_str(), i == 0 ? " [default]" : "");
        std::fprintf(stderr, "> ");
        std::fflush(stderr);
        std::string line;
        if (!std::getline(std::cin, line)) return unattended_;
        if (line.empty()) return AlertDefault;
        char* end = nullptr;
        long n = std::strtol(line.c_str(), &end, 10);
        if (end && *end == '\0' && n >= 1 && static_cast<size_t>(n) <= choices.size())
            return choices[static_cast<size_t>(n - 1)].answer;
        for (const Choice& c : choices)
            if (line == c.label) return c.answer;
    }
}

void ScriptedAlertPresenter::script(std::vector<int> answers) {
    std::lock_guard lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
}

int ScriptedAlertPresenter::run(const AlertRequest& request) {
    std::lock_guard lock(mutex_);
    shown_.push_back(request);
    if (answers_.empty()) return fallback_;
    int a = answers_.front();
    answers_.pop_front();
    return a;
}

std::vector<AlertRequest> ScriptedAlertPresenter::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

void ScriptedAlertPresenter::clear() {
    std::lock_guard lock(mutex_);
    shown_.clear();
    answers_.clear();
}

}  // namespace kw
