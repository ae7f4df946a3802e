// kelpwire-cli ls against the real peers: every user's tree over rexec and ssh, directly and
// through SOCKS 4 (danted) and 4A (ssh -D), compared entry by entry with the host's own file
// system; and the failures a user meets, each with its message and a non-zero exit.
// Needs root and the peers; skips otherwise.
#include "PeerSupport.h"

#include "TestSupport.h"
#include "util/StringAdditions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <pwd.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using peers::cli;
using peers::CliRun;

using peers::Object;
using peers::parseLines;

// What ls prints for an entry of the host's: a link's type tells what it points to.
std::pair<std::string, std::string> typeAndTarget(const std::string& path, const peers::Truth& t) {
    // An empty link marks an entry that is no link: its own type is printed as a number and
    // target_type as the word null.
    if (t.link.empty()) return {std::to_string(t.type), "null"};
    struct stat st{};
    // stat follows the link where lstat would not, so a failure here means that the target cannot
    // be reached, as with a dangling link.
    if (::stat(path.c_str(), &st) != 0) return {std::to_string(KWTypeUnknownLink), "null"};
    if (S_ISDIR(st.st_mode)) return {std::to_string(KWTypeLinkToDirectory), std::to_string(KWTypeDirectory)};
    // Both kinds of device node give KWTypeDevice. A target that none of the tests matches, such
    // as a FIFO, ends as KWTypeUnknownSpecial.
    const int kind = S_ISREG(st.st_mode)                        ? KWTypeFile
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? KWTypeDevice
                     : S_ISSOCK(st.st_mode)                       ? KWTypeSocket
                                                                  : KWTypeUnknownSpecial;
    return {std::to_string(KWTypeLinkToFile), std::to_string(kind)};
}

// Compares the sets of names first and then the fields of each expected entry. An ASSERT in here
// ends just this call, not the calling test, so a caller's loop goes on with its next run.
void expectListing(const CliRun& r, const std::string& dir, const std::vector<peers::Truth>& truth) {
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, Object> got;
    for (Object& o : parseLines(r.out)) got[o["name"]] = o;
    std::vector<std::string> want, have;
    for (const auto& t : truth) want.push_back(t.name);  // the host's bytes, \udcXX read back
    for (const auto& [n, o] : got) have.push_back(n);
    // The names in have come out of a std::map and are already in byte order. want has the order
    // of truth and must be sorted the same way before the two vectors can be compared.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(have, want);
    for (const auto& t : truth) {
        auto it = got.find(t.name);
        // A missing name has already been reported by the comparison of the two lists. Skipping it
        // keeps the iterator from being dereferenced at the end of the map.
        if (it == got.end()) continue;
        Object& o = it->second;
        SCOPED_TRACE(t.name);
        auto [type, target] = typeAndTarget(dir + "/" + t.name, t);
        EXPECT_EQ(o["type"], type);
        EXPECT_EQ(o["target_type"], target);
        EXPECT_EQ(std::stod(o["size"]), t.size);
        // The permissions are printed in octal and parsed back with base 8, so "0644" is compared
        // as the number 420.
        EXPECT_EQ(std::stoi(o["perms"], nullptr, 8), t.perms);
        EXPECT_EQ(o["owner"], t.owner);
        EXPECT_EQ(o["group"], t.group);
        EXPECT_EQ(o["link"], t.link.empty() ? "null" : t.link);
        char when[32];
        std::time_t seconds = static_cast<std::time_t>(t.mtime);
        // The time is formatted in UTC, as the printed one is expected to be.
        // "2001-02-03T04:05:06" is 19 characters long, so substr(0, 19) compares down to the
        // second and leaves out whatever follows.
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", std::gmtime(&seconds));
        EXPECT_EQ(o["mtime"].substr(0, 19), when);
    }
}

