/*
 * Turns the arguments of kelpwire-cli into a CliCommandLine by way of CLI11, or ends the run with
 * a status and a message. parseCommandLine declares the options and one subcommand for each row of
 * a table, lets CLI11 parse and check them into a Given, and only then refuses what is left over
 * and converts the values. They end up as typed options, as user defaults for this run, or in the
 * ordered argument list. The conversion dereferences and splits values without testing them again,
 * so it depends on the validators attached to the options.
 */
#include "cli/CliCommandLine.h"

#include "cli/CliUrl.h"
#include "cli/TerminalText.h"
#include "ftp/KWFTPOperation.h"
#include "ftp/FtpCertificate.h"
#include "ftp/FtpTlsLogin.h"
#include "model/KWEncodings.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <unistd.h>

namespace kwcli {

namespace {

const char* kDescription = "The headless front end of Kelpwire, a file manager for remote UNIX hosts.";

// Shown after the help of the whole program. The exit statuses at its end have to agree with
// CliStatus, and the promise that options may stand anywhere rests on the fallthrough() call in
// parseCommandLine.
const char* kFooter =
    "URLs: file:///path\n"
    "      unix://user@host[:port]/path (rexec), ssh://user@host[:port]/path, ftp://user@host[:port]/path,\n"
    "      ftps://user@host[:port]/path (FTP over TLS from the first byte); IPv6 hosts in brackets: [::1]\n"
    "      A path beginning \"/~\" is relative to the login directory; %XX escapes a byte.\n"
    "Options may stand anywhere on the line; \"kelpwire-cli COMMAND --help\" tells about one command.\n"
    "Names are read in the connection's encoding (--encoding; UTF-8 unless a saved connection names\n"
    "another); a byte it cannot read appears in JSON as \\udcXX and is given in a URL as %XX.\n"
    "\"kelpwire-cli ls --help\" describes the fields and type codes of a listing.\n"
    "Exit status: 0 success, 1 the operation failed or was stopped, 2 bad usage.";

// What ls and parse-listing print, the same on every protocol.
const char* kListingFields =
    "Each entry is a JSON object on a line of its own, the same on every protocol:\n"
    "  name         the name; a byte the connection's encoding cannot read is \\udcXX (XX the byte),\n"
    "               which a URL takes back as %XX\n"
    "  type         1 directory, 2 the home directory, 3 a host's root, 100 file, 107 file with an execute\n"
    "               bit, -8 device, -6 pipe or other special file, -5 socket, 11 to 17 the local disks'\n"
    "               drives and mounts; a symbolic link: 4 to a directory, 111 to anything else, -1 to\n"
    "               nothing (or to what could not be told)\n"
    "  target_type  for a symbolic link, the kind of what it points to: 1 directory, 100 file, -8 device,\n"
    "               -6 pipe or other, -5 socket; null for a link to nothing and for all but links\n"
    "  size         bytes; for a link its own (the length of its text); -1 for a directory (du gives what\n"
    "               a tree holds) and when not known\n"
    "  perms        the permission bits as octal text (\"0644\")\n"
    "  owner group  as the host names them\n"
    "  mtime        the modification time, ISO 8601 UTC (\"2024-01-15T10:20:30.000000000Z\"), or null\n"
    "  link         a symbolic link's text, or null\n"
    "A link's perms, owner, group and mtime are its own, as ls -l shows them.";

// How a command's arguments are named and checked.
enum class Shape {
    Urls,           // URL...
    OneUrl,         // URL
    SourcesTarget,  // SOURCE... TARGET
    ModeUrls,       // MODE URL...
    GroupUrls,      // GROUP URL...
    UrlLocal,       // URL LOCALPATH
    LocalUrl,       // LOCALPATH URL
    Listing,        // (--ls | --ftp-style N) [FILE]
};

// One row of the command table; the shape alone decides which arguments are declared and how they
// are put in order afterwards.
struct Command {
    const char* name;
    Shape shape;
    const char* description;
};

// Both addCommands and argumentsOf walk this table, so a new command with an existing shape needs
// only a row here as far as parsing goes. The subcommand callbacks keep references to the rows,
// which therefore must have static storage.
const Command kCommands[] = {
    {"ls", Shape::Urls, "List directories (or single entries), one JSON object per line per entry"},
    {"get", Shape::UrlLocal, "Download a file or a tree: into LOCALPATH when it is a directory, else under that name"},
    {"put", Shape::LocalUrl, "Upload a file or a tree: into URL when it is a directory, else under that name"},
    {"cp", Shape::SourcesTarget,
     "Copy into the directory TARGET, on one host or from one to another; one SOURCE is copied to the new name TARGET "
     "when TARGET is not a directory"},
    {"mv", Shape::SourcesTarget,
     "Move into the directory TARGET; one SOURCE is moved (or renamed) to TARGET when TARGET is not a directory"},
    {"ln", Shape::SourcesTarget, "Make symbolic links to the sources in the directory TARGET, or one link named TARGET"},
    {"rm", Shape::Urls, "Remove files and whole directories"},
    {"mkdir", Shape::Urls, "Make directories"},
    {"touch", Shape::Urls, "Make new empty files (an existing file is never replaced)"},
    {"chmod", Shape::ModeUrls, "Set permissions to the octal MODE (--recursive for whole trees)"},
    {"chgrp", Shape::GroupUrls, "Set the group"},
    {"du", Shape::Urls,
     "Total size in bytes of directory trees: every entry's own size (directories too), links not followed, "
     "a file of several names once, as du -sb counts"},
    {"edit", Shape::OneUrl,
     "Edit a remote file in $VISUAL or $EDITOR (else the desktop's application for it); each save is sent back to the "
     "host until the editor ends"},
    {"parse-listing", Shape::Listing, "Read a saved listing (standard input without FILE), one JSON object per line"},
};

// A CLI11 validator returns an empty string to accept and the error text to refuse. The parsed URL
// is dropped: the text is only checked here and travels on unchanged. The empty description keeps
// the check out of the help.
CLI::Validator urlCheck() {
    return CLI::Validator(
        [](std::string& text) {
            std::string error;
            return parseUrl(text, &error) ? std::string() : error;
        },
        "");
}

CLI::Validator modeCheck() {
    return CLI::Validator(
        [](std::string& text) {
            char* end = nullptr;
            long mode = std::strtol(text.c_str(), &end, 8);
            // strtol alone would take leading blanks, a sign or trailing text, so every character
            // must be an octal digit as well. "644" passes as 420 decimal; "10000" is 4096, above
            // 07777 (4095), and is refused, as is "0". A number too long for long comes back as
            // LONG_MAX and fails the same upper bound.
            bool ok = !text.empty() && text.find_first_not_of("01234567") == std::string::npos && *end == 0 && mode > 0 &&
                      mode <= 07777;
            return ok ? std::string() : "the mode must be octal, 1 to 7777, for example 644";
        },
        "");
}

CLI::Validator encodingCheck() {
    return CLI::Validator(
        [](std::string& text) {
            // The refusal lists the known encodings, so the user need not look them up elsewhere.
            return kwEncodingNumber(text) ? std::string() : "unknown encoding \"" + text + "\"; known: " + kwEncodingList();
        },
        "");
}

CLI::Validator hostPortCheck() {
    return CLI::Validator(
        [](std::string& text) {
            // The last colon separates the port, so the colons inside "[::1]:1080" stay with the
            // host.
            size_t colon = text.rfind(':');
            // The order of the tests protects std::stoi, which throws on text without digits and
            // on overflow. The length test leaves the colon and at most five digits, so 99999 is
            // the largest value converted. For "host:1080" the size is 9 and the colon at 4, which
            // gives 5 and passes; "host:65536" gives 6, passes the length test and is refused by
            // the range.
            bool ok = colon != std::string::npos && colon > 0 && colon + 1 < text.size() && text.size() - colon <= 6 &&
                      text.find_first_not_of("0123456789", colon + 1) == std::string::npos &&
                      std::stoi(text.substr(colon + 1)) >= 1 && std::stoi(text.substr(colon + 1)) <= 65535;
            return ok ? std::string() : "needs HOST:PORT, the port 1 to 65535";
        },
        "");
}

// The first line of a file, without its line break; nothing with the reason when it cannot be read.
std::optional<std::string> readFirstLine(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    if (fd >= 0) {
        char buffer[4096];
        ssize_t n;
        // The line break is looked for after the next read, so one block beyond the first line may
        // be read and dropped. n is then still positive and is not taken for an error.
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.find('\n') == std::string::npos)
            text.append(buffer, static_cast<size_t>(n));
        // Kept before close(), which may change errno.
        int readError = n < 0 ? errno : 0;
        ::close(fd);
        // Without a line break find gives npos and substr returns the whole text. An empty file
        // yields an empty string, which is a value, not the failure result.
        if (readError == 0) return text.substr(0, text.find('\n'));
        // Put back so that the one message below serves a failed read as well as a failed open.
        errno = readError;
    }
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
}

// The settings a HOST:PORT option stands for.
void setProxy(kw::PLDict& settings, const std::string& option, const std::string& value) {
    // Expects a value that hostPortCheck accepted; without a colon the split would give wrong
    // parts. "[::1]:1080" becomes host "[::1]", then "::1" once the brackets are taken off, and
    // port "1080".
    size_t colon = value.rfind(':');
    std::string host = value.substr(0, colon), port = value.substr(colon + 1);
    // An IPv6 address is written in brackets, as in URLs, to keep it apart from the port.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (option == "--ftp-proxy") {
        settings.set("KWUseFirewallToolkit", "YES");
        settings.set("KWFTPProxyServer", host);
        settings.set("KWDefaultFTPFirewallPort", port);
    } else {
        // Reached by --socks and --socks4a alike; they differ only in KWNameResolution, where "2"
        // goes with the proxy resolving the host names.
        settings.set("KWUseSocksProxy", "YES");
        settings.set("KWSocksProxyServer", host);
        settings.set("KWDefaultSocksPort", port);
        settings.set("KWNameResolution", option == "--socks4a" ? "2" : "1");
    }
}

