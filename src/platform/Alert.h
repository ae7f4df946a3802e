// Modal alerts: a title, a message and up to three buttons (default, alternate, other).
// The answer is 1 for the default button, 0 for the alternate and -1 for the other.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kw {

enum AlertAnswer { AlertDefault = 1, AlertAlternate = 0, AlertOther = -1 };

struct AlertRequest {
    std::string title;
    std::string message;
    std::string defaultButton;    // empty: "OK"
    std::string alternateButton;  // empty: not shown
    std::string otherButton;      // empty: not shown
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Called on the main thread.
    virtual int run(const AlertRequest& request) = 0;
};

// Installs the presenter used by runAlert (the program keeps ownership).
void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter);
std::shared_ptr<AlertPresenter> alertPresenter();

// Shows an alert and waits for the answer; from another thread it is asked on the main
// thread. Without a presenter the alert is logged and the default answer given.
int runAlert(const std::string& title, const std::string& message, const std::string& defaultButton = {},
             const std::string& alternateButton = {}, const std::string& otherButton = {});

// The short sound at the end of a file operation; the windowed front end installs its own.
void beep();
void setBeepHandler(std::function<void()> handler);

// Asks on the terminal when standard input is one; otherwise prints the alert to standard
// error and answers `unattendedAnswer`.
class TerminalAlertPresenter : public AlertPresenter {
public:
    explicit TerminalAlertPresenter(int unattendedAnswer = AlertAlternate) : unattended_(unattendedAnswer) {}
    int run(const AlertRequest& request) override;

private:
    int unattended_;
};

// For tests: answers from a script and records what was asked.
class ScriptedAlertPresenter : public AlertPresenter {
public:
    // Answers given in order; when the script runs out, `fallback` is answered.
    void script(std::vector<int> answers);
    void setFallback(int answer) { fallback_ = answer; }
    int run(const AlertRequest& request) override;

    std::vector<AlertRequest> shown() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<int> answers_;
    std::vector<AlertRequest> shown_;
    int fallback_ = AlertDefault;
};

}  // namespace kw
