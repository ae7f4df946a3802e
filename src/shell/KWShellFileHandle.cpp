/*
 * Runs an ssh client on one end of a socket pair and, for proxied connections, relays its traffic
 * to a remote socket that is already open. launch() starts the client and returns the handle that
 * holds the other end; the relay works in a thread of its own until either side ends or stop() is
 * called. closeFile() closes the base handle, stops the relay, and then waits for the client,
 * signalling it ever more firmly. childLock_ covers collecting and signalling, so no signal goes
 * to a process id that was already collected and may belong to another process.
 */
#include "shell/KWShellFileHandle.h"

#include "platform/Log.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// ---- Relay ---------------------------------------------------------------------------------

std::unique_ptr<KWSocketRelay> KWSocketRelay::start(int listenFD, int remoteFD, int acceptTimeoutMs) {
    std::unique_ptr<KWSocketRelay> relay(new KWSocketRelay(listenFD, remoteFD));
    // The thread holds a plain pointer; the destructor calls stop(), which joins it before the
    // object goes.
    relay->thread_ = std::thread([r = relay.get(), acceptTimeoutMs]() { r->run(acceptTimeoutMs); });
    return relay;
}

KWSocketRelay::~KWSocketRelay() { stop(); }

void KWSocketRelay::run(int acceptTimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(acceptTimeoutMs);
    int local = -1;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
        pollfd p{listen_, POLLIN, 0};
        // Waits in steps of 100 ms so that stop_ and the deadline are noticed.
        if (::poll(&p, 1, 100) > 0) {
            local = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (local >= 0) break;
        }
    }
    if (local < 0) return;
    // Stored before stop_ is read again: either stop() sees this socket, or this thread sees
    // stop_.
    local_ = local;
    // Set after stop() looked: it would not shut this one down.
    if (stop_) return;
    char buffer[65536];
    pollfd p[2] = {{local, POLLIN, 0}, {remote_, POLLIN, 0}};
    while (!stop_) {
        int r = ::poll(p, 2, 200);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        bool done = false;
        for (int i = 0; i < 2 && !done; ++i) {
            // A hangup or error is answered with a read too: bytes still waiting are passed on
            // first, and then the read returns 0 or fails and ends the loop.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                done = true;
                break;
            }
            int to = p[1 - i].fd;
            // A send may take only part: of 65536 bytes it may accept 40000, and the next round
            // sends the other 25536. MSG_NOSIGNAL turns a closed peer into an error instead of a
            // SIGPIPE that could end the program.
            for (ssize_t sent = 0; sent < n;) {
                ssize_t w = ::send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    done = true;
                    break;
                }
                sent += w;
            }
        }
        if (done) break;
    }
    ::shutdown(local, SHUT_RDWR);
    ::shutdown(remote_, SHUT_RDWR);
}

// The order is shut down, join, close. Closing before the join could let a new file get the same
// number while the thread still uses it. A second call finds only -1 and no thread to join.
void KWSocketRelay::stop() {
    stop_ = true;
    // A send blocked on a peer that stopped reading returns only once its socket is shut.
    for (int fd : {listen_, remote_, local_.load()})
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    for (int* fd : {&listen_, &remote_})
        if (*fd >= 0) ::close(*fd);
    listen_ = remote_ = -1;
    if (int local = local_.exchange(-1); local >= 0) ::close(local);
}

// ---- ssh client ----------------------------------------------------------------------------

KWSSHFileHandle::KWSSHFileHandle(int socket, pid_t pid, int stderrFD)
    : KWFileHandle(socket, socket), pid_(pid), stderrFD_(stderrFD) {}

