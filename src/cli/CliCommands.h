// The commands of kelpwire-cli over the documents and operations of the program.
#pragma once

#include "cli/CliSession.h"

#include <string>
#include <vector>

namespace kwcli {

// Answers the exit status: 0 success, 1 the operation failed, 2 bad usage.
int runCommand(CliSession& session, const std::string& command, const std::vector<std::string>& args);
int usageError(const std::string& message);

}  // namespace kwcli
