// Alerts of a command-line run: confirmations the command itself already gave are answered,
// questions are put like the process panel's, and messages go to standard error, escaped.
#pragma once

#include "cli/TerminalProgress.h"
#include "platform/Alert.h"

#include <memory>

namespace kwcli {

class CliAlerts : public kw::AlertPresenter {
public:
    explicit CliAlerts(std::shared_ptr<TerminalProgress> progress) : progress_(std::move(progress)) {}
    int run(const kw::AlertRequest& request) override;
    int failures() const { return failures_; }

private:
    std::shared_ptr<TerminalProgress> progress_;
    kw::TerminalAlertPresenter terminal_{kw::AlertAlternate};
    int failures_ = 0;
};

}  // namespace kwcli
