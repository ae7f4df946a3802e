// Alerts of a command-line run: confirmations the command itself already gave are answered,
// questions follow the --replace/--skip/--stop choice, and messages go to standard error.
#pragma once

#include "cli/TerminalProgress.h"
#include "platform/Alert.h"

namespace kwcli {

class CliAlerts : public kw::AlertPresenter {
public:
    explicit CliAlerts(Answer answer) : answer_(answer) {}
    int run(const kw::AlertRequest& request) override;
    int failures() const { return failures_; }

private:
    Answer answer_;
    kw::TerminalAlertPresenter terminal_{kw::AlertAlternate};
    int failures_ = 0;
};

}  // namespace kwcli
