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
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using peers::cli;
using peers::CliRun;

using peers::Object;
using peers::parseLines;

// Latin-1 (the connections' default encoding) read as characters, in UTF-8.
std::string latin1(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void expectListing(const CliRun& r, const std::vector<peers::Truth>& truth) {
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, Object> got;
    for (Object& o : parseLines(r.out)) got[o["name"]] = o;
    std::vector<std::string> want, have;
    for (const auto& t : truth) want.push_back(latin1(t.name));
    for (const auto& [n, o] : got) have.push_back(n);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(have, want);
    for (const auto& t : truth) {
        auto it = got.find(latin1(t.name));
        if (it == got.end()) continue;
        Object& o = it->second;
        SCOPED_TRACE(t.name);
        EXPECT_EQ(o["type"], std::to_string(t.type));
        EXPECT_EQ(std::stod(o["size"]), t.size);
        EXPECT_EQ(std::stoi(o["perms"], nullptr, 8), t.perms);
        EXPECT_EQ(o["owner"], t.owner);
        EXPECT_EQ(o["group"], t.group);
        EXPECT_EQ(o["link"], t.link.empty() ? "null" : latin1(t.link));
        char when[32];
        std::time_t seconds = static_cast<std::time_t>(t.mtime);
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", std::gmtime(&seconds));
        EXPECT_EQ(o["mtime"].substr(0, 19), when);
    }
}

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
        std::string path = home.file("password");
        kwtest::writeFile(path, password + "\n");
        ::chmod(path.c_str(), 0600);
        return path;
    }
};

TEST_F(CliPeer, EveryUsersTreeDirectlyAndThroughBothProxies) {
    REQUIRE_PEERS();
    defaults("{ KWNoSocksOnLocalNetwork = NO; }");
    std::string keys = kwtest::readFile(P.knownHosts);
    std::string line = keys.substr(0, keys.find('\n'));
    std::string known = home.file("known_hosts");
    kwtest::writeFile(known, keys + "[127.1]:" + std::to_string(P.sshPort) + line.substr(line.find(' ')) + "\n");
    const std::string ssh = peers::sshWrapper(false, known);
    const std::string password = passwordFile(P.password);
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
                std::vector<std::string> args = route.options;
                args.insert(args.end(), {"--ssh-command", ssh, "--password-file", password, "ls"});
                int port = overSsh ? P.sshPort : P.rexecPort;
                args.push_back(std::string(overSsh ? "ssh://" : "unix://") + u.name + "@" + route.host + ":" +
                               std::to_string(port) + "/~/" + P.testdir);
                CliRun r = cli(args, home.path(), {}, 60);
                expectListing(r, peers::truthOf(peers::homeOf(u.name) + "/" + P.testdir, u.busybox));
                EXPECT_LT(r.seconds, 15);
            }
        }
    }
}

TEST_F(CliPeer, FailuresSayWhatWentWrongAndExitNonZero) {
    REQUIRE_PEERS();
    defaults("{ KWNoSocksOnLocalNetwork = NO; }");
    const std::string user = P.users[0].name;
    const std::string url = "unix://" + user + "@" + P.host + ":" + std::to_string(P.rexecPort) + "/~/" + P.testdir;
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
        {"a copy under a new name", {"cp", url + "/old.txt", url + "/kw-never-made.txt"}, P.password,
         "a new name is not supported by this connection yet", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CliRun r = cli(c.args, home.path(), c.password, 30);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_LT(r.seconds, c.within);
        EXPECT_EQ(r.out, "");
    }
}

