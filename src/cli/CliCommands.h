// The commands of kelpwire-cli over the documents and operations of the program.
#pragma once

#include "cli/CliSession.h"

#include <string>
#include <vector>

namespace kwcli {

// Runs a command on the arguments parseCommandLine checked; answers the exit status:
// CliSuccess, or CliFailed with the reason said on standard error.
int runCommand(CliSession& session, const std::string& command, const std::vector<std::string>& args);

}  // namespace kwcli
