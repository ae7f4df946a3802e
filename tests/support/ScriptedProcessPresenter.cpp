/*
 * Answers process-panel questions without a person and records what was displayed, with the state
 * it keeps guarded by one mutex. A question enters both the question list and the shown list, then
 * takes its answer from the handler if one is set, else from the front of the queue, else from the
 * fallback. The query methods work on those two lists, so a test can look at them while operations
 * go on.
 */
#include "ScriptedProcessPresenter.h"

namespace kwtest {

void ScriptedProcessPresenter::script(std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
}

void ScriptedProcessPresenter::setFallback(Answer answer) {
    std::lock_guard lock(mutex_);
    fallback_ = answer;
}

void ScriptedProcessPresenter::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void ScriptedProcessPresenter::show(const KWProcessPanelState& state) {
    std::lock_guard lock(mutex_);
    shown_.push_back({state, std::chrono::steady_clock::now()});
}

int ScriptedProcessPresenter::runQuestion(const KWProcessPanelState& state, bool& repeatChecked) {
    Handler handler;
    Answer answer;
    {
        std::lock_guard lock(mutex_);
        questions_.push_back(state);
        shown_.push_back({state, std::chrono::steady_clock::now()});
        // Counted until the answer is taken, so a handler that runs the loop sees 1, and 2 while
        // another question nests inside it.
        ++pending_;
        // Copied, so that setHandler() or clear() called from within the handler cannot destroy
        // the function while it runs.
        handler = handler_;
        if (!handler) {
            if (answers_.empty()) {
                answer = fallback_;
            } else {
                answer = answers_.front();
                answers_.pop_front();
            }
        }
    }
    // Called without the lock: the handler may run the loop, and other questions with it.
    if (handler) answer = handler(state);
    std::lock_guard lock(mutex_);
    --pending_;
    repeatChecked = answer.repeat;
    return answer.button;
}

std::vector<ScriptedProcessPresenter::Shown> ScriptedProcessPresenter::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

std::vector<KWProcessPanelState> ScriptedProcessPresenter::questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
}

std::vector<std::string> ScriptedProcessPresenter::questionTexts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& q : questions_) texts.push_back(q.infoText);
    return texts;
}

std::vector<std::string> ScriptedProcessPresenter::failures() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& q : questions_)
        if (q.buttons[0] == "OK" && q.buttons[1].empty()) texts.push_back(q.infoText);
    return texts;
}

bool ScriptedProcessPresenter::everShowed(const std::function<bool(const KWProcessPanelState&)>& test) const {
    // The mutex stays held while the test function runs, so that function must not call back into
    // this presenter.
    std::lock_guard lock(mutex_);
    for (const auto& s : shown_)
        if (test(s.state)) return true;
    return false;
}

KWProcessPanelState ScriptedProcessPresenter::last() const {
    std::lock_guard lock(mutex_);
    return shown_.empty() ? KWProcessPanelState{} : shown_.back().state;
}

int ScriptedProcessPresenter::pendingQuestions() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

void ScriptedProcessPresenter::clear() {
    // The pending count is left alone: a question still being answered lowers it later, and a
    // reset here would take it below zero.
    std::lock_guard lock(mutex_);
    answers_.clear();
    shown_.clear();
    questions_.clear();
    handler_ = nullptr;
    fallback_ = {};
}

}  // namespace kwtest