// The message may quote what the user typed, so it passes through terminalLine. With command "ls"
// the hint reads "see kelpwire-cli ls --help"; with an empty one, "see kelpwire-cli --help".
int usage(std::ostream& err, const std::string& message, const std::string& command) {
    err << "kelpwire-cli: " << terminalLine(message) << " (see kelpwire-cli " << (command.empty() ? "" : command + " ")
        << "--help)\n";
    return CliBadUsage;
}

// What the line gave, as CLI11 fills it in.
struct Given {
    // Raw values wait here until the whole line is accepted. The defaults double as "not given":
    // false, an empty string or 0.
    bool replace = false, skip = false, stop = false, resume = false, passive = false, active = false, noEpsv = false,
         noMlsd = false, ls = false, noCompress = false, noFxp = false;
    std::string passwordFile, socks, socks4a, ftpProxy, sshCommand, encoding, tls, fingerprint, macBinary;
    int logLevel = 0, ftpStyle = 0;
    // What these two hold depends on the command's shape, since the subcommands share them; only
    // one command can be chosen on a line.
    std::string single, second;     // MODE, GROUP, the URL or LOCALPATH of get and put, FILE
    std::vector<std::string> list;  // the URLs
};

// CLI11 keeps references to the fields of g and o and writes them during parse, so both must
// outlive that call. Most options go to g for later conversion; --recursive and --remote-shell
// need none and go straight to o.
void addOptions(CLI::App& app, Given& g, CliOptions& o) {
    auto* replace = app.add_flag("--replace", g.replace, "Replace what is in the way without asking");
    auto* skip = app.add_flag("--skip", g.skip, "Keep what is in the way and go on with the rest");
    auto* stop = app.add_flag("--stop", g.stop, "Stop at the first thing in the way (exit status 1)");
    auto* resume = app.add_flag("--continue", g.resume,
                                "Resume what is in the way where it is the first part of the file (FTP), else copy it whole");
    // Exclusion works both ways in CLI11, so naming each pair once is enough: three, two and one
    // make the six pairs of the four flags.
    replace->excludes(skip)->excludes(stop)->excludes(resume);
    skip->excludes(stop)->excludes(resume);
    stop->excludes(resume);
    app.add_flag("-R,--recursive", o.recursive, "chmod whole trees");
    app.add_flag("--no-compress", g.noCompress, "Transfers to and from shell hosts never go through the compressors");
    auto* passive = app.add_flag("--passive", g.passive, "FTP data connections opened by the client");
    app.add_flag("--active", g.active, "FTP data connections opened by the server")->excludes(passive);
    app.add_flag("--no-fxp", g.noFxp,
                 "Copies between two FTP servers pass the data through this machine, for servers that refuse to send to "
                 "another");
    app.add_flag("--no-epsv", g.noEpsv, "FTP data connections named by PASV and PORT alone, never EPSV or EPRT (IPv4 only)");
    app.add_flag("--no-mlsd", g.noMlsd,
                 "FTP listings by LIST even where the server offers MLSD (whose types of links and special files some "
                 "servers get wrong)");
    app.add_option("--password-file", g.passwordFile,
                   "Read the password from the first line of FILE (else KELPWIRE_PASSWORD, the keyring, or a prompt; "
                   "never from the command line)")
        ->type_name("FILE");
    auto* socks = app.add_option("--socks", g.socks, "Connect through a SOCKS 4 proxy")->check(hostPortCheck());
    socks->type_name("HOST:PORT");
    // Excludes --socks because both write the same settings. --ftp-proxy has keys of its own and
    // may be combined with either.
    app.add_option("--socks4a", g.socks4a, "The same, with the proxy resolving host names")
        ->check(hostPortCheck())
        ->type_name("HOST:PORT")
        ->excludes(socks);
    app.add_option("--ftp-proxy", g.ftpProxy, "Connect through an FTP firewall proxy (\"USER user@host\")")
        ->check(hostPortCheck())
        ->type_name("HOST:PORT");
    app.add_option("--tls", g.tls,
                   "FTP over TLS: if-available (the default: TLS when the server offers it), always (no login "
                   "without it), never")
        ->check(CLI::IsMember({"if-available", "always", "never"}))
        ->type_name("if-available|always|never");
    app.add_option("--trust-fingerprint", g.fingerprint,
                   "Trust the FTP server certificate with this SHA-256 fingerprint (as openssl x509 -noout -fingerprint "
                   "-sha256 prints it; colons optional), and no other")
        ->check(CLI::Validator(
            [](std::string& text) {
                // The same function converts the value after parsing, so what passes here can be
                // dereferenced there.
                return kw::ftp::normalizeFingerprint(text) ? std::string() : "needs a SHA-256 fingerprint: 64 hex digits";
            },
            ""))
        ->type_name("FP");
    app.add_option("--ssh-command", g.sshCommand, "The ssh client program")->type_name("PATH");
    app.add_option("--remote-shell", o.remoteShell,
                   "The shell to run on unix:// and ssh:// hosts (default: the user's login shell when it is sh compatible, "
                   "else sh)")
        ->type_name("PATH");
    app.add_option("--encoding", g.encoding,
                   "The character encoding of the host's names, by name or number (default: the one the saved "
                   "connection names, else UTF-8; the local disks are always UTF-8)")
        ->check(encodingCheck())
        ->type_name("NAME|NUMBER");
    app.add_option("--macbinary", g.macBinary,
                   "FTP transfers with Macintosh servers in MacBinary (type, creator and dates kept) or not, without "
                   "asking")
        ->check(CLI::IsMember({"on", "off"}))
        ->type_name("on|off");
    app.add_option("--log-level", g.logLevel, "Write protocol traces to the log file, N from 1 (least) to 6")
        ->check(CLI::Range(1, 6).description(""))
        ->type_name("N");
    app.add_flag("--json")->description("JSON lines (the default of ls)");
}