std::shared_ptr<KWSSHFileHandle> KWSSHFileHandle::launch(const KWSSHLaunch& launch, std::string& error) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        error = std::string("Cannot make a socket pair: ") + std::strerror(errno);
        return nullptr;
    }
    // The texts are complete before pointers to them are taken, since a growing vector would move
    // its strings.
    std::vector<std::string> argvText;
    argvText.push_back(launch.program);
    argvText.insert(argvText.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The program's environment, with the launch's own entries in place of any of the same name.
    std::map<std::string, std::string> entries;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        entries[entry.substr(0, entry.find('='))] = entry;
    }
    // Keyed by the part before '=', so an inherited SSH_ASKPASS=/a gives way to the launch's
    // SSH_ASKPASS=/b and the client sees just one.
    for (const std::string& entry : launch.environment) entries[entry.substr(0, entry.find('='))] = entry;
    std::vector<std::string> envText;
    for (auto& [name, entry] : entries) envText.push_back(entry);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 survive the exec, while both originals are close-on-exec. A client
    // that kept sv[0] open would never see its input end.
    posix_spawn_file_actions_adddup2(&actions, sv[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, sv[1], STDOUT_FILENO);
    if (launch.stderrFD >= 0)
        posix_spawn_file_actions_adddup2(&actions, launch.stderrFD, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own: no terminal to ask questions on, and no terminal signals.
    sigset_t none, defaults;
    // Blocked and ignored signals are inherited through exec. Without the reset the client could
    // ignore the SIGTERM that closeFile() relies on.
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, launch.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(sv[1]);
    // posix_spawn returns the error number itself and does not report through errno.
    if (rc != 0) {
        ::close(sv[0]);
        error = "Cannot start " + launch.program + ": " + std::strerror(rc);
        return nullptr;
    }
    // From here the handle owns stderrFD; on the failures above it stays with the caller.
    return std::shared_ptr<KWSSHFileHandle>(new KWSSHFileHandle(sv[0], pid, launch.stderrFD));
}

KWSSHFileHandle::~KWSSHFileHandle() {
    // Collects the client first. stderrFD_ outlives closeFile(), so diagnostics() can still be
    // read from a closed handle.
    closeFile();
    if (stderrFD_ >= 0) ::close(stderrFD_);
}

// Returns true when no child is left to collect. The lock is held during waitpid, so `wait` is
// passed only after SIGKILL, when the end is near.
bool KWSSHFileHandle::reap(bool wait) {
    std::lock_guard lock(childLock_);
    if (reaped_ || pid_ <= 0) return true;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else if (r < 0 && errno == ECHILD) {
        reaped_ = true;  // someone else collected it
    }
    return reaped_;
}

// Gives -1 while the client runs and also when a signal ended it.
int KWSSHFileHandle::exitStatus() {
    reap(false);
    std::lock_guard lock(childLock_);
    return reaped_ ? status_ : -1;
}

bool KWSSHFileHandle::signalClient(int signal) {
    std::lock_guard lock(childLock_);
    if (reaped_ || pid_ <= 0) return false;
    ::kill(pid_, signal);
    return true;
}

void KWSSHFileHandle::interrupt() {
    signalClient(SIGTERM);
    KWFileHandle::interrupt();
}

void KWSSHFileHandle::closeFile() {
    KWFileHandle::closeFile();
    if (relay_) relay_->stop();
    // The client ends on its own once its input is gone; give it a moment, then insist.
    auto reapedWithin = [this](int slices) {
        for (int i = 0; i < slices; ++i) {
            if (reap(false)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    };
    // Half a second for a quiet end, then one second after SIGTERM. signalClient() returns false
    // if the client was collected in between, and then nothing more is sent.
    if (reapedWithin(20)) return;
    if (signalClient(SIGTERM) && reapedWithin(40)) return;
    if (signalClient(SIGKILL)) reap(true);
}

std::string KWSSHFileHandle::diagnostics() const {
    if (stderrFD_ < 0) return {};
    std::string text(16384, '\0');
    // pread leaves the file offset alone. The client writes through a duplicate that shares this
    // offset, so moving it would make later messages overwrite earlier ones. At most the first
    // 16384 bytes are returned.
    ssize_t n = ::pread(stderrFD_, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}
