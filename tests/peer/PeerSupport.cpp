/*
 * Finds the running test servers through the KEY=value files in their directory, opens documents
 * against them, and collects independent facts for the tests to compare with. The three
 * environment loaders each parse their file once per process and keep either the result or the
 * reason for skipping in function statics. Tests take a loaded environment, build a settings
 * dictionary from it, and pass that to an open function, which logs in and times the attempt. What
 * a listing should hold comes from lstat on this same host, so the servers must share its file
 * system. The command-line program is run as a child process, and its JSON output is turned back
 * into plain maps.
 */
#include "PeerSupport.h"

#include "TestSupport.h"
#include "app/KWAppController.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "shell/KWSSHFileSystemRep.h"
#include "shell/ShellProtocols.h"
#include "util/StringAdditions.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace peers {

namespace {

// Strips one surrounding pair of single quotes, so 'abc' becomes abc. The length test keeps a lone
// quote character as it is, and shell escapes inside the quotes are not undone.
std::string unquote(std::string v) {
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return v.substr(1, v.size() - 2);
    return v;
}

// Returns null when the peers cannot be used and writes the reason to `why`, which must not be
// null here; env() passes its own static string.
std::unique_ptr<Env> load(std::string* why) {
    const char* skip = std::getenv("KW_SKIP_PEERS");
    if (skip && std::string(skip) == "1") {
        *why = "KW_SKIP_PEERS=1";
        return nullptr;
    }
    if (::geteuid() != 0) {
        *why = "the test peers need root";
        return nullptr;
    }
    auto e = std::make_unique<Env>();
    const char* dir = std::getenv("KW_PEERS_DIR");
    // A variable that is set but empty counts as unset.
    e->dir = dir && *dir ? dir : "/tmp/kelpwire-peers";
    std::ifstream in(e->dir + "/peers.env");
    if (!in) {
        *why = e->dir + "/peers.env is missing: start the peers (tests/peers/peers.sh start)";
        return nullptr;
    }
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first '=', so a value may hold more of them: A=b=c gives key A and value
        // b=c. Lines without '=' are passed over.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        e->values[line.substr(0, eq)] = unquote(line.substr(eq + 1));
    }
    // A key absent from the file reads as an empty string, which atoi turns into port 0.
    auto v = [&](const char* k) { return e->values[k]; };
    e->host = v("KW_PEER_HOST");
    e->rexecPort = std::atoi(v("KW_PEER_REXEC_PORT").c_str());
    e->sshPort = std::atoi(v("KW_PEER_SSH_PORT").c_str());
    e->socks4Port = std::atoi(v("KW_PEER_SOCKS4_PORT").c_str());
    e->socks4aPort = std::atoi(v("KW_PEER_SOCKS4A_PORT").c_str());
    e->sshKey = v("KW_PEER_SSH_KEY");
    e->knownHosts = v("KW_PEER_SSH_KNOWN_HOSTS");
    e->password = v("KW_PEER_PASSWORD");
    e->testdir = v("KW_PEER_TESTDIR");
    struct {
        const char* key;
        const char* label;
    } shells[] = {{"KW_PEER_USER_BASH", "bash"},   {"KW_PEER_USER_DASH", "dash"}, {"KW_PEER_USER_KSH93", "ksh93"},
                  {"KW_PEER_USER_MKSH", "mksh"},   {"KW_PEER_USER_ZSH", "zsh"},   {"KW_PEER_USER_BUSYBOX", "busybox"}};
    for (const auto& s : shells) {
        User u;
        u.name = v(s.key);
        u.label = s.label;
        u.busybox = u.label == "busybox";
        // The login shell comes from the host's own account database, because the login tests
        // compare it with the shell the program picks.
        if (const passwd* pw = ::getpwnam(u.name.c_str())) u.shell = pw->pw_shell;
        // Users the file does not name are dropped and the others keep the table's order, so
        // users[0], which many tests log in as, is the bash user when there is one.
        if (!u.name.empty()) e->users.push_back(u);
    }
    if (e->host.empty() || e->users.empty()) {
        *why = "peers.env holds no peers";
        return nullptr;
    }
    return e;
}

}  // namespace