// A name of this run's own for a scratch directory on the host.
std::string uniqueName(const std::string& prefix) {
    // The process number keeps apart runs going on at once, and the time keeps apart later runs
    // that get the same number. Two calls in one process within one second differ only if their
    // prefixes do.
    return prefix + std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr));
}

// Removes a scratch directory whatever the test's end.
struct RemovedAtEnd {
    std::string path;
    // The destructor also runs when an ASSERT returns from the test early. The path stands in
    // single quotes for the shell and so must not contain one itself.
    ~RemovedAtEnd() { peers::shell("rm -rf '" + path + "'"); }
};

// gtest builds a new fixture for each test, so the defaults and the password file one test writes
// do not carry over to the next. SetUp makes config before config/kelpwire because mkdir creates
// no missing parents.
class CliPeer : public ::testing::Test {
protected:
    kwtest::TempDir home;
    void SetUp() override {
        ::mkdir(home.file("run").c_str(), 0700);
        ::mkdir(home.file("config").c_str(), 0700);
        ::mkdir(home.file("config/kelpwire").c_str(), 0700);
    }
    // User defaults of the runs: through the proxy even on loopback.
    void defaults(const std::string& text) { kwtest::writeFile(home.file("config/kelpwire/UserDefaults.plist"), text); }
    std::string passwordFile(const std::string& password) {
        // There is one password file per fixture: a second call overwrites the first password, and
        // a path handed out earlier then leads to the new one.
        std::string path = home.file("password");
        kwtest::writeFile(path, password + "\n");
        ::chmod(path.c_str(), 0600);
        return path;
    }
};

TEST_F(CliPeer, EveryUsersTreeDirectlyAndThroughBothProxies) {
    REQUIRE_PEERS();
    // With the loopback exempt from the proxy, the two SOCKS routes below would connect directly
    // and pass without having used a proxy at all.
    defaults("{ KWNoSocksOnLocalNetwork = NO; }");
    std::string keys = kwtest::readFile(P.knownHosts);
    // The first line has to be a known_hosts entry with the host as its first field: everything
    // from the first space on, the key type and the key, is reused for another host name.
    std::string line = keys.substr(0, keys.find('\n'));
    std::string known = home.file("known_hosts");
    // ssh looks a host key up under the name it was given, and with a port of its own under
    // "[name]:port". For port 2222 the added line begins "[127.1]:2222 " and repeats the key of
    // the first entry, so the 4A route meets a known host. The text is appended directly, which
    // relies on keys ending in a newline.
    kwtest::writeFile(known, keys + "[127.1]:" + std::to_string(P.sshPort) + line.substr(line.find(' ')) + "\n");
    const std::string ssh = peers::sshWrapper(false, known);
    const std::string password = passwordFile(P.password);
    // The options go in front of the command, and host is the name written into the URL. That name
    // differs from P.host for the 4A route alone.
    struct Route {
        const char* what;
        std::vector<std::string> options;
        std::string host;
    } routes[] = {
        {"direct", {}, P.host},
        {"SOCKS 4 (danted)", {"--socks", "localhost:" + std::to_string(P.socks4Port)}, P.host},
        // a name only the proxy resolves
        {"SOCKS 4A (ssh -D)", {"--socks4a", "localhost:" + std::to_string(P.socks4aPort)}, "127.1"},
    };
    for (const Route& route : routes) {
        for (bool overSsh : {false, true}) {
            for (const peers::User& u : P.users) {
                SCOPED_TRACE(std::string(route.what) + (overSsh ? " ssh " : " rexec ") + u.name);
                // A copy, since the route's options are used again for the next user and protocol.
                // The order built up is route options, common options, ls and last the URL.
                std::vector<std::string> args = route.options;
                args.insert(args.end(), {"--ssh-command", ssh, "--password-file", password, "ls"});
                int port = overSsh ? P.sshPort : P.rexecPort;
                args.push_back(std::string(overSsh ? "ssh://" : "unix://") + u.name + "@" + route.host + ":" +
                               std::to_string(port) + "/~/" + P.testdir);
                CliRun r = cli(args, home.path(), {}, 60);
                // The URL names the tree relative to the user's home with "/~/". This is the same
                // directory as an absolute path, which the test reads itself because the peers run
                // on this machine.
                const std::string dir = peers::homeOf(u.name) + "/" + P.testdir;
                expectListing(r, dir, peers::truthOf(dir, u.busybox));
                EXPECT_LT(r.seconds, 15);
            }
        }
    }
}

