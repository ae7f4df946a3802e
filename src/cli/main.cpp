// kelpwire-cli: the headless front end over the same documents and operations.
#include "app/KWAppController.h"
#include "cli/CliAlerts.h"
#include "cli/CliCommands.h"
#include "cli/CliProtocols.h"
#include "cli/CliSession.h"
#include "cli/TerminalProgress.h"
#include "engine/KWProcessPanelManager.h"
#include "platform/CoreApplication.h"
#include "platform/UserDefaults.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* kUsage =
    "Usage: kelpwire-cli [options] COMMAND ARGS...\n"
    "\n"
    "The headless front end of Kelpwire, a file manager for remote UNIX hosts.\n"
    "\n"
    "Commands:\n"
    "  ls URL...                 list a directory (or one entry), one JSON object per line\n"
    "  get URL LOCALPATH         download a file or a tree (into LOCALPATH when it is a\n"
    "                            directory, else under that name)\n"
    "  put LOCALPATH URL         upload a file or a tree, the same way\n"
    "  cp URL... DIR-URL         copy into a directory, on one host or from host to host;\n"
    "                            between hosts, cp URL NEW-URL copies under a new name\n"
    "  mv URL... DIR-URL         move into a directory; mv URL NEW-URL renames in place, or\n"
    "                            between hosts moves under the new name\n"
    "  ln URL... DIR-URL         make symbolic links to the sources in a directory\n"
    "  rm URL...                 remove files and whole directories\n"
    "  mkdir URL...              make directories\n"
    "  touch URL...              make new empty files (an existing file is never replaced)\n"
    "  chmod MODE URL...         set permissions (octal MODE; --recursive for trees)\n"
    "  chgrp GROUP URL...        set the group\n"
    "  du URL...                 total size in bytes of directory trees\n"
    "  parse-listing --ls [FILE] a saved `ls -l` listing, one JSON object per line\n"
    "\n"
    "URLs: file:///path\n"
    "      unix://user@host[:port]/path (rexec), ssh://user@host[:port]/path, ftp://user@host[:port]/path\n"
    "      A path beginning \"/~\" is relative to the login directory.\n"
    "\n"
    "Options:\n"
    "  --replace | --skip | --stop   answer to \"already exists\" questions (default: ask on a\n"
    "                                terminal; without one, existing files are kept)\n"
    "  --recursive                   chmod whole trees\n"
    "  --no-compress                 transfers to and from shell hosts never compress\n"
    "  --password-file FILE          read the password from FILE (else KELPWIRE_PASSWORD, the\n"
    "                                keyring, or a prompt; never from the command line)\n"
    "  --passive | --active          FTP data connections\n"
    "  --socks HOST:PORT             connect through a SOCKS 4 proxy\n"
    "  --socks4a HOST:PORT           the same, with the proxy resolving host names\n"
    "  --ftp-proxy HOST:PORT         connect through an FTP firewall proxy\n"
    "  --ssh-command PATH            the ssh client program\n"
    "  --remote-shell PATH           the shell to run on unix:// and ssh:// hosts (default: the\n"
    "                                user's login shell when it is sh compatible, else sh)\n"
    "  --log-level N                 write protocol traces to the log file (1 to 6)\n"
    "  --json                        JSON lines (the default of ls)\n"
    "  --help, --version\n"
    "\n"
    "Names that are not UTF-8 appear in JSON as \\udcXX per byte. Exit status: 0 success,\n"
    "1 the operation failed, 2 bad usage.\n";

// host:port of an option, split.
bool hostAndPort(const std::string& text, std::string& host, std::string& port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    return port.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    kwcli::CliOptions options;
    kw::PLDict settings;  // user defaults for this run only
    std::string command;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char* what) -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                kwcli::usageError(std::string(what) + " needs a value");
                return std::nullopt;
            }
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("kelpwire-cli (Kelpwire) %s\n", KW_VERSION_TEXT);
            return 0;
        } else if (a == "--replace") {
            options.answer = kwcli::Answer::Replace;
        } else if (a == "--skip") {
            options.answer = kwcli::Answer::Skip;
        } else if (a == "--stop") {
            options.answer = kwcli::Answer::Stop;
        } else if (a == "--no-compress") {
            options.compress = false;
        } else if (a == "--recursive" || a == "-R") {
            options.recursive = true;
        } else if (a == "--passive" || a == "--active") {
            options.passive = a == "--passive";
        } else if (a == "--json") {
        } else if (a == "--password-file") {
            auto v = value("--password-file");
            if (!v) return 2;
            options.passwordFile = *v;
        } else if (a == "--socks" || a == "--socks4a" || a == "--ftp-proxy") {
            auto v = value(a.c_str());
            std::string host, port;
            if (!v || !hostAndPort(*v, host, port)) return kwcli::usageError(a + " needs HOST:PORT");
            if (a == "--ftp-proxy") {
                settings.set("KWUseFirewallToolkit", "YES");
                settings.set("KWFTPProxyServer", host);
                settings.set("KWDefaultFTPFirewallPort", port);
            } else {
                settings.set("KWUseSocksProxy", "YES");
                settings.set("KWSocksProxyServer", host);
                settings.set("KWDefaultSocksPort", port);
                settings.set("KWNameResolution", a == "--socks4a" ? "2" : "1");
            }
        } else if (a == "--remote-shell") {
            auto v = value("--remote-shell");
            if (!v) return 2;
            options.remoteShell = *v;
        } else if (a == "--ssh-command") {
            auto v = value("--ssh-command");
            if (!v) return 2;
            settings.set("SSHClientPath", *v);
        } else if (a == "--log-level") {
            auto v = value("--log-level");
            if (!v) return 2;
            settings.set("KWLoggingLevel", *v);
        } else if (a.size() > 1 && a[0] == '-' && command.empty()) {
            return kwcli::usageError("unknown option " + a);
        } else if (command.empty()) {
            command = a;
        } else {
            rest.push_back(a);
        }
    }
    if (command.empty()) return kwcli::usageError("no command");

    kw::CoreApplication app(argc, argv);
    auto alerts = std::make_shared<kwcli::CliAlerts>(options.answer);
    kw::setAlertPresenter(alerts);
    KWAppController::initialize();
    for (const auto& [key, v] : settings) kw::UserDefaults::standard().setVolatileValue(key, v);
    KWAppController::shared().initGlobals();
    kwcli::registerProtocols();
    auto progress = std::make_shared<kwcli::TerminalProgress>(options.answer);
    KWProcessPanelManager::shared().setPresenter(progress);

    kwcli::CliSession session(options, progress);
    int status = kwcli::runCommand(session, command, rest);
    if (status == 0 && alerts->failures() > 0) status = 1;
    progress->finishLine();
    KWAppController::shared().shutdown();
    KWProcessPanelManager::shared().setPresenter(nullptr);
    return status;
}