// `reason` has to be initialized before `loaded`, whose initializer writes to it. Both are set on
// the first call only, so later changes to the environment variables or to peers.env have no
// effect in this process. The protocols are registered even when loading fails.
const Env* env(std::string* why) {
    static std::string reason;
    static std::unique_ptr<Env> loaded = load(&reason);
    static bool registered = [] {
        KWAppController::initialize();
        kw::registerShellProtocols();
        return true;
    }();
    (void)registered;
    if (!loaded && why) *why = reason;
    return loaded.get();
}

// Works like env() for ftp.env. The pointer belongs to the static and stays valid until the
// process ends; null means skip, with the reason in `why` if the caller gave one.
const FtpEnv* ftpEnv(std::string* why) {
    static std::string reason;
    static std::unique_ptr<FtpEnv> loaded = [&]() -> std::unique_ptr<FtpEnv> {
        const char* skip = std::getenv("KW_SKIP_PEERS");
        if ((skip && std::string(skip) == "1") || ::geteuid() != 0) {
            reason = ::geteuid() != 0 ? "the test peers need root" : "KW_SKIP_PEERS=1";
            return nullptr;
        }
        const char* own = std::getenv("KW_FTP_PEERS_DIR");
        const char* shared = std::getenv("KW_PEERS_DIR");
        // The FTP peers' own directory wins over the shared one, and the fixed path is used when
        // both are unset or empty.
        std::string dir = own && *own ? own : shared && *shared ? shared : "/tmp/kelpwire-peers";
        std::ifstream in(dir + "/ftp.env");
        if (!in) {
            reason = dir + "/ftp.env is missing: start the FTP peers (tests/peers/peers.sh start ftp)";
            return nullptr;
        }
        std::map<std::string, std::string> v;
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (eq != std::string::npos) v[line.substr(0, eq)] = unquote(line.substr(eq + 1));
        }
        auto e = std::make_unique<FtpEnv>();
        for (const char* name : {"vsftpd", "proftpd", "pureftpd", "inetutils"}) {
            std::string upper = name;
            // The cast matters because toupper is undefined for negative char values.
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            std::string at = v["KW_PEER_FTP_" + upper];
            // Searching from the end leaves colons inside the host alone: [::1]:21 splits into
            // [::1] and 21. A server with no entry has no colon and is left out, so tests see only
            // the servers that were started.
            size_t colon = at.rfind(':');
            if (colon == std::string::npos) continue;
            FtpServer s{name, at.substr(0, colon), std::atoi(at.c_str() + colon + 1), v["KW_PEER_FTP_ANON_" + upper],
                        std::string(name) != "inetutils"};
            e->servers.push_back(s);
        }
        e->proxy = v["KW_PEER_FTP_PROXY"];
        e->user = v["KW_PEER_FTP_USER"];
        e->password = v["KW_PEER_FTP_PASSWORD"];
        // The SOCKS proxy belongs to the shell peers. If those are not available, the FTP servers
        // still load, the proxy fields keep their defaults, and the reason is dropped.
        std::string ignored;
        if (const Env* shell = env(&ignored)) {
            e->socks4Port = shell->socks4Port;
            e->socksLog = shell->dir + "/logs/danted.log";
        }
        if (e->servers.empty()) {
            reason = dir + "/ftp.env names no servers";
            return nullptr;
        }
        return e;
    }();
    if (!loaded && why) *why = reason;
    return loaded.get();
}