// One tree read over the local disks, rexec and ssh: every field of every entry the same, and
// du the same figure. busybox's ls cuts owner and group names to eight characters and tells
// no fraction of a second: those fields are compared as far as it shows them.
TEST_F(CliPeer, TheSameTreeReadsTheSameOverEveryProtocol) {
    REQUIRE_PEERS();
    const std::string ssh = peers::sshWrapper();
    const std::string password = passwordFile(P.password);
    for (const peers::User& u : P.users) {
        SCOPED_TRACE(u.name);
        const std::string dir = peers::homeOf(u.name) + "/" + P.testdir;
        // The local listing comes first and is the baseline: the two remote ones are compared with
        // element 0.
        const std::string urls[] = {
            "file://" + dir,
            "unix://" + u.name + "@" + P.host + ":" + std::to_string(P.rexecPort) + "/~/" + P.testdir,
            "ssh://" + u.name + "@" + P.host + ":" + std::to_string(P.sshPort) + "/~/" + P.testdir,
        };
        std::vector<std::map<std::string, Object>> listings;
        std::vector<std::string> sizes;
        for (const std::string& url : urls) {
            SCOPED_TRACE(url);
            CliRun r = cli({"--ssh-command", ssh, "--password-file", password, "ls", url}, home.path(), {}, 60);
            // Fatal on purpose: the checks after the loop index listings and sizes by the position
            // of the URL, so no run may be left out.
            ASSERT_EQ(r.status, 0) << r.err;
            std::map<std::string, Object> byName;
            for (Object& o : parseLines(r.out)) {
                // The cut is made in all three listings, the local one included. Otherwise a local
                // owner of ten characters would differ from the eight that busybox prints for the
                // same file.
                if (u.busybox) {
                    o["owner"] = o["owner"].substr(0, 8);
                    o["group"] = o["group"].substr(0, 8);
                    o["mtime"] = o["mtime"].substr(0, 19);
                }
                byName[o["name"]] = o;
            }
            // Three empty or cut-off listings would also equal one another. The lower bound makes
            // sure that the comparison has something to compare.
            EXPECT_GT(byName.size(), 15u);
            listings.push_back(byName);
            CliRun du = cli({"--ssh-command", ssh, "--password-file", password, "du", url}, home.path(), {}, 60);
            ASSERT_EQ(du.status, 0) << du.err;
            // du prints the figure, a tab and the URL. The URL differs between the protocols, so
            // just the text before the tab is kept.
            sizes.push_back(du.out.substr(0, du.out.find('\t')));
        }
        for (size_t i = 1; i < listings.size(); ++i) {
            SCOPED_TRACE(urls[i]);
            // This compares whole maps, so a missing name, an extra one or a difference in any
            // field fails here.
            EXPECT_EQ(listings[i], listings[0]);
            EXPECT_EQ(sizes[i], sizes[0]);
        }
        std::string du;
        peers::shell("du -sb '" + dir + "'", &du);
        // Comparing the baseline is enough, since the loop above has tied the other two figures to
        // it.
        EXPECT_EQ(sizes[0], du.substr(0, du.find('\t'))) << "apparent bytes, as du -sb counts them";
        // Fixed values catch a mistake that all three protocols share. They stand after the loop
        // because operator[] inserts an absent name or field: a missing entry then fails as an
        // empty string, and the insertion can no longer disturb the comparison.
        EXPECT_EQ(listings[0]["link-to-dir"]["type"], std::to_string(KWTypeLinkToDirectory));
        EXPECT_EQ(listings[0]["link-to-dir"]["target_type"], std::to_string(KWTypeDirectory));
        // These are the link's own permissions, not those of subdir, which it points to.
        EXPECT_EQ(listings[0]["link-to-dir"]["perms"], "0777");
        // A directory is listed with the size -1. The total of a tree comes from du, not from ls.
        EXPECT_EQ(listings[0]["subdir"]["size"], "-1");
        EXPECT_EQ(listings[0]["dangling"]["type"], std::to_string(KWTypeUnknownLink));
        EXPECT_EQ(listings[0]["dangling"]["target_type"], "null");
    }
}

