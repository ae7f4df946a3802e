/*
 * Runs the command line parser on whole argument lists and checks both ways it can end. A good
 * line gives the command, its arguments, typed options and string settings; otherwise there is no
 * line, but an exit status and text on one stream: errors for bad usage, output for help. Every
 * test goes through parse(), which builds the argument array and gathers the results in a Parsed.
 * One flag may show up in both options and settings, as --macbinary does.
 */
#include "cli/CliCommandLine.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

using namespace kwcli;

namespace {

// What one run of the parser left behind. The line is empty when the program should end at once,
// and then the status says how.
struct Parsed {
    std::optional<CliCommandLine> line;
    // Stays -1 unless the parser sets it, so a forgotten status does not look like success.
    int status = -1;
    std::string out, err;
};

// Takes the list by value because the program name is put in front of it, where a real command
// line has it.
Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kelpwire-cli");
    // These point into the strings of args, which must not change until parsing is done.
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    Parsed p;
    p.line = parseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err, p.status);
    p.out = out.str();
    p.err = err.str();
    return p;
}

TEST(CommandLine, BadUsageEndsTheRunWithStatusTwoAndSaysWhy) {
    kwtest::TempDir dir;
    ::mkdir(dir.file("a-directory").c_str(), 0700);
    // A URL that parses without complaint, so a row fails for the fault it is about and not for
    // its location.
    const std::string dirUrl = "file://" + dir.path();
    // The second field is a fragment that must occur somewhere in the error text. A short one such
    // as "URL" leaves the wording free, while a longer one pins down the argument that is quoted
    // back.
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--replace", "--log-level", "2"}, "no command given"},
        {{"--replace"}, "no command given"},
        {{"frobnicate", dirUrl}, "unknown command \"frobnicate\""},
        {{"--no-such-option", "ls", dirUrl}, "unknown option --no-such-option"},
        {{"ls", dirUrl, "--no-such-option"}, "unknown option --no-such-option"},
        {{"ls"}, "URL is required"},
        {{"ls", "/etc"}, "not a URL"},
        {{"ls", "notaurl"}, "not a URL"},
        {{"ls", dirUrl, "cp"}, "\"cp\": not a URL"},
        {{"ls", "gopher://host/"}, "unknown scheme gopher"},
        {{"ls", "unix://user@host:99999/"}, "port out of range"},
        {{"cp", dirUrl}, "URL"},
        {{"cp", "nothing", dirUrl}, "not a URL"},
        {{"get", dirUrl, "/tmp/x", "extra"}, "unexpected argument \"extra\""},
        {{"chmod", "9z", dirUrl}, "the mode must be octal"},
        {{"chmod", "0", dirUrl}, "the mode must be octal"},
        {{"chmod", "17777", dirUrl}, "the mode must be octal"},
        {{"chgrp", "wheel"}, "URL is required"},
        {{"mkdir"}, "URL is required"},
        {{"parse-listing"}, "needs --ls or --ftp-style N"},
        {{"get", dirUrl, "/tmp/x", "--macbinary", "yes"}, "--macbinary: yes not in {on,off}"},
        {{"parse-listing", "--ls", "--ftp-style", "1"}, "excludes"},
        {{"--password-file"}, "--password-file"},
        {{"--password-file", dir.file("missing"), "ls", dirUrl},
         "--password-file cannot be read: " + dir.file("missing") + ": No such file or directory"},
        {{"--password-file", dir.file("a-directory"), "ls", dirUrl}, "Is a directory"},
        {{"--log-level", "0", "ls", dirUrl}, "--log-level"},
        {{"--log-level", "7", "ls", dirUrl}, "not in range 1 to 6"},
        {{"--log-level", "three", "ls", dirUrl}, "--log-level"},
        {{"--replace", "--skip", "cp", dirUrl, dirUrl}, "--replace excludes --skip"},
        {{"cp", dirUrl, dirUrl, "--stop", "--replace"}, "excludes"},
        {{"--passive", "--active", "ls", dirUrl}, "excludes"},
        {{"--socks", "proxy", "ls", dirUrl}, "needs HOST:PORT"},
        {{"--socks", "proxy:0", "ls", dirUrl}, "needs HOST:PORT"},
        {{"--ftp-proxy", ":21", "ls", dirUrl}, "needs HOST:PORT"},
        {{"--socks", "a:1080", "--socks4a", "b:1080", "ls", dirUrl}, "excludes"},
        {{"--continue", "--replace", "get", "ftp://h/f", "/tmp"}, "excludes"},
        {{"--skip", "--continue", "get", "ftp://h/f", "/tmp"}, "excludes"},
        {{"--tls", "sometimes", "ls", "ftp://h/"}, "--tls"},
        {{"--trust-fingerprint", "AB:CD", "ls", "ftp://h/"}, "needs a SHA-256 fingerprint"},
        {{"ls", "ftps://"}, "no host"},
        {{"ls", "ftp://me@[::1]:0/"}, "port out of range"},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Joins the arguments into one string, so a failing row can be told from the others by its
        // trace.
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        Parsed p = parse(c.args);
        EXPECT_FALSE(p.line);
        EXPECT_EQ(p.status, CliBadUsage);
        EXPECT_NE(p.err.find(c.says), std::string::npos) << p.err;
        EXPECT_NE(p.err.find("--help"), std::string::npos) << "points to the help: " << p.err;
        // Nothing may reach the output stream, where a script would take it for results.
        EXPECT_EQ(p.out, "");
    }
}