// An IPv6 address needs brackets to keep its colons apart from the port's: host ::1 with port 990
// gives [::1]:990.
std::string TlsServer::hostPort() const {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// An unknown name falls back to the first server, so the list must not be empty; tlsEnv() fills it
// with three, vsftpd first.
const TlsServer& TlsEnv::named(const std::string& name) const {
    for (const TlsServer& s : servers)
        if (s.name == name) return s;
    return servers.front();
}

const TlsEnv* tlsEnv(std::string* why) {
    static std::string reason;
    static std::unique_ptr<TlsEnv> loaded = []() -> std::unique_ptr<TlsEnv> {
        const char* skip = std::getenv("KW_SKIP_PEERS");
        if ((skip && std::string(skip) == "1") || ::geteuid() != 0) {
            reason = ::geteuid() != 0 ? "the test peers need root" : "KW_SKIP_PEERS=1";
            return nullptr;
        }
        const char* own = std::getenv("KW_TLS_PEERS_DIR");
        const char* shared = std::getenv("KW_PEERS_DIR");
        std::string dir = own && *own ? own : shared && *shared ? shared : "/tmp/kelpwire-peers";
        std::ifstream in(dir + "/tls.env");
        if (!in) {
            reason = dir + "/tls.env is missing: start the TLS peers (tests/peers/peers.sh start tls)";
            return nullptr;
        }
        std::map<std::string, std::string> v;
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (eq != std::string::npos) v[line.substr(0, eq)] = unquote(line.substr(eq + 1));
        }
        // Builds one server from its HOST:PORT entry. `pasvOffset` gives each server its own block
        // of kPassivePorts ports: with a base of 30000 and blocks of 10, the implicit server would
        // start at 30030.
        auto server = [&](const std::string& name, const std::string& key, int pasvOffset) {
            TlsServer s;
            s.name = name;
            std::string at = v["KW_PEER_TLS_" + key];
            size_t colon = at.rfind(':');
            s.host = at.substr(0, colon);
            // The host is stored without brackets, [::1] as ::1, since hostPort() adds them again.
            if (s.host.size() > 2 && s.host.front() == '[') s.host = s.host.substr(1, s.host.size() - 2);
            s.port = std::atoi(at.c_str() + colon + 1);
            s.pasvBase = std::atoi(v["KW_PEER_TLS_PASV_BASE"].c_str()) + pasvOffset;
            return s;
        };
        auto e = std::make_unique<TlsEnv>();
        // The order matters: the lines below address proftpd as 1 and pureftpd as 2.
        e->servers = {server("vsftpd", "VSFTPD", 0), server("proftpd", "PROFTPD", kPassivePorts),
                       server("pureftpd", "PUREFTPD", 2 * kPassivePorts)};
        e->servers[1].machineListings = e->servers[2].machineListings = true;
        e->servers[2].fingerprint = v["KW_PEER_TLS_PUREFTPD_FINGERPRINT"];
        e->implicit = server("implicit", "IMPLICIT", 3 * kPassivePorts);
        e->implicit.fingerprint = v["KW_PEER_TLS_IMPLICIT_FINGERPRINT"];
        e->ipv6 = server("ipv6", "V6", 4 * kPassivePorts);
        e->ca = v["KW_PEER_TLS_CA"];
        e->user = v["KW_PEER_TLS_USER"];
        e->password = v["KW_PEER_TLS_PASSWORD"];
        e->otherFingerprint = v["KW_PEER_TLS_OTHER_FINGERPRINT"];
        // Connections made in this process take the test authority from the trust store, as
        // the programs run by the tests do; it is read when TLS is first used.
        ::setenv("SSL_CERT_FILE", e->ca.c_str(), 1);
        return e;
    }();
    if (!loaded && why) *why = reason;
    return loaded.get();
}