// Names are the host's bytes: on UTF-8 (the default) a byte that is no UTF-8 is printed as
// \udcXX and found again as %XX; with --encoding the same bytes read as that encoding's
// characters, and two names differing only in bytes CP1252 has no character for stay two.
TEST_F(CliPeer, NamesAreTheHostsBytesInEveryEncoding) {
    REQUIRE_PEERS();
    const peers::User& u = P.users[0];
    const std::string name = uniqueName("kw-names-");
    const std::string remote = peers::homeOf(u.name) + "/" + name;
    // Set up before the directory is made, so that one left half filled by a failing command is
    // removed too.
    RemovedAtEnd cleanup{remote};
    // The doubled backslashes leave the octal escapes to the shell's printf: \201 is the byte
    // 0x81, \215 is 0x8D and \351 is 0xE9. The four files hold 1, 2, 3 and 4 bytes, so a size
    // alone tells which file was found.
    ASSERT_EQ(peers::shell("mkdir '" + remote + "' && cd '" + remote + "' && printf 1 > \"$(printf 'a\\201')\" && " +
                           "printf 22 > \"$(printf 'a\\215')\" && printf 333 > \"$(printf 'caf\\351')\" && " +
                           "printf 4444 > \"$(printf 'gr\\303\\274\\303\\237e')\" && chown -R " + u.name + " ."),
              0);
    const std::string ssh = peers::sshWrapper();
    const std::string password = passwordFile(P.password);
    const std::string hosts[] = {
        "unix://" + u.name + "@" + P.host + ":" + std::to_string(P.rexecPort) + "/~/" + name,
        "ssh://" + u.name + "@" + P.host + ":" + std::to_string(P.sshPort) + "/~/" + name,
        "file://" + remote,
    };
    // In the names below the final e is a string literal of its own, because a C++ hex escape
    // takes in all hex digits that follow and would read \x9Fe as one number.
    struct Case {
        std::vector<std::string> options;
        std::map<std::string, std::string> sizeByPrintedName;  // as the JSON text has it
        // A percent escape gives the host's byte itself, while a typed character is first
        // converted to the connection's encoding. With cp1252 both "caf%E9" and a typed é
        // therefore reach the byte 0xE9.
        std::map<std::string, std::string> sizeByUrlName;      // the name as a URL gives it
    } cases[] = {
        {{},
         {{"a\\udc81", "1"}, {"a\\udc8d", "2"}, {"caf\\udce9", "3"}, {"gr\xC3\xBC\xC3\x9F" "e", "4"}},
         {{"a%81", "1"}, {"a%8D", "2"}, {"caf%E9", "3"}, {"gr\xC3\xBC\xC3\x9F" "e", "4"}, {"gr%C3%BC%C3%9Fe", "4"}}},
        {{"--encoding", "cp1252"},
         {{"a\\udc81", "1"}, {"a\\udc8d", "2"}, {"caf\xC3\xA9", "3"}, {"gr\xC3\x83\xC2\xBC\xC3\x83\xC5\xB8" "e", "4"}},
         {{"a%81", "1"}, {"a%8d", "2"}, {"caf\xC3\xA9", "3"}, {"caf%E9", "3"}}},
    };
    for (const std::string& base : hosts) {
        for (const Case& c : cases) {
            // options[1] is the encoding's name. It exists only if the options are not empty,
            // which is tested first.
            SCOPED_TRACE(base + (c.options.empty() ? "" : " " + c.options[1]));
            if (kw::hasPrefix(base, "file:") && !c.options.empty()) continue;  // the local disks are UTF-8
            std::vector<std::string> args = {"--ssh-command", ssh, "--password-file", password};
            args.insert(args.end(), c.options.begin(), c.options.end());
            std::vector<std::string> ls = args;
            ls.insert(ls.end(), {"ls", base});
            CliRun r = cli(ls, home.path(), {}, 60);
            ASSERT_EQ(r.status, 0) << r.err;
            std::map<std::string, std::string> printed;
            for (const std::string& line : kw::tokenizeStringWithDelimiters(r.out, "\n")) {
                if (line.empty()) continue;
                // The name is cut out of the raw line because parseLines would turn its escapes
                // back into bytes, and the escapes are what is checked here. The key with its
                // quotes and colon is 8 characters long, and type must follow name directly.
                size_t at = line.find("\"name\":\"") + 8, end = line.find("\",\"type\"");
                Object o = parseLines(line).at(0);
                printed[line.substr(at, end - at)] = o["size"];
            }
            // If two names were printed alike, the second would replace the first in the map and
            // leave three entries instead of four.
            EXPECT_EQ(printed, c.sizeByPrintedName);
            for (const auto& [urlName, size] : c.sizeByUrlName) {
                std::vector<std::string> one = args;
                one.insert(one.end(), {"ls", base + "/" + urlName});
                CliRun e = cli(one, home.path(), {}, 60);
                ASSERT_EQ(e.status, 0) << urlName << ": " << e.err;
                auto objects = parseLines(e.out);
                // Listing a file gives one object for the file itself. The size then proves that
                // the URL led to the right one of the four.
                ASSERT_EQ(objects.size(), 1u) << urlName;
                EXPECT_EQ(objects[0]["size"], size) << urlName;
            }
        }
    }
}