TEST(CommandLine, HelpAndVersionPrintAndEndTheRun) {
    // The rows for cp and chmod lack the arguments these commands need and still succeed, so help
    // is served before arguments are checked.
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--help"}, "Commands:"},
        {{"-h"}, "parse-listing"},
        {{"--version"}, "kelpwire-cli (Kelpwire) 2.60"},
        {{"cp", "--help"}, "kelpwire-cli cp"},
        {{"chmod", "--help"}, "MODE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        Parsed p = parse(c.args);
        EXPECT_FALSE(p.line);
        EXPECT_EQ(p.status, CliSuccess);
        EXPECT_NE(p.out.find(c.says), std::string::npos) << p.out;
        // Help that was asked for is a result, not an error, so the error stream stays empty.
        EXPECT_EQ(p.err, "");
    }
    EXPECT_EQ(parse({"cp", "--help"}).out.find("chmod"), std::string::npos) << "a command's help is its own";
}

TEST(CommandLine, OptionsStandAnywhereOnTheLine) {
    const std::string a = "file:///tmp/a", b = "unix://me@host/~/b";
    // Three spellings of one command line. They also mix -R with --recursive, and a separate
    // option value with one joined by an equals sign.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--replace", "-R", "--log-level", "4", "cp", a, b},
             {"cp", "--replace", a, "-R", b, "--log-level=4"},
             {"cp", a, b, "--log-level", "4", "--recursive", "--replace"},
         }) {
        Parsed p = parse(args);
        ASSERT_TRUE(p.line) << p.err;
        EXPECT_EQ(p.line->command, "cp");
        // Options and their values must be gone from the arguments. In the second row -R stands
        // between the two URLs, yet a and b remain in order and the 4 is not among them.
        EXPECT_EQ(p.line->args, (std::vector<std::string>{a, b}));
        EXPECT_EQ(p.line->options.answer, Answer::Replace);
        EXPECT_TRUE(p.line->options.recursive);
        // Settings hold text, so the level is compared as "4" and not as a number.
        EXPECT_EQ(p.line->settings.string("KWLoggingLevel"), "4");
    }
}

TEST(CommandLine, EachCommandGetsItsArgumentsInOrder) {
    const std::string a = "file:///tmp/a", b = "file:///tmp/b", c = "ssh://h/c";
    // The mode or group stays in front of the URLs, and an empty group is kept as an argument of
    // its own. For parse-listing, its own options are passed on among the arguments. A "--" ends
    // the options and is dropped itself, so "-saved" is taken as a file name.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expected;
    } cases[] = {
        {{"ls", a, b}, {a, b}},
        {{"mv", a, b, c}, {a, b, c}},
        {{"ln", a, b}, {a, b}},
        {{"chmod", "0755", a, b}, {"0755", a, b}},
        {{"chgrp", "", a}, {"", a}},
        {{"get", c, "/tmp/local"}, {c, "/tmp/local"}},
        {{"put", "/tmp/local", c}, {"/tmp/local", c}},
        {{"parse-listing", "--ls"}, {"--ls"}},
        {{"parse-listing", "--ls", "--", "-saved"}, {"--ls", "-saved"}},
        {{"parse-listing", "--ftp-style", "3", "saved"}, {"--ftp-style", "3", "saved"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args.front());
        Parsed p = parse(k.args);
        ASSERT_TRUE(p.line) << p.err;
        EXPECT_EQ(p.line->command, k.args.front());
        EXPECT_EQ(p.line->args, k.expected);
    }
}

