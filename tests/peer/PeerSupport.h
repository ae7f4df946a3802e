// What the peer tests share: the peers' addresses from peers.env, the test users and their
// shells, an ssh client set up for the test keys, connections opened the program's own way,
// and the truth about a directory as the host itself sees it.
#pragma once

#include "model/KWFileRep.h"
#include "shell/KWRexecFileSystemRep.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace peers {

struct User {
    std::string name;   // kwtest
    std::string shell;  // the login shell's path
    std::string label;  // bash, dash, ...
    bool busybox = false;
};

struct Env {
    std::string dir, host;
    int rexecPort = 0, sshPort = 0, socks4Port = 0, socks4aPort = 0;
    std::string sshKey, knownHosts, password, testdir;
    std::vector<User> users;
    std::map<std::string, std::string> values;
};

// The peers' settings, or nothing (the reason in `why`) when they cannot be used: not root,
// KW_SKIP_PEERS=1, or peers.env missing.
const Env* env(std::string* why);

// Skips the test, saying why, when the peers cannot be used.
#define REQUIRE_PEERS()                                                 \
    std::string peersWhy;                                               \
    const peers::Env* peersEnv = peers::env(&peersWhy);                 \
    if (!peersEnv) GTEST_SKIP() << "peer tests skipped: " << peersWhy;  \
    const peers::Env& P = *peersEnv

// An ssh client that uses the test key (or, with `passwordOnly`, passwords alone) and the
// peers' known hosts, none of the caller's own ssh set-up; written once per run.
std::string sshWrapper(bool passwordOnly = false, const std::string& knownHosts = {});

// Sets user defaults for one test and puts them back afterwards.
class Defaults {
public:
    ~Defaults();
    void set(const std::string& key, const std::string& value);

private:
    std::vector<std::string> keys_;
};

// The connection dictionary of a user.
kw::PLDict connection(const Env& P, const std::string& user, bool ssh, const std::string& shell = {});

// Opens a connection the way operation 30 does (on this thread); `errors` gets its text.
struct Opened {
    std::shared_ptr<KWRexecFileSystemRep> doc;
    int result = 0;
    std::string errors;
    double seconds = 0;
};
Opened open(const kw::PLDict& dict, bool ssh);
// KW_PEER_TRACE=FILE writes the sessions' traces there, for a failing test.
void traceIfAsked();

// Loads a directory of an open connection through operation 3; true when it loaded.
bool list(KWRexecFileSystemRep& doc, const KWFileRepPtr& dir, double timeoutSeconds = 30);

// One entry as the host's own file system has it.
struct Truth {
    std::string name;  // the bytes of the name
    int type = 0;      // the program's type code
    double size = 0;
    int perms = 0;
    std::string owner, group;
    long long mtime = 0;
    std::string link;
};
// The entries of a directory, "." and ".." left out; owner and group cut to 8 characters
// when `busybox` (as its ls prints them).
std::vector<Truth> truthOf(const std::string& dir, bool busybox);

// Runs a command line as root on this machine; answers its exit status and output.
int shell(const std::string& command, std::string* output = nullptr);

// One run of kelpwire-cli.
struct CliRun {
    int status = -1;
    std::string out, err;
    double seconds = 0;
};
// Runs kelpwire-cli ($KELPWIRE_CLI, else the one built beside the tests) with its
// configuration in `home`, the password (if any) in its environment; killed after `limit`
// seconds.
CliRun cli(const std::vector<std::string>& args, const std::string& home, const std::string& password = {},
           double limit = 60);

// The home directory of a test user.
std::string homeOf(const std::string& user);

// The FTP servers of the peers (ftp.env beside peers.env, or in $KW_FTP_PEERS_DIR).
struct FtpServer {
    std::string name;  // vsftpd, proftpd, pureftpd, inetutils
    std::string host;
    int port = 0;
    std::string anonymousRoot;  // the directory anonymous logins see
    bool setsDates = true;      // takes a date for an uploaded file (MFMT or MDTM)
    std::string hostPort() const { return host + ":" + std::to_string(port); }
};
struct FtpEnv {
    std::vector<FtpServer> servers;
    std::string proxy;  // host:port of the FTP firewall proxy
    std::string user, password;
    int socks4Port = 0;  // danted of the shell half, 0 when it does not run
    std::string socksLog;  // danted's log, to see what went through it
};
const FtpEnv* ftpEnv(std::string* why);

#define REQUIRE_FTP_PEERS()                                                  \
    std::string ftpWhy;                                                      \
    const peers::FtpEnv* ftpEnvironment = peers::ftpEnv(&ftpWhy);            \
    if (!ftpEnvironment) GTEST_SKIP() << "FTP peer tests skipped: " << ftpWhy; \
    const peers::FtpEnv& F = *ftpEnvironment

// The JSON lines kelpwire-cli ls prints: flat objects of strings (bytes that are no UTF-8,
// written \udcXX, made bytes again), numbers and null, each value as its text.
using Object = std::map<std::string, std::string>;
std::vector<Object> parseLines(const std::string& text);

}  // namespace peers