TEST_F(CliPeer, FailuresSayWhatWentWrongAndExitNonZero) {
    REQUIRE_PEERS();
    defaults("{ KWNoSocksOnLocalNetwork = NO; }");
    const std::string user = P.users[0].name;
    const std::string url = "unix://" + user + "@" + P.host + ":" + std::to_string(P.rexecPort) + "/~/" + P.testdir;
    // The password is given to cli directly instead of through a password file, so each case can
    // have its own. The text in says has to occur somewhere in the error output, and one of them
    // spans two lines.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string password;
        const char* says;
        double within;
    } cases[] = {
        {"wrong password", {"ls", url}, "wrongpass1", "refused (wrong user name or password?)\n  UNIX Protocol Error", 5},
        {"closed port", {"ls", "unix://" + user + "@" + P.host + ":1/"}, P.password,
         "Cannot connect to \"127.0.0.1\" using UNIX protocol", 5},
        {"dead proxy", {"--socks", "localhost:1", "ls", url}, P.password,
         "Cannot connect to \"127.0.0.1\" using UNIX protocol (SOCKS server", 5},
        {"4A to a proxy without it",
         {"--socks4a", "localhost:" + std::to_string(P.socks4Port), "ls",
          "unix://" + user + "@127.1:" + std::to_string(P.rexecPort) + "/~/"},
         P.password, "SOCKS ERROR: request to connect to 127.1 rejected by SOCKS server localhost", 5},
        {"not an sh", {"--remote-shell", "/usr/bin/python3", "ls", url}, P.password,
         "Shell /usr/bin/python3 is not Bourne shell compatible", 12},
        {"no such directory", {"ls", "unix://" + user + "@" + P.host + ":" + std::to_string(P.rexecPort) + "/~/no-such-dir"},
         P.password, "No such file or directory", 5},
        {"a copy into a directory that is not there", {"cp", url + "/old.txt", url + "/kw-no-dir/new.txt"}, P.password,
         "No such file or directory", 12},
        // Typed text the connection's encoding cannot write is refused, never sent altered.
        {"a path Latin-1 cannot write", {"--encoding", "iso-8859-1", "ls", url + "/\xE2\x82\xAC"}, P.password,
         "the path cannot be written in the character encoding of 127.0.0.1 (ISO-8859-1)", 12},
        {"a group Latin-1 cannot write", {"--encoding", "5", "chgrp", "\xE2\x82\xAC", url + "/old.txt"}, P.password,
         "cannot be written in the character encoding", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CliRun r = cli(c.args, home.path(), c.password, 30);
        // The status must be exactly 1, which also tells a reported failure from a run that ended
        // in some other way.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_LT(r.seconds, c.within);
        // A failed command leaves standard output empty, so a script reading it never takes part
        // of a result for a whole one.
        EXPECT_EQ(r.out, "");
    }
}

