// Listing a big directory over ssh, each side against its peer in the same run:
// - the listing on a session already open, against `ls -l` over an ssh connection already
//   open (a ControlMaster), so that neither side pays for a login;
// - the whole `kelpwire-cli ls` (login and probing included), against a fresh `ssh host ls -l`.
// Prints the times and `BENCH` lines with the ratios; asserts nothing.
//
//   bench_shell_listing [ENTRIES] [ROUNDS]     (defaults 100000 and 3)
//
// Needs root and the test peers (tests/peers/peers.sh start); says SKIP and why otherwise.
// The directory is made in the test user's home and removed at the end (KW_BENCH_KEEP=1
// keeps it for the next run of the same size).
#include "app/KWAppController.h"
#include "engine/KWThreadArgument.h"
#include "platform/CoreApplication.h"
#include "platform/UserDefaults.h"
#include "shell/KWSSHFileSystemRep.h"
#include "shell/ShellProtocols.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDefaultEntries = 100000;
constexpr int kDefaultRounds = 3;
// How long the shared ssh connection may take to come up.
constexpr auto kMasterTimeout = std::chrono::seconds(20);

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::map<std::string, std::string> peersEnv() {
    std::map<std::string, std::string> env;
    const char* dir = std::getenv("KW_PEERS_DIR");
    std::ifstream in(std::string(dir && *dir ? dir : "/tmp/kelpwire-peers") + "/peers.env");
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
}

// Starts a program, its standard output on `out` (or /dev/null when -1), its input and
// errors on /dev/null; answers its pid, or -1.
pid_t spawn(const std::vector<std::string>& args, int out) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int exitStatus(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program, reading (and dropping) all it writes; answers its exit status.
int runDiscarding(const std::vector<std::string>& args, size_t* bytes) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return -1;
    pid_t pid = spawn(args, out[1]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return -1;
    }
    char buffer[65536];
    ssize_t n;
    size_t total = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) total += static_cast<size_t>(n);
    ::close(out[0]);
    if (bytes) *bytes = total;
    return exitStatus(pid);
}

