// What the peer tests share: the peers' addresses from peers.env, the test users and their
// shells, an ssh client set up for the test keys, connections opened the program's own way,
// and the truth about a directory as the host itself sees it.
#pragma once

#include "model/KWFileRep.h"
#include "shell/KWRexecFileSystemRep.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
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

// Opens a connection to an FTP server the way operation 30 does (on this thread).
Opened openFtp(const FtpServer& server, const std::string& user, const std::string& password);

#define REQUIRE_FTP_PEERS()                                                  \
    std::string ftpWhy;                                                      \
    const peers::FtpEnv* ftpEnvironment = peers::ftpEnv(&ftpWhy);            \
    if (!ftpEnvironment) GTEST_SKIP() << "FTP peer tests skipped: " << ftpWhy; \
    const peers::FtpEnv& F = *ftpEnvironment

// The FTP servers with TLS of the peers (tls.env in $KW_TLS_PEERS_DIR, else beside
// peers.env). Loading them points SSL_CERT_FILE of this process at the test authority, as
// the trust store the connections made here read.
constexpr int kPassivePorts = 100;  // each server's, from its base on
struct TlsServer {
    std::string name, host;
    int port = 0;
    std::string fingerprint;  // to trust it by; empty: the test authority vouches for it
    bool machineListings = false;
    int pasvBase = 0;  // the first of its kPassivePorts passive ports
    std::string hostPort() const;
};
struct TlsEnv {
    std::vector<TlsServer> servers;  // vsftpd, proftpd, pure-ftpd
    TlsServer implicit, ipv6;
    std::string ca, user, password, otherFingerprint;
    const TlsServer& named(const std::string& name) const;
};
const TlsEnv* tlsEnv(std::string* why);

#define REQUIRE_TLS_PEERS()                                                    \
    std::string tlsWhy;                                                        \
    const peers::TlsEnv* tlsEnvironment = peers::tlsEnv(&tlsWhy);              \
    if (!tlsEnvironment) GTEST_SKIP() << "TLS peer tests skipped: " << tlsWhy; \
    const peers::TlsEnv& T = *tlsEnvironment

// The JSON lines kelpwire-cli ls prints: flat objects of strings (bytes that are no UTF-8,
// written \udcXX, made bytes again), numbers and null, each value as its text.
using Object = std::map<std::string, std::string>;
std::vector<Object> parseLines(const std::string& text);

// One run of kelpwire-cli ($KELPWIRE_CLI, else the build's) with a private configuration
// under `home`; killed after `limit` seconds. `environment` adds NAME=value lines;
// `whileRunning` is called with the program's process id every few milliseconds while it
// runs (a test that cuts a transfer short kills it from there).
struct CliRun {
    int status = -1;  // -1: it did not end by itself (killed)
    std::string out, err;
    double seconds = 0;
};
CliRun cli(const std::vector<std::string>& args, const std::string& home, const std::string& password = {},
           double limit = 60, const std::vector<std::string>& environment = {},
           const std::function<void(pid_t)>& whileRunning = {});

}  // namespace peers
