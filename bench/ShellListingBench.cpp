// Listing a directory of 100,000 entries over ssh, against `ssh host ls -l` of the same
// directory in the same run. Prints the times and their ratios; asserts nothing.
//
// Needs root and the test peers (tests/peers/peers.sh start); says so and ends otherwise.
// The directory is made in the test user's home and removed at the end (KW_BENCH_KEEP=1
// keeps it for the next run).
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
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kEntries = 100000;
constexpr int kRounds = 3;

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

// Runs a program, reading (and dropping) all it writes; answers its exit status.
int runDiscarding(const std::vector<std::string>& args, size_t* bytes) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return -1;
    }
    char buffer[65536];
    ssize_t n;
    size_t total = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) total += static_cast<size_t>(n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (bytes) *bytes = total;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool makeTree(const std::string& dir, const passwd& user) {
    struct stat st{};
    if (::stat((dir + "/entry-099999").c_str(), &st) == 0) return true;  // kept from an earlier run
    ::mkdir(dir.c_str(), 0755);
    for (int i = 0; i < kEntries; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/entry-%06d", i);
        std::string path = dir + name;
        if (i % 1000 == 0) {
            ::mkdir(path.c_str(), 0755);
        } else if (i % 1000 == 1) {
            [[maybe_unused]] int r = ::symlink("entry-000000", path.c_str());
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
    if (::geteuid() != 0) {
        std::puts("bench skipped: the test peers need root");
        return 0;
    }
    auto env = peersEnv();
    if (env["KW_PEER_SSH_PORT"].empty()) {
        std::puts("bench skipped: start the test peers first (tests/peers/peers.sh start)");
        return 0;
    }
    const std::string userName = env["KW_PEER_USER_BASH"];
    const passwd* pw = ::getpwnam(userName.c_str());
    if (!pw) {
        std::puts("bench skipped: no test user");
        return 0;
    }
    const passwd user = *pw;
    const std::string dir = std::string(user.pw_dir) + "/bench-100k";
    std::printf("making %d entries in %s...\n", kEntries, dir.c_str());
    if (!makeTree(dir, user)) {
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

    std::vector<double> ours, baseline;
    size_t entries = 0, bytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto t = Clock::now();
        int status = runDiscarding({wrapper, "-T", "-o", "BatchMode=yes", "-p", port, userName + "@" + host, "ls -l bench-100k"},
                                   &bytes);
        baseline.push_back(since(t));
        if (status != 0) {
            std::puts("ssh ls -l failed");
            return 1;
        }

        KWFileRepPtr listed = doc->directoryForPath(dir);
        listed->setRepStatus(KWStatusInvalid, false);
        t = Clock::now();
        listed->validate();
        while (listed->repStatus() == KWStatusLoading || KWThreadArgument::anyRunning()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(200);
        }
        ours.push_back(since(t));
        entries = listed->childCount();
        if (listed->repStatus() != KWStatusValid) {
            std::puts("the listing failed");
            return 1;
        }
    }
    doc->closeConnection();

    // The whole program, login and probing included, against one ssh ls -l.
    std::vector<double> cli;
    const char* cliPath = std::getenv("KELPWIRE_CLI");
    if (cliPath && *cliPath) {
        for (int round = 0; round < kRounds; ++round) {
            auto t = Clock::now();
            int status = runDiscarding({cliPath, "--ssh-command", wrapper, "ls",
                                        "ssh://" + userName + "@" + host + ":" + port + dir},
                                       nullptr);
            cli.push_back(since(t));
            if (status != 0) std::puts("kelpwire-cli ls failed");
        }
    }

    const double b = median(baseline), o = median(ours);
    std::printf("\nentries listed:               %zu (ls -l printed %zu bytes)\n", entries, bytes);
    std::printf("ssh host ls -l:               %.3f s (median of %d)\n", b, kRounds);
    std::printf("listing into reps, over ssh:  %.3f s   ratio %.2f\n", o, o / b);
    if (!cli.empty()) {
        const double c = median(cli);
        std::printf("kelpwire-cli ls, end to end:  %.3f s   ratio %.2f\n", c, c / b);
    }

    ::unlink(wrapper.c_str());
    const char* keep = std::getenv("KW_BENCH_KEEP");
    if (!(keep && std::string(keep) == "1")) {
        std::string rm = "rm -rf '" + dir + "'";
        [[maybe_unused]] int r = std::system(rm.c_str());
    }
    return 0;
}