// Declares a subcommand for each row, with all of them bound to the same Given. CLI11 writes only
// the arguments of the subcommand it meets on the line, so the sharing causes no clash.
void addCommands(CLI::App& app, Given& g, std::string& chosen) {
    // Generic in its target, because a URL may fill one string or a list; either way it is
    // required and checked by urlCheck.
    auto url = [](CLI::App* sub, const char* name, auto& into) {
        return sub->add_option(name, into, "")->required()->check(urlCheck())->type_name("");
    };
    // Leaves the argument optional, since FILE of parse-listing may be absent; the other callers
    // add required() themselves.
    auto plain = [](CLI::App* sub, const char* name, std::string& into, const char* what) {
        return sub->add_option(name, into, what)->type_name("");
    };
    for (const Command& c : kCommands) {
        CLI::App* sub = app.add_subcommand(c.name, c.description);
        sub->group("Commands");
        // Runs during parse and records the command. It captures the table row and not a copy, and
        // chosen is the command field of the line being built.
        sub->callback([&chosen, &c]() { chosen = c.name; });
        if (c.shape == Shape::Listing || std::string_view(c.name) == "ls") sub->footer(kListingFields);
        switch (c.shape) {
        case Shape::Urls: url(sub, "URL", g.list); break;
        case Shape::OneUrl: url(sub, "URL", g.single); break;
        case Shape::SourcesTarget:
            // One list: the last URL is the target.
            url(sub, "URL", g.list)->expected(2, CLI::detail::expected_max_vector_size)->description("SOURCE... TARGET");
            break;
        case Shape::ModeUrls:
            plain(sub, "MODE", g.single, "Octal, for example 644")->required()->check(modeCheck());
            url(sub, "URL", g.list);
            break;
        case Shape::GroupUrls:
            plain(sub, "GROUP", g.single, "")->required();
            url(sub, "URL", g.list);
            break;
        case Shape::UrlLocal:
            // The first argument goes to single and the second to second, here and in the reverse
            // shape below, so one return in argumentsOf keeps the typed order for both get and
            // put.
            url(sub, "URL", g.single);
            plain(sub, "LOCALPATH", g.second, "")->required();
            break;
        case Shape::LocalUrl:
            plain(sub, "LOCALPATH", g.single, "")->required();
            url(sub, "URL", g.second);
            break;
        case Shape::Listing: {
            // --ls and --ftp-style exclude each other, but neither is required here;
            // parseCommandLine refuses a line that has neither. The range from 1 lets it tell a
            // missing style by 0.
            auto* ls = sub->add_flag("--ls", g.ls, "A listing of ls -l");
            sub->add_option("--ftp-style", g.ftpStyle,
                            "A listing of an FTP server in layout N: 1 DOS, 2 UNIX with \"total\", 3 UNIX, "
                            "4 columns, 5 VMS, 6 UNIX with a header, 7 Mac names, 8 NetPresenz, 9 WebTen")
                ->check(CLI::Range(1, 9))
                ->excludes(ls)
                ->type_name("N");
            plain(sub, "FILE", g.single, "");
            break;
        }
        }
    }
}

