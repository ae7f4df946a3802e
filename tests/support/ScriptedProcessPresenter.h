// A process panel for tests: it keeps every state it was shown and answers the questions
// of operations from a script, or from a handler that runs while the asking worker waits.
#pragma once

#include "engine/KWProcessPanelPresenter.h"

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kwtest {

class ScriptedProcessPresenter : public KWProcessPanelPresenter {
public:
    // Button 0 is the panel closed without an answer.
    struct Answer {
        int button = 0;
        bool repeat = false;
    };
    struct Shown {
        KWProcessPanelState state;
        std::chrono::steady_clock::time_point at;
    };
    // Runs on the main thread while the question is pending: the worker that asked stays
    // blocked until it returns, and it may run the loop (spinFor, runUntil) meanwhile.
    using Handler = std::function<Answer(const KWProcessPanelState& question)>;

    // Answers given in order; once they run out, the fallback is given.
    void script(std::vector<Answer> answers);
    void setFallback(Answer answer);
    // Replaces the script for every following question; an empty handler removes it.
    void setHandler(Handler handler);

    void show(const KWProcessPanelState& state) override;
    int runQuestion(const KWProcessPanelState& state, bool& repeatChecked) override;

    std::vector<Shown> shown() const;
    std::vector<KWProcessPanelState> questions() const;
    // The text of every question asked, in order.
    std::vector<std::string> questionTexts() const;
    // The texts of the failures told, the questions answered with "OK" alone.
    std::vector<std::string> failures() const;
    bool everShowed(const std::function<bool(const KWProcessPanelState&)>& test) const;
    KWProcessPanelState last() const;
    int pendingQuestions() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<Answer> answers_;
    Answer fallback_;
    Handler handler_;
    std::vector<Shown> shown_;
    std::vector<KWProcessPanelState> questions_;
    int pending_ = 0;
};

}  // namespace kwtest
