// kelpwire-cli: the headless front end over the same documents and operations.
#include "app/KWAppController.h"
#include "cli/CliAlerts.h"
#include "cli/CliCommandLine.h"
#include "cli/CliCommands.h"
#include "cli/CliProtocols.h"
#include "cli/CliSession.h"
#include "cli/TerminalProgress.h"
#include "engine/KWProcessPanelManager.h"
#include "model/KWFileRep.h"
#include "platform/CoreApplication.h"
#include "platform/UserDefaults.h"

#include <iostream>

int main(int argc, char** argv) {
    int status = kwcli::CliBadUsage;
    auto line = kwcli::parseCommandLine(argc, argv, std::cout, std::cerr, status);
    if (!line) return status;

    kw::CoreApplication app(argc, argv);
    const kwcli::CliOptions& options = line->options;
    auto progress = std::make_shared<kwcli::TerminalProgress>(options.answer);
    auto alerts = std::make_shared<kwcli::CliAlerts>(progress);
    kw::setAlertPresenter(alerts);
    KWAppController::initialize();
    for (const auto& [key, v] : line->settings) kw::UserDefaults::standard().setVolatileValue(key, v);
    KWAppController::shared().initGlobals();
    kwcli::registerProtocols();
    KWProcessPanelManager::shared().setPresenter(progress);

    kwcli::CliSession session(options, progress);
    status = kwcli::runCommand(session, line->command, line->args);
    if (status == kwcli::CliSuccess && (alerts->failures() > 0 || progress->stopped())) status = kwcli::CliFailed;
    progress->finishLine();
    KWFileRep::leaveTreesAtExit();
    KWAppController::shared().shutdown();
    KWProcessPanelManager::shared().setPresenter(nullptr);
    return status;
}