// Writes a small script that runs ssh with the peers' keys and returns its path. The peers must be
// loaded, as `e` is used unchecked. Each call makes a new file, so a script handed out earlier
// keeps its options, and the static directory lasts as long as the process.
std::string sshWrapper(bool passwordOnly, const std::string& knownHosts) {
    const Env* e = env(nullptr);
    static kwtest::TempDir dir;
    static int counter = 0;
    std::string path = dir.file("ssh-" + std::to_string(++counter));
    // IdentitiesOnly keeps keys from an agent out of the login. ssh takes the first value it meets
    // for an option, so those written here, ahead of "$@", win over the caller's. `-F /dev/null`
    // shuts out the machine's ssh configuration, and exec makes ssh take over the script's
    // process.
    std::string auth = passwordOnly ? "-o PubkeyAuthentication=no" : "-o IdentitiesOnly=yes -i '" + e->sshKey + "'";
    kwtest::writeFile(path, "#!/bin/sh\nexec /usr/bin/ssh -F /dev/null " + auth + " -o UserKnownHostsFile='" +
                                (knownHosts.empty() ? e->knownHosts : knownHosts) + "' \"$@\"\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// Removes the keys rather than restoring what they held before, so a value set outside this object
// is gone afterwards.
Defaults::~Defaults() {
    for (const std::string& k : keys_) kw::UserDefaults::standard().removeObject(k);
}

void Defaults::set(const std::string& key, const std::string& value) {
    kw::UserDefaults::standard().setObject(key, value);
    keys_.push_back(key);
}

// An ssh connection gets an empty password and so relies on the key in the wrapper script;
// password tests overwrite the entry. The `ssh` flag must match the one given to open(), which
// picks the document class.
kw::PLDict connection(const Env& P, const std::string& user, bool ssh, const std::string& shell) {
    kw::PLDict d;
    d.set("RemoteHostName", P.host);
    d.set("KWCustomPort", std::to_string(ssh ? P.sshPort : P.rexecPort));
    d.set("Username", user);
    d.set("remotePassword", ssh ? std::string() : P.password);
    d.set("FSRepProtocolName", ssh ? "SSH" : "UNIX");
    if (!shell.empty()) {
        d.set("RemoteShell", shell);
        d.set("KWVersion", "Version 2.60");
    }
    return d;
}

// KW_PEER_TRACE=FILE writes the sessions' traces there, for a failing test.
void traceIfAsked() {
    // Tried once per process, on the first document opened, so the sessions that follow share one
    // trace file.
    static bool traced = [] {
        const char* path = std::getenv("KW_PEER_TRACE");
        if (!path || !*path || !kw::LogFile::open(path)) return false;
        kw::setLoggingLevel(6);
        return true;
    }();
    (void)traced;
}

namespace {

// Settings that setUserDict rejects end the attempt there: `errors` holds its text and `result`
// keeps its default. Otherwise loadHomeDirectory supplies the result, 1 for an opened session in
// the tests. The time covers both calls.
Opened openDocument(std::shared_ptr<KWRexecFileSystemRep> doc, const kw::PLDict& dict) {
    traceIfAsked();
    Opened o;
    o.doc = std::move(doc);
    auto start = std::chrono::steady_clock::now();
    o.errors = o.doc->setUserDict(dict);
    if (o.errors.empty()) o.result = o.doc->loadHomeDirectory(o.errors);
    o.seconds = kwtest::secondsSince(start);
    return o;
}

}  // namespace

Opened open(const kw::PLDict& dict, bool ssh) {
    if (ssh) return openDocument(std::make_shared<KWSSHFileSystemRep>(), dict);
    return openDocument(std::make_shared<KWRexecFileSystemRep>(), dict);
}

// The port travels inside the host name here, while connection() passes it as KWCustomPort.
Opened openFtp(const FtpServer& server, const std::string& user, const std::string& password) {
    kw::PLDict d;
    d.set("RemoteHostName", server.hostPort());
    d.set("Username", user);
    d.set("remotePassword", password);
    d.set("FTPUseTLS", "Never");  // these servers run without TLS; pure-ftpd offers what it refuses
    return openDocument(std::make_shared<KWFTPFileSystemRep>(), d);
}

// Lists a directory and waits for the outcome. A timeout leaves the status at loading, so it
// returns false just as a failed listing does.
bool list(KWRexecFileSystemRep& doc, const KWFileRepPtr& dir, double timeoutSeconds) {
    (void)doc;
    // Without this, a second call on a listed directory would start from a status that is already
    // valid.
    dir->setRepStatus(KWStatusInvalid, false);
    dir->validate();
    kwtest::runUntil([&]() { return dir->repStatus() != KWStatusLoading; }, timeoutSeconds);
    return dir->repStatus() == KWStatusValid;
}

// Describes a directory as a listing should show it. Entries come in readdir's order, so callers
// must sort or index them. A directory that cannot be opened gives an empty result, which is why
// the listing test first checks the count.
std::vector<Truth> truthOf(const std::string& dir, bool busybox) {
    std::vector<Truth> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st{};
        // lstat describes a link itself, not its target. An entry that vanished since readdir is
        // skipped.
        if (::lstat(path.c_str(), &st) != 0) continue;
        Truth t;
        t.name = name;
        // Keeps the setuid, setgid and sticky bits along with the permissions: mode 0104755
        // becomes 04755.
        t.perms = st.st_mode & 07777;
        t.mtime = st.st_mtime;
        t.size = static_cast<double>(st.st_size);
        if (S_ISDIR(st.st_mode)) {
            t.type = KWTypeDirectory;
            t.size = -1;
        } else if (S_ISLNK(st.st_mode)) {
            // The target is not looked at, so the expected type is the one a link has before it is
            // validated.
            t.type = KWTypeUnknownLink;
            std::array<char, 4096> buf{};
            // readlink does not terminate the text, so the returned length decides how much is
            // copied. On failure the link stays empty.
            ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
            if (n > 0) t.link.assign(buf.data(), static_cast<size_t>(n));
        } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            t.type = KWTypeDevice;
            // ls prints device numbers where the size would be, so there is no size to compare.
            t.size = 0;
        } else if (S_ISFIFO(st.st_mode)) {
            t.type = KWTypeUnknownSpecial;
        } else if (S_ISSOCK(st.st_mode)) {
            t.type = KWTypeSocket;
        } else {
            // One execute bit is enough, whoever it is for: 0610 & 0111 leaves 0010, an
            // executable.
            t.type = (st.st_mode & 0111) ? KWTypeExecutable : KWTypeFile;
        }
        const passwd* pw = ::getpwuid(st.st_uid);
        const group* gr = ::getgrgid(st.st_gid);
        // An id without an account appears as its number, as in ls output. The name is copied at
        // once because getpwuid may reuse its buffer.
        t.owner = pw ? pw->pw_name : std::to_string(st.st_uid);
        t.group = gr ? gr->gr_name : std::to_string(st.st_gid);
        // The busybox listing carries eight characters of a name at most, so longusername is
        // expected as longuser.
        if (busybox) {
            t.owner = t.owner.substr(0, 8);
            t.group = t.group.substr(0, 8);
        }
        out.push_back(t);
    }
    ::closedir(d);
    return out;
}

