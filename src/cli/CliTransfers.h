// Copies and moves between connections: get, put, and cp or mv from one host to another.
#pragma once

#include "cli/CliSession.h"

#include <string>
#include <vector>

namespace kwcli {

// `source` (one item, or `count` items of one directory) from its connection to the one of
// `targetText`: into it when that is a directory, else, for one item, under the last name
// of the path in its directory. `code` 13 moves (the sources go once they arrived), 14
// copies. Answers the exit status.
int transferBetweenConnections(CliSession& session, const KWFileRepPtr& source, size_t count, const std::string& targetText,
                               int code);
// get URL LOCALPATH and put LOCALPATH URL.
int getFile(CliSession& session, const std::vector<std::string>& args);
int putFile(CliSession& session, const std::vector<std::string>& args);

}  // namespace kwcli