// The file commands on one host, over rexec and ssh: a target that is not there yet is the
// new name, of a file or a tree; an existing directory receives the sources; what is in the
// way is replaced only when asked to.
TEST_F(CliPeer, FileCommandsOnOneHost) {
    REQUIRE_PEERS();
    const std::string ssh = peers::sshWrapper();
    const std::string password = passwordFile(P.password);
    for (bool overSsh : {false, true}) {
        for (const peers::User& u : P.users) {
            // GNU and busybox tools over rexec, and one over ssh: each run logs in and probes anew.
            if (overSsh ? u.label != "busybox" : u.label != "bash" && u.label != "busybox" && u.label != "dash") continue;
            SCOPED_TRACE(std::string(overSsh ? "ssh " : "rexec ") + u.name);
            // The label and the "-ssh" ending keep the rounds apart: the busybox user is tested
            // over both protocols and would otherwise get the same directory name twice.
            const std::string name = "kw-cliops-" + std::to_string(::getpid()) + "-" + u.label + (overSsh ? "-ssh" : "");
            const std::string dir = peers::homeOf(u.name) + "/" + name;
            // Declared inside the loop, so each round's directory is removed before the next round
            // begins, also when an ASSERT ends the test.
            struct Removed {
                std::string path;
                ~Removed() { peers::shell("rm -rf '" + path + "'"); }
            } cleanup{dir};
            // The commands run as root, so chown comes last and hands over everything made before
            // it. Without it the user could not change the files in the steps below.
            ASSERT_EQ(peers::shell("mkdir '" + dir + "' && cd '" + dir + "' && printf data >f && mkdir tree into && printf in >tree/inner && chown -R " +
                                   u.name + " '" + dir + "'"),
                      0);
            const std::string url = std::string(overSsh ? "ssh://" : "unix://") + u.name + "@" + P.host + ":" +
                                    std::to_string(overSsh ? P.sshPort : P.rexecPort) + "/~/" + name;
            // getpwnam and getgrgid return pointers to static storage that a later lookup may
            // overwrite. They are used just to build the steps, which copy what they need into
            // strings.
            const passwd* pw = ::getpwnam(u.name.c_str());
            ASSERT_TRUE(pw);
            // The user's primary group is one that an owner without root rights may give to a
            // file.
            const group* gr = ::getgrgid(pw->pw_gid);
            ASSERT_TRUE(gr);
            // The steps run in order on one directory and build on each other: f2 is copied from
            // f, moved to g, moved on to into/h and removed at the end. The source new is empty,
            // so a replaced file shows by having lost its text. The last mv expects that even
            // --replace does not put a directory in the place of a file.
            struct Step {
                std::vector<std::string> args;
                int status;
                std::string check;  // a shell test in the directory that must hold afterwards
            } steps[] = {
                {{"touch", url + "/new"}, 0, "[ -f new ] && [ ! -s new ]"},
                {{"mkdir", url + "/made"}, 0, "[ -d made ]"},
                {{"cp", url + "/f", url + "/f2"}, 0, "[ \"$(cat f2)\" = data ] && [ -f f ]"},
                {{"cp", url + "/tree", url + "/tree2"}, 0, "[ \"$(cat tree2/inner)\" = in ] && [ ! -e tree2/tree ]"},
                {{"cp", url + "/f", url + "/into"}, 0, "[ \"$(cat into/f)\" = data ]"},
                {{"mv", url + "/f2", url + "/g"}, 0, "[ ! -e f2 ] && [ \"$(cat g)\" = data ]"},
                {{"mv", url + "/g", url + "/into/h"}, 0, "[ ! -e g ] && [ \"$(cat into/h)\" = data ]"},
                {{"mv", url + "/tree2", url + "/into"}, 0, "[ ! -e tree2 ] && [ \"$(cat into/tree2/inner)\" = in ]"},
                {{"ln", url + "/f", url + "/lnk"}, 0, "[ \"$(readlink lnk)\" = \"$PWD/f\" ]"},
                {{"ln", url + "/new", url + "/into"}, 0, "[ \"$(readlink into/new)\" = \"$PWD/new\" ]"},
                {{"chmod", "600", url + "/f"}, 0, "[ \"$(stat -c %a f)\" = 600 ]"},
                {{"chgrp", gr->gr_name, url + "/f"}, 0, "[ \"$(stat -c %g f)\" = " + std::to_string(pw->pw_gid) + " ]"},
                // Nothing is replaced unasked (no terminal to ask on), and is when asked.
                {{"cp", url + "/new", url + "/f"}, 1, "[ \"$(cat f)\" = data ]"},
                {{"cp", url + "/new", url + "/into/f"}, 1, "[ \"$(cat into/f)\" = data ]"},
                {{"--replace", "cp", url + "/new", url + "/into/f"}, 0, "[ -f into/f ] && [ ! -s into/f ]"},
                {{"--replace", "mv", url + "/made", url + "/into/f"}, 1, "[ -d made ] && [ -f into/f ]"},
                {{"rm", url + "/into/h", url + "/lnk", url + "/made"}, 0, "[ ! -e into/h ] && [ ! -h lnk ] && [ ! -e made ] && [ -f f ]"},
            };
            for (const Step& step : steps) {
                std::string said;
                // Shortens the arguments for the trace: a cp of ".../f" to ".../f2" reads " cp f
                // f2". In a word without a slash rfind gives npos, and adding 1 wraps that to 0,
                // so the word stays whole.
                for (const std::string& a : step.args) said += " " + a.substr(a.rfind('/') + 1);
                SCOPED_TRACE(said);
                std::vector<std::string> args = {"--ssh-command", ssh, "--password-file", password};
                args.insert(args.end(), step.args.begin(), step.args.end());
                CliRun r = cli(args, home.path(), {}, 60);
                // Not fatal, so the steps after a failed one still run. As they build on each
                // other, the first failure reported is the one to look at.
                EXPECT_EQ(r.status, step.status) << r.err;
                std::string out;
                // The check looks at the host's directory with a shell of its own, not through the
                // program under test, so a wrong listing there cannot hide a wrong result.
                EXPECT_EQ(peers::shell("cd '" + dir + "' && " + step.check, &out), 0) << out;
            }
            std::vector<std::string> args = {"--ssh-command", ssh, "--password-file", password, "du", url + "/tree"};
            CliRun du = cli(args, home.path(), {}, 60);
            EXPECT_EQ(du.status, 0) << du.err;
            // atof reads up to the tab. It gives 0 if the output does not begin with a number, and
            // that fails as well.
            EXPECT_GT(std::atof(du.out.c_str()), 0) << du.out;
            EXPECT_NE(du.out.find("\t" + url + "/tree"), std::string::npos) << du.out;
        }
    }
}