// An ssh connection kept open for the baseline's commands, as a ControlMaster; stopped (by
// its pid) when it goes.
class SharedConnection {
public:
    SharedConnection(const std::string& ssh, const std::string& port, const std::string& target)
        : ssh_(ssh), port_(port), target_(target), socket_("/tmp/kw-bench-ssh-master-" + std::to_string(::getpid())) {
        pid_ = spawn({ssh_, "-M", "-N", "-S", socket_, "-o", "BatchMode=yes", "-o", "ControlPersist=no", "-p", port_,
                      target_},
                     -1);
        const auto deadline = Clock::now() + kMasterTimeout;
        while (pid_ > 0 && Clock::now() < deadline) {
            if (runDiscarding({ssh_, "-S", socket_, "-O", "check", "-p", port_, target_}, nullptr) == 0) {
                up_ = true;
                break;
            }
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~SharedConnection() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        ::unlink(socket_.c_str());
    }
    bool up() const { return up_; }
    // A command over the open connection: ssh -S SOCKET host COMMAND.
    std::vector<std::string> command(const std::string& remote) const {
        return {ssh_, "-S", socket_, "-T", "-o", "BatchMode=yes", "-p", port_, target_, remote};
    }

private:
    std::string ssh_, port_, target_, socket_;
    pid_t pid_ = -1;
    bool up_ = false;
};

bool makeTree(const std::string& dir, const passwd& user, int entries) {
    char last[32];
    std::snprintf(last, sizeof last, "/entry-%07d", entries - 1);
    char beyond[32];
    std::snprintf(beyond, sizeof beyond, "/entry-%07d", entries);
    struct stat st{};
    // Kept from an earlier run of the same size.
    if (::stat((dir + last).c_str(), &st) == 0 && ::stat((dir + beyond).c_str(), &st) != 0) return true;
    std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0) return false;
    ::mkdir(dir.c_str(), 0755);
    for (int i = 0; i < entries; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/entry-%07d", i);
        std::string path = dir + name;
        if (i % 1000 == 0) {
            ::mkdir(path.c_str(), 0755);
        } else if (i % 1000 == 1) {
            [[maybe_unused]] int r = ::symlink("entry-0000000", path.c_str());
        } else {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) return false;
            ::close(fd);
        }
        if (::lchown(path.c_str(), user.pw_uid, user.pw_gid) != 0) return false;
    }
    return ::chown(dir.c_str(), user.pw_uid, user.pw_gid) == 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultEntries;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultRounds;
    if (::geteuid() != 0) {
        std::puts("shell_listing: SKIP: the test peers need root");
        return 0;
    }
    auto env = peersEnv();
    if (env["KW_PEER_SSH_PORT"].empty()) {
        std::puts("shell_listing: SKIP: start the test peers first (tests/peers/peers.sh start)");
        return 0;
    }
    const std::string userName = env["KW_PEER_USER_BASH"];
    const passwd* pw = ::getpwnam(userName.c_str());
    if (!pw) {
        std::puts("shell_listing: SKIP: no test user");
        return 0;
    }
    const passwd user = *pw;
    const std::string dirName = "bench-" + std::to_string(entries);
    const std::string dir = std::string(user.pw_dir) + "/" + dirName;
    std::printf("making %d entries in %s...\n", entries, dir.c_str());
    if (!makeTree(dir, user, entries)) {
        std::puts("could not make the tree");
        return 1;
    }

    // One ssh set-up for both sides: the test key and known hosts, none of root's own.
    const std::string wrapper = "/tmp/kw-bench-ssh-" + std::to_string(::getpid());
    {
        std::ofstream w(wrapper);
        w << "#!/bin/sh\nexec /usr/bin/ssh -F /dev/null -o IdentitiesOnly=yes -i '" << env["KW_PEER_SSH_KEY"]
          << "' -o UserKnownHostsFile='" << env["KW_PEER_SSH_KNOWN_HOSTS"] << "' \"$@\"\n";
    }
    ::chmod(wrapper.c_str(), 0755);
    const std::string host = env["KW_PEER_HOST"], port = env["KW_PEER_SSH_PORT"];
    const std::string target = userName + "@" + host;
    const std::vector<std::string> freshLs = {wrapper, "-T", "-o", "BatchMode=yes", "-p", port, target, "ls -l " + dirName};

    kw::CoreApplication app(argc, argv);
    KWAppController::initialize();
    kw::UserDefaults::standard().setVolatileValue("SSHClientPath", wrapper);
    KWAppController::shared().initGlobals();
    kw::registerShellProtocols();

    auto doc = std::make_shared<KWSSHFileSystemRep>();
    kw::PLDict dict;
    dict.set("RemoteHostName", host);
    dict.set("KWCustomPort", port);
    dict.set("Username", userName);
    std::string errors = doc->setUserDict(dict);
    int opened = errors.empty() ? doc->loadHomeDirectory(errors) : 0;
    if (opened != 1) {
        std::printf("could not open the connection: %s\n", errors.c_str());
        return 1;
    }

    int status = 0;
    std::vector<double> ours, baseline, fresh;
    size_t listed = 0, bytes = 0;
    {
        SharedConnection shared(wrapper, port, target);
        if (!shared.up()) {
            std::puts("the shared ssh connection did not come up");
            return 1;
        }
        for (int round = 0; round < rounds; ++round) {
            auto t = Clock::now();
            if (runDiscarding(shared.command("ls -l " + dirName), &bytes) != 0) {
                std::puts("ls -l over the shared ssh connection failed");
                return 1;
            }
            baseline.push_back(since(t));

            KWFileRepPtr rep = doc->directoryForPath(dir);
            rep->setRepStatus(KWStatusInvalid, false);
            t = Clock::now();
            rep->validate();
            while (rep->repStatus() == KWStatusLoading || KWThreadArgument::anyRunning()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                QThread::usleep(200);
            }
            ours.push_back(since(t));
            listed = rep->childCount();
            if (rep->repStatus() != KWStatusValid) {
                std::puts("the listing failed");
                return 1;
            }
        }
    }
    doc->closeConnection();

    // The whole program, login and probing included, against one fresh ssh ls -l.
    std::vector<double> cli;
    const char* cliPath = std::getenv("KELPWIRE_CLI");
    if (cliPath && *cliPath) {
        for (int round = 0; round < rounds; ++round) {
            auto t = Clock::now();
            if (runDiscarding(freshLs, nullptr) != 0) {
                std::puts("ssh ls -l failed");
                return 1;
            }
            fresh.push_back(since(t));
            t = Clock::now();
            int rc = runDiscarding({cliPath, "--ssh-command", wrapper, "ls", "ssh://" + target + ":" + port + dir}, nullptr);
            cli.push_back(since(t));
            if (rc != 0) {
                std::puts("kelpwire-cli ls failed");
                status = 1;
            }
        }
    }

    const double b = median(baseline), o = median(ours);
    std::printf("\nentries listed:                          %zu of %d (ls -l printed %zu bytes)\n", listed, entries, bytes);
    std::printf("ls -l over an open ssh connection:       %.3f s (median of %d)\n", b, rounds);
    std::printf("listing into reps on an open session:    %.3f s   ratio %.2f\n", o, o / b);
    std::printf("BENCH shell_listing_open_session %.2f x (time of listing %d entries into a directory on an open ssh "
                "session / ls -l over an open ssh ControlMaster connection)\n",
                o / b, entries);
    if (!cli.empty() && status == 0) {
        const double f = median(fresh), c = median(cli);
        std::printf("ssh host ls -l, a fresh login:           %.3f s (median of %d)\n", f, rounds);
        std::printf("kelpwire-cli ls, end to end:             %.3f s   ratio %.2f\n", c, c / f);
        std::printf("BENCH shell_ls_%d %.2f x (time of the whole kelpwire-cli ls of %d entries over ssh / ssh host ls -l, "
                    "each a fresh login)\n",
                    entries, c / f, entries);
    }
    if (listed != static_cast<size_t>(entries)) status = 1;

    ::unlink(wrapper.c_str());
    const char* keep = std::getenv("KW_BENCH_KEEP");
    if (!(keep && std::string(keep) == "1")) {
        std::string rm = "rm -rf '" + dir + "'";
        [[maybe_unused]] int r = std::system(rm.c_str());
    }
    return status;
}