TEST(CommandLine, SettingsOfTheRun) {
    kwtest::TempDir dir;
    // The first line alone is the password: its inner space stays, while the line end and the
    // second line do not count.
    kwtest::writeFile(dir.file("password"), "s3cret word\nsecond line\n");
    Parsed p = parse({"--password-file", dir.file("password"), "--socks4a", "proxy.example:1081", "--ssh-command",
                      "/opt/ssh", "--passive", "--skip", "ls", "ssh://me@host/"});
    ASSERT_TRUE(p.line) << p.err;
    const CliCommandLine& l = *p.line;
    EXPECT_EQ(l.options.password, "s3cret word");
    // Three states: 1 for --passive, 0 for --active, and -1 when neither is given, as checked at
    // the end.
    EXPECT_EQ(l.options.passive, 1);
    EXPECT_EQ(l.options.answer, Answer::Skip);
    // One flag fills several settings: proxy.example:1081 is split into server and port, the proxy
    // is switched on, and name resolution is set along with it.
    EXPECT_EQ(l.settings.string("KWUseSocksProxy"), "YES");
    EXPECT_EQ(l.settings.string("KWSocksProxyServer"), "proxy.example");
    EXPECT_EQ(l.settings.string("KWDefaultSocksPort"), "1081");
    EXPECT_EQ(l.settings.string("KWNameResolution"), "2");
    EXPECT_EQ(l.settings.string("SSHClientPath"), "/opt/ssh");

    kwtest::writeFile(dir.file("empty"), "");
    p = parse(
        {"--active", "--ftp-proxy", "fw:2121", "--stop", "ls", "ftp://me@host/", "--password-file", dir.file("empty")});
    ASSERT_TRUE(p.line) << p.err;
    // An empty file gives a password that is present but empty. That differs from no password at
    // all, which would fail this comparison.
    EXPECT_EQ(p.line->options.password, "");
    EXPECT_EQ(p.line->options.passive, 0);
    EXPECT_EQ(p.line->options.answer, Answer::Stop);
    EXPECT_EQ(p.line->settings.string("KWFTPProxyServer"), "fw");
    EXPECT_EQ(p.line->settings.string("KWDefaultFTPFirewallPort"), "2121");
    // IPv6 proxies in brackets, as in URLs.
    p = parse({"--socks", "[::1]:1080", "ls", "ftp://me@host/"});
    ASSERT_TRUE(p.line) << p.err;
    // The brackets mark where the address ends, so "[::1]:1080" becomes "::1" and "1080" although
    // the address itself has colons.
    EXPECT_EQ(p.line->settings.string("KWSocksProxyServer"), "::1");
    EXPECT_EQ(p.line->settings.string("KWDefaultSocksPort"), "1080");
    p = parse({"--ftp-proxy", "[fd00::2]:2125", "ls", "ftp://me@host/"});
    ASSERT_TRUE(p.line) << p.err;
    EXPECT_EQ(p.line->settings.string("KWFTPProxyServer"), "fd00::2");

    const std::string print = "1f:d8:fb:83:fd:50:61:92:4d:df:52:df:9d:6a:f2:f4:23:ec:78:62:c3:f1:3a:a9:f6:6a:9e:65:8d:3b:e9:20";
    // The fingerprint is passed as 64 lower-case digits without colons. The option must hold it as
    // upper-case pairs with colons, so "1fd8" at the start becomes "1F:D8".
    std::string bare;
    for (char c : print)
        if (c != ':') bare += c;
    p = parse({"--tls", "always", "--trust-fingerprint", bare, "--continue", "get", "ftps://me@[::1]:2990/f", "/tmp"});
    ASSERT_TRUE(p.line) << p.err;
    EXPECT_EQ(p.line->options.tlsUse, "Always");
    EXPECT_EQ(p.line->options.trustedFingerprint,
              "1F:D8:FB:83:FD:50:61:92:4D:DF:52:DF:9D:6A:F2:F4:23:EC:78:62:C3:F1:3A:A9:F6:6A:9E:65:8D:3B:E9:20");
    EXPECT_EQ(p.line->options.answer, Answer::Resume);
    // Both are on without being asked for. The flags tried next can turn them off.
    EXPECT_TRUE(p.line->options.extendedData);
    EXPECT_TRUE(p.line->options.machineListings);
    p = parse({"--no-epsv", "--no-mlsd", "ls", "ftp://h/"});
    ASSERT_TRUE(p.line) << p.err;
    EXPECT_FALSE(p.line->options.extendedData);
    EXPECT_FALSE(p.line->options.machineListings);
    for (const char* use : {"if-available", "never"}) {
        p = parse({"--tls", use, "ls", "ftp://h/"});
        ASSERT_TRUE(p.line) << p.err;
        // The loop variable is a character pointer, so one side is made a std::string to compare
        // the text and not the addresses.
        EXPECT_EQ(p.line->options.tlsUse, use == std::string("never") ? "Never" : "IfAvailable");
    }

    // MacBinary for this run, the connections' own setting left as it is.
    for (const auto& [flag, choice] : {std::pair{"on", "YES"}, std::pair{"off", "NO"}}) {
        p = parse({"get", "ftp://me@mac/file", "/tmp/file", "--macbinary", flag});
        ASSERT_TRUE(p.line) << p.err;
        // The option records whether the flag was given and how: on gives true and off gives
        // false. The setting carries the same choice as YES or NO.
        EXPECT_EQ(p.line->options.macBinary, std::string(flag) == "on");
        EXPECT_EQ(p.line->settings.string("KWFTPMacBinaryChoice"), choice);
    }

    // With no flags at all, the options keep their starting values and the settings stay empty, so
    // this run overrides nothing.
    p = parse({"ls", "file:///"});
    ASSERT_TRUE(p.line);
    EXPECT_FALSE(p.line->options.macBinary);
    EXPECT_EQ(p.line->options.tlsUse, "");
    EXPECT_EQ(p.line->options.trustedFingerprint, "");
    // No password is held here, unlike the empty one read from the empty file above.
    EXPECT_FALSE(p.line->options.password);
    EXPECT_EQ(p.line->options.passive, -1);
    EXPECT_EQ(p.line->options.answer, Answer::Ask);
    EXPECT_TRUE(p.line->settings.empty());
}

}  // namespace