TEST_F(CliPeer, TheLogAtLevelSixHoldsNoPassword) {
    REQUIRE_PEERS();
    const std::string secret = "Wr0ng-and-Secret";
    // The accepted password and a refused one are both tried, because a failed login takes other
    // paths, with messages of their own that might quote what was sent.
    for (const std::string& password : {P.password, secret}) {
        for (bool overSsh : {false, true}) {
            // The status expected below depends on the password over ssh too, so the wrapper asked
            // for here has to let the password decide the login.
            std::vector<std::string> args = {"--log-level", "6", "--ssh-command", peers::sshWrapper(true), "ls"};
            args.push_back(std::string(overSsh ? "ssh://" : "unix://") + P.users[0].name + "@" + P.host + ":" +
                           std::to_string(overSsh ? P.sshPort : P.rexecPort) + "/~/" + P.testdir);
            CliRun r = cli(args, home.path(), password, 30);
            EXPECT_EQ(r.status, password == P.password ? 0 : 1) << r.err;
            EXPECT_EQ(r.err.find(password), std::string::npos);
            EXPECT_EQ(r.out.find(password), std::string::npos);
        }
    }
    std::string logs;
    // All four runs share this home, so their logs are read together. The pattern stays outside
    // quotes, since the shell would not expand it otherwise.
    peers::shell("cat " + home.path() + "/state/kelpwire/*.kwl", &logs);
    // Without this check a run that wrote no log would pass the two searches below on an empty
    // string.
    EXPECT_NE(logs.find("COMMAND:|"), std::string::npos) << "the runs wrote their traces";
    EXPECT_EQ(logs.find(P.password), std::string::npos);
    EXPECT_EQ(logs.find(secret), std::string::npos);
}

