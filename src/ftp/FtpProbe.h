// What kind of server this is, asked once over the first logged-in connection: the home
// directory, the system type, the listing command that lists link targets rather than links,
// the listing style and the width of the owner column.
#pragma once

#include "ftp/FtpTransfer.h"

#include <functional>
#include <string>

namespace kw::ftp {

// The listing commands tried, best first.
extern const char* const kListingCommands[3];

struct ProbeResult {
    std::string error;  // set: the server cannot be used, and why
    std::string home;
    bool needsStepping = false;
    std::string dirCommand;
    int style = 0;
    int ownerNameLength = 0;
    bool macServer = false;  // Mac OS Roman names, the home directory alone
    bool noDictionary = false;  // an empty listing through SOCKS with an error: no answer at all
};

struct ProbeSettings {
    std::string hostName;
    std::string serverVendorName;  // "WebTen", "NetPresenz" or empty
    bool throughSocks = false;
    std::function<void(const std::string&)> progress;
};

ProbeResult probeServer(TransferContext& t, const ProbeSettings& settings, std::string& errors);

// The lines after `from` that begin with "l" (links), counted in `listing`.
int countLinkLines(std::string_view listing, size_t from);

}  // namespace kw::ftp