// The redirection is appended to the text, so in a list such as `a; b` it applies to b alone;
// group the commands to capture errors from both.
int shell(const std::string& command, std::string* output) {
    return kwtest::runCommand(command + " 2>&1", output);
}

std::string homeOf(const std::string& user) {
    const passwd* pw = ::getpwnam(user.c_str());
    return pw ? pw->pw_dir : std::string();
}


namespace {
std::string cliPath() {
    const char* p = std::getenv("KELPWIRE_CLI");
    return p && *p ? p : std::string(KW_BINARY_DIR) + "/kelpwire-cli";
}
}  // namespace

// Runs the command-line program and collects both output streams until they close or `limit`
// seconds pass. `whileRunning` is called with the child's pid on each turn of the loop, so it must
// return quickly. If the program cannot be started, the result keeps its defaults.
CliRun cli(const std::vector<std::string>& args, const std::string& home, const std::string& password, double limit,
           const std::vector<std::string>& environment, const std::function<void(pid_t)>& whileRunning) {
    std::vector<std::string> argText = {cliPath()};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers reach into argText, which must not change from here until the spawn; the same
    // holds for envText and envp.
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child gets this list instead of the test's environment, which keeps the developer's
    // settings out and puts its configuration and state under `home`.
    std::vector<std::string> envText = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home,
                                        "XDG_CONFIG_HOME=" + home + "/config", "XDG_STATE_HOME=" + home + "/state",
                                        "XDG_RUNTIME_DIR=" + home + "/run", "QT_QPA_PLATFORM=offscreen"};
    if (!password.empty()) envText.push_back("KELPWIRE_PASSWORD=" + password);
    envText.insert(envText.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    // Close-on-exec keeps the pipe ends out of other child processes, where a stray write end
    // would hold back end of file. The copies made on 1 and 2 below do not inherit the flag.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A prompt that reads standard input meets end of file instead of waiting for someone to type.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    CliRun r;
    auto start = std::chrono::steady_clock::now();
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return r;
    }
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // Counts the pipes not yet at end of file. That can only be reached because the parent closed
    // its own write ends above.
    int open = 2;
    while (open > 0 && kwtest::secondsSince(start) < limit) {
        if (whileRunning) whileRunning(pid);
        // The timeout also bounds how late the limit is noticed, up to about 200 ms. With a
        // callback it drops to 5 ms so the callback runs often. An interrupted poll simply goes
        // round again.
        if (::poll(p, 2, whileRunning ? 5 : 200) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP can arrive with data still in the pipe, so reading goes on until read
            // returns 0.
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[65536];
            ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(p[i].fd);
                // poll ignores negative descriptors, so the other pipe can be waited for alone.
                p[i].fd = -1;
                --open;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    // A pipe still open means the limit ran out. The killed child is then reaped below and
    // reported with status -1, as is one that died from another signal.
    if (open > 0) ::kill(pid, SIGKILL);
    for (auto& q : p)
        if (q.fd >= 0) ::close(q.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.seconds = kwtest::secondsSince(start);
    return r;
}

// ---- The JSON lines of ls: flat objects of strings, numbers and null.

static std::string jsonText(const std::string& s, size_t& i) {
    // On entry `i` is at the opening quote; on return it is just past the closing one, where
    // parseLines carries on.
    std::string out;
    ++i;  // the opening quote
    while (i < s.size() && s[i] != '"') {
        char c = s[i++];
        if (c != '\\') {
            out += c;
            continue;
        }
        char e = s[i++];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
            unsigned v = static_cast<unsigned>(std::stoul(s.substr(i, 4), nullptr, 16));
            i += 4;
            if (v >= 0xDC80 && v <= 0xDCFF) {
                out += static_cast<char>(v & 0xFF);  // a byte that is no UTF-8
            } else if (v < 0x80) {
                out += static_cast<char>(v);
            } else if (v < 0x800) {
                out += static_cast<char>(0xC0 | v >> 6);
                out += static_cast<char>(0x80 | (v & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | v >> 12);
                out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (v & 0x3F));
            }
            break;
        }
        // A quote, backslash or slash stands for itself.
        default: out += e;
        }
    }
    ++i;
    return out;
}

// Lines that do not start with '{' are passed over, so other output may be mixed in. The parser
// expects no spaces between tokens.
std::vector<Object> parseLines(const std::string& text) {
    std::vector<Object> objects;
    for (const std::string& line : kw::tokenizeStringWithDelimiters(text, "\n")) {
        if (line.empty() || line[0] != '{') continue;
        Object o;
        size_t i = 1;
        while (i < line.size() && line[i] != '}') {
            std::string key = jsonText(line, i);
            ++i;  // ':'
            std::string value;
            if (line[i] == '"') {
                value = jsonText(line, i);
            } else {
                // Numbers and null are kept as their text: {"size":12,"link":null} gives "12" and
                // "null", and the latter looks the same as a quoted "null".
                size_t end = line.find_first_of(",}", i);
                value = line.substr(i, end - i);
                i = end;
            }
            o[key] = value;
            if (line[i] == ',') ++i;
        }
        objects.push_back(o);
    }
    return objects;
}

}  // namespace peers