// The command's arguments in the order runCommand takes them.
std::vector<std::string> argumentsOf(const std::string& command, const Given& g) {
    // A starting value only; a command from the table replaces it in the loop below.
    Shape shape = Shape::Urls;
    for (const Command& c : kCommands)
        if (command == c.name) shape = c.shape;
    std::vector<std::string> args;
    switch (shape) {
    case Shape::Urls:
    case Shape::SourcesTarget: return g.list;
    case Shape::ModeUrls:
    case Shape::GroupUrls:
        // MODE or GROUP leads and the URLs follow, so "chmod 644 A B" gives 644, A, B.
        args = {g.single};
        args.insert(args.end(), g.list.begin(), g.list.end());
        return args;
    case Shape::OneUrl: return {g.single};
    case Shape::UrlLocal:
    case Shape::LocalUrl: return {g.single, g.second};
    case Shape::Listing:
        // The choice is written back as option text in front of the file: "--ftp-style 3 FILE"
        // gives three arguments, "--ls" without a file gives one.
        args = g.ls ? std::vector<std::string>{"--ls"} : std::vector<std::string>{"--ftp-style", std::to_string(g.ftpStyle)};
        if (!g.single.empty()) args.push_back(g.single);
        return args;
    }
    return args;
}

// What the line leaves over, in words of our own; empty when nothing is.
std::string leftOver(CLI::App& app, const std::string& command) {
    // Asks the subcommands too, so that words left after the command are counted. Only the first
    // is named in the message.
    std::vector<std::string> extras = app.remaining(true);
    std::erase(extras, "--");  // the end of the options, kept among the extras
    // With nothing left over, the one remaining complaint is a missing command, which the parser
    // itself lets pass.
    if (extras.empty()) return command.empty() ? "no command given" : "";
    // A lone "-" is not taken for an option. "--frob" is an unknown option, "frob" without a
    // command an unknown command, and a third word after get's two arguments an unexpected
    // argument.
    if (extras[0].size() > 1 && extras[0][0] == '-') return "unknown option " + extras[0];
    if (command.empty()) return "unknown command \"" + extras[0] + "\"";
    return "unexpected argument \"" + extras[0] + "\"";
}

}  // namespace