// What the shell connections do not carry out yet fails, says so and ends: nothing is
// reported done, nothing on either side changes, and a download does not wait for ever.
TEST_F(CliPeer, FileCommandsAShellConnectionDoesNotCarryOutFailAndSaySo) {
    REQUIRE_PEERS();
    const peers::User& u = P.users[0];
    // A directory of this run's own on the host, and one here.
    const std::string name = "kw-unsupported-" + std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr));
    const std::string remote = peers::homeOf(u.name) + "/" + name;
    struct Removed {
        std::string path;
        ~Removed() { peers::shell("rm -rf '" + path + "'"); }
    } cleanup{remote};
    ASSERT_EQ(peers::shell("mkdir '" + remote + "' && printf data > '" + remote + "/f' && chown -R " + u.name + " '" +
                           remote + "'"),
              0);
    const std::string local = home.file("local");
    ASSERT_EQ(::mkdir(local.c_str(), 0700), 0);
    kwtest::writeFile(local + "/up.txt", "up");
    const std::string ssh = peers::sshWrapper();
    const std::string password = passwordFile(P.password);

    for (bool overSsh : {false, true}) {
        const std::string base = std::string(overSsh ? "ssh://" : "unix://") + u.name + "@" + P.host + ":" +
                                 std::to_string(overSsh ? P.sshPort : P.rexecPort) + "/~/" + name;
        struct Case {
            const char* what;
            std::vector<std::string> args;
        } cases[] = {
            {"rm", {"rm", base + "/f"}},
            {"mkdir", {"mkdir", base + "/new"}},
            {"touch", {"touch", base + "/new"}},
            {"rename", {"mv", base + "/f", base + "/g"}},
            {"chmod", {"chmod", "600", base + "/f"}},
            {"upload", {"cp", "file://" + local + "/up.txt", base}},
            {"download", {"cp", base + "/f", "file://" + local}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(overSsh ? "ssh " : "rexec ") + c.what);
            std::vector<std::string> args = {"--ssh-command", ssh, "--password-file", password};
            args.insert(args.end(), c.args.begin(), c.args.end());
            CliRun r = cli(args, home.path(), {}, 90);
            EXPECT_EQ(r.status, 1) << r.err;  // -1: killed, it never ended
            EXPECT_NE(r.err.find("not supported by this connection"), std::string::npos) << r.err;
        }
    }
    std::string listing;
    peers::shell("cd '" + remote + "' && ls -A && stat -c %a f && cat f", &listing);
    EXPECT_EQ(listing, "f\n644\ndata");
    peers::shell("ls -A '" + local + "'", &listing);
    EXPECT_EQ(listing, "up.txt\n");
}

TEST_F(CliPeer, TheLogAtLevelSixHoldsNoPassword) {
    REQUIRE_PEERS();
    const std::string secret = "Wr0ng-and-Secret";
    for (const std::string& password : {P.password, secret}) {
        for (bool overSsh : {false, true}) {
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
    peers::shell("cat " + home.path() + "/state/kelpwire/*.kwl", &logs);
    EXPECT_NE(logs.find("COMMAND:|"), std::string::npos) << "the runs wrote their traces";
    EXPECT_EQ(logs.find(P.password), std::string::npos);
    EXPECT_EQ(logs.find(secret), std::string::npos);
}

TEST_F(CliPeer, ParseListingReadsASavedListing) {
    REQUIRE_PEERS();
    // The listing of a real ls, with names that are hard to read back.
    const std::string dir = peers::homeOf(P.users[0].name) + "/" + P.testdir;
    std::string saved;
    ASSERT_EQ(peers::shell("cd '" + dir + "' && LC_ALL=C TZ=UTC0 ls -l --full-time > '" + home.file("saved") + "'"), 0);
    CliRun r = cli({"parse-listing", "--ls", home.file("saved")}, home.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto objects = parseLines(r.out);
    std::map<std::string, Object> byName;
    for (auto& o : objects) byName[o["name"]] = o;
    EXPECT_EQ(byName["link-to-dir"]["link"], "subdir");
    EXPECT_EQ(byName["link-to-dir"]["type"], "-1");
    EXPECT_EQ(byName["chardev"]["type"], "-8");
    EXPECT_EQ(byName["fifo"]["type"], "-6");
    EXPECT_EQ(byName["file with space.txt"]["size"], "6");
    EXPECT_EQ(byName["$(id).txt"]["perms"], "0644");
    // Without -b the name "new<LF>line.txt" breaks its line: its second half is no line of a
    // listing and is passed over; the entries after it are still read.
    EXPECT_EQ(byName.count("new"), 1u);
    EXPECT_EQ(byName.count("line.txt"), 0u);
    EXPECT_EQ(byName.count("old.txt"), 1u);

    CliRun bad = cli({"parse-listing", "--ls", home.file("nothing-here")}, home.path());
    EXPECT_EQ(bad.status, 1);
}

}  // namespace
