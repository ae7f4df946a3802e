// The command line of kelpwire-cli: the options, which may stand anywhere on the line, the
// command and its arguments, checked before anything is opened.
#pragma once

#include "cli/TerminalProgress.h"
#include "platform/PropertyList.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kwcli {

struct CliOptions {
    Answer answer = Answer::Ask;
    std::optional<std::string> password;  // read from --password-file
    int passive = -1;                     // -1: the connection's own setting
    bool extendedData = true;             // FTP EPSV and EPRT where the server offers them
    bool machineListings = true;          // FTP MLSD where the server offers it
    bool recursive = false;
    bool compress = true;  // transfers through the hosts' compressors where both ends have them
    std::string remoteShell;  // the shell of unix:// and ssh:// sessions; empty: the one probing finds
    std::optional<unsigned> encoding;  // of remote names; nothing: the stored document's, else UTF-8
    std::optional<bool> macBinary;     // FTP transfers in MacBinary; nothing: the connection's own setting
    std::string tlsUse;              // FTP "Use TLS": "IfAvailable", "Always", "Never"; empty: the connection's own
    std::string trustedFingerprint;  // the SHA-256 fingerprint of the FTP server certificate to trust
};

struct CliCommandLine {
    CliOptions options;
    kw::PLDict settings;  // user defaults for this run only
    std::string command;
    std::vector<std::string> args;  // the command's arguments, in order
};

// The exit statuses of kelpwire-cli.
enum CliStatus { CliSuccess = 0, CliFailed = 1, CliBadUsage = 2 };

// The command line read; nothing when the run ends here, with `status` CliSuccess after
// --help or --version (printed on `out`) or CliBadUsage (said on `err`).
std::optional<CliCommandLine> parseCommandLine(int argc, const char* const argv[], std::ostream& out, std::ostream& err,
                                               int& status);

}  // namespace kwcli