std::optional<CliCommandLine> parseCommandLine(int argc, const char* const argv[], std::ostream& out, std::ostream& err,
                                               int& status) {
    CLI::App app(kDescription, "kelpwire-cli");
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("kelpwire-cli (Kelpwire) ") + KW_VERSION_TEXT);
    // Zero is allowed so that leftOver can report a missing command. The limit of one makes later
    // command names plain arguments: "put ls URL" uploads a local file named ls.
    app.require_subcommand(0, 1);
    // Has to come before addCommands, because a CLI11 subcommand takes over its parent's settings
    // when it is made.
    app.fallthrough();  // the options of the whole line are taken after the command too
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    CliCommandLine line;
    // The parser refers to fields of both line and g from here on, so neither may be moved before
    // parse has returned.
    Given g;
    addOptions(app, g, line.options);
    addCommands(app, g, line.command);
    // Extras are collected rather than refused, to be named in words of our own.
    app.allow_extras();

    // Set in advance, so that each refusal below can simply return nothing; only help, version and
    // the successful end change it.
    status = CliBadUsage;
    if (argc <= 1) {
        // A bare call is bad usage, so the help goes to err here, while --help prints it on out.
        err << app.help();
        return std::nullopt;
    }
    try {
        // Throws for help and version requests as well as for errors. The handlers for those
        // requests must stand before the one for ParseError, their base class, which would
        // otherwise report them as bad usage.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        status = app.exit(e, out, err);
        return std::nullopt;
    } catch (const CLI::CallForAllHelp& e) {
        status = app.exit(e, out, err);
        return std::nullopt;
    } catch (const CLI::CallForVersion& e) {
        status = app.exit(e, out, err);
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        std::string command;
        // line.command is set by a callback that a failed parse need not reach, so the name for
        // the hint comes from the subcommands met so far. There is at most one.
        for (CLI::App* sub : app.get_subcommands()) command = sub->get_name();
        usage(err, e.what(), command);
        return std::nullopt;
    }
    const std::string& command = line.command;
    // CLI11's own errors, such as a missing URL, have been reported by now, so this sees only
    // lines that are otherwise complete.
    if (std::string wrong = leftOver(app, command); !wrong.empty()) {
        usage(err, wrong, command);
        return std::nullopt;
    }
    if (command == "parse-listing" && !g.ls && g.ftpStyle == 0) {
        usage(err, "parse-listing needs --ls or --ftp-style N", command);
        return std::nullopt;
    }
    CliOptions& o = line.options;
    // The file is read only once the line has proved well formed. One that cannot be read ends the
    // run as bad usage instead of falling back to another source of the password.
    if (!g.passwordFile.empty()) {
        std::string error;
        o.password = readFirstLine(g.passwordFile, error);
        if (!o.password) {
            usage(err, "--password-file cannot be read: " + error, command);
            return std::nullopt;
        }
    }
    // The exclusions let at most one of the four flags through, so the order of these tests
    // decides nothing.
    o.answer = g.replace  ? Answer::Replace
               : g.skip   ? Answer::Skip
               : g.stop   ? Answer::Stop
               : g.resume ? Answer::Resume
                          : Answer::Ask;
    if (!g.tls.empty()) o.tlsUse = kw::ftp::tlsUseName(*kw::ftp::tlsUseNamed(g.tls));
    if (!g.fingerprint.empty()) o.trustedFingerprint = *kw::ftp::normalizeFingerprint(g.fingerprint);
    // Without either flag passive stays -1 and the connection's own setting holds; --active gives
    // 0.
    if (g.passive || g.active) o.passive = g.passive ? 1 : 0;
    o.compress = !g.noCompress;
    o.extendedData = !g.noEpsv;
    o.machineListings = !g.noMlsd;
    // Settings are written only for options that were given, so a default the user has stored is
    // not overridden by an absent option.
    if (!g.socks.empty()) setProxy(line.settings, "--socks", g.socks);
    if (!g.socks4a.empty()) setProxy(line.settings, "--socks4a", g.socks4a);
    if (!g.ftpProxy.empty()) setProxy(line.settings, "--ftp-proxy", g.ftpProxy);
    if (!g.sshCommand.empty()) line.settings.set("SSHClientPath", g.sshCommand);
    if (g.noFxp) line.settings.set("KWFTPRelayServerCopies", "YES");
    if (g.logLevel) line.settings.set("KWLoggingLevel", std::to_string(g.logLevel));
    if (!g.encoding.empty()) o.encoding = kwEncodingNumber(g.encoding);
    // An absent option leaves o.macBinary without a value, which is different from "off": that
    // stores false and sets the default to "NO".
    if (!g.macBinary.empty()) {
        o.macBinary = g.macBinary == "on";
        // For this run only: the connections keep their own setting.
        line.settings.set(KWFTPOperation::macBinaryChoiceKey(), *o.macBinary ? "YES" : "NO");
    }
    line.args = argumentsOf(command, g);
    // The only place where an ordinary command turns the status from bad usage to success, after
    // every check has passed.
    status = CliSuccess;
    return line;
}

}  // namespace kwcli
