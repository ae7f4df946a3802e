// kelpwire-cli edit: a remote file in a local editor, each save sent back to the host.
#pragma once

#include "cli/CliSession.h"

#include <string>

namespace kwcli {

// Edits the file at the URL in $VISUAL or $EDITOR on this terminal, else in the desktop's
// application for it, until the editor ends; answers the exit status.
int editFile(CliSession& session, const std::string& urlText);

}  // namespace kwcli