TEST_F(CliPeer, ParseListingReadsASavedListing) {
    REQUIRE_PEERS();
    // The listing of a real ls, with names that are hard to read back.
    const std::string dir = peers::homeOf(P.users[0].name) + "/" + P.testdir;
    std::string saved;
    // The C locale and UTC fix the form of the listing whatever the machine's own settings are.
    // The --full-time option belongs to GNU ls.
    ASSERT_EQ(peers::shell("cd '" + dir + "' && LC_ALL=C TZ=UTC0 ls -l --full-time > '" + home.file("saved") + "'"), 0);
    CliRun r = cli({"parse-listing", "--ls", home.file("saved")}, home.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto objects = parseLines(r.out);
    std::map<std::string, Object> byName;
    for (auto& o : objects) byName[o["name"]] = o;
    EXPECT_EQ(byName["link-to-dir"]["link"], "subdir");
    // The type numbers are written out here, so this test pins the printed values themselves,
    // where the tests above go through the KWType constants.
    EXPECT_EQ(byName["link-to-dir"]["type"], "-1");
    EXPECT_EQ(byName["chardev"]["type"], "-8");
    EXPECT_EQ(byName["fifo"]["type"], "-6");
    EXPECT_EQ(byName["file with space.txt"]["size"], "6");
    // The name must come back as plain text. If a shell had expanded it on the way, no entry would
    // be found under this key.
    EXPECT_EQ(byName["$(id).txt"]["perms"], "0644");
    // Without -b the name "new<LF>line.txt" breaks its line: its second half is no line of a
    // listing and is passed over; the entries after it are still read.
    EXPECT_EQ(byName.count("new"), 1u);
    // count is used because operator[] would insert the name it is asked about.
    EXPECT_EQ(byName.count("line.txt"), 0u);
    EXPECT_EQ(byName.count("old.txt"), 1u);

    // A listing file that does not exist ends the run with status 1, not with an empty listing and
    // success.
    CliRun bad = cli({"parse-listing", "--ls", home.file("nothing-here")}, home.path());
    EXPECT_EQ(bad.status, 1);
}

}  // namespace
