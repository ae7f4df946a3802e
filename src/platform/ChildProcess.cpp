/*
 * Runs programs from argument lists with posix_spawn, in two ways. runPipeline connects the
 * programs by pipes, blocks while it gathers their standard error, stops them on request or
 * timeout, and reaps them before it returns. spawnWatched returns as soon as the program has
 * started and leaves the waiting to a detached thread, which passes the outcome to the main
 * thread. spawnDetached narrows that outcome to failures, and openInApplication turns failures
 * into alerts. Both ways resolve the program through findExecutable first, so a missing one is
 * reported before anything is spawned for it.
 */
#include "platform/ChildProcess.h"

#include "platform/Alert.h"
#include "platform/Process.h"
#include "platform/RunLoop.h"
#include "util/StringAdditions.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kw {

namespace {

// How long a stopped program may take to go before it is killed.
constexpr std::chrono::seconds kStopGrace{2};

// The pointers borrow the strings' own storage, so `argv` must stay alive and unchanged until
// posix_spawn has returned. The null at the end is what tells the new program where its arguments
// stop.
std::vector<char*> argvPointers(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::string findExecutable(const std::string& name) {
    // A name with a slash is taken as a path and never looked up on PATH: "./tool" is checked as
    // it stands, while "tool" is tried in one directory after another and the first hit wins.
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    std::string path = environment("PATH");
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& dir : tokenizeStringWithDelimiters(path, ":")) {
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

bool isExecutableFile(const std::string& path) {
    struct stat st{};
    // The regular file test matters because access with X_OK also succeeds for a directory that
    // may be searched.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

ProcessResult runPipeline(const std::vector<std::vector<std::string>>& commands, const ProcessOptions& options) {
    ProcessResult result;
    if (commands.empty()) {
        result.reason = "nothing to run";
        return result;
    }
    int errPipe[2];
    // One pipe takes the standard error of all the programs. Close-on-exec keeps the original
    // descriptors out of them; only the copies made by dup2 survive, so end of file arrives once
    // the programs holding those copies are gone.
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.reason = std::strerror(errno);
        return result;
    }
    std::vector<pid_t> pids;
    int previousRead = -1;
    bool failed = false;
    for (size_t i = 0; i < commands.size() && !failed; ++i) {
        const auto& argv = commands[i];
        std::string program = findExecutable(argv.empty() ? std::string() : argv[0]);
        if (program.empty()) {
            result.reason = "cannot find " + (argv.empty() ? std::string("a program") : argv[0]);
            failed = true;
            break;
        }
        // With three commands, the first reads stdinPath and writes pipe A, the second reads A and
        // writes pipe B, and the third reads B and writes stdoutPath. The last one therefore needs
        // no pipe, and its pair stays -1.
        int nextPipe[2] = {-1, -1};
        bool last = i + 1 == commands.size();
        if (!last && ::pipe2(nextPipe, O_CLOEXEC) != 0) {
            result.reason = std::strerror(errno);
            failed = true;
            break;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (i == 0)
            posix_spawn_file_actions_addopen(&fa, 0, options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str(),
                                             O_RDONLY, 0);
        else
            posix_spawn_file_actions_adddup2(&fa, previousRead, 0);
        // O_EXCL together with O_CREAT refuses a path that already exists, so a pipeline cannot
        // overwrite a file.
        if (last)
            posix_spawn_file_actions_addopen(&fa, 1, options.stdoutPath.empty() ? "/dev/null" : options.stdoutPath.c_str(),
                                             options.stdoutPath.empty() ? O_WRONLY : O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                             0666);
        else
            posix_spawn_file_actions_adddup2(&fa, nextPipe[1], 1);
        posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
        // File actions run in the order they were added. Changing directory after the opens means
        // that relative stdinPath and stdoutPath are resolved against this process's directory,
        // not against workingDirectory.
        if (!options.workingDirectory.empty())
            posix_spawn_file_actions_addchdir_np(&fa, options.workingDirectory.c_str());
        auto args = argvPointers(argv);
        pid_t pid = -1;
        int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // The parent must drop its copies of the pipe ends. With a write end still open here, the
        // next program would never see the end of its input.
        if (previousRead >= 0) ::close(previousRead);
        if (!last) ::close(nextPipe[1]);
        previousRead = last ? -1 : nextPipe[0];
        // Programs started earlier stay in `pids` and are still waited for below. Resetting
        // previousRead keeps the descriptor just closed from being closed a second time after the
        // loop.
        if (rc != 0) {
            result.reason = argv[0] + ": " + std::strerror(rc);
            if (!last) ::close(nextPipe[0]);
            previousRead = -1;
            failed = true;
            break;
        }
        pids.push_back(pid);
    }
    // A pipeline cut short may leave a read end open. The parent's write end of the error pipe has
    // to go as well, or the read below would never report end of file.
    if (previousRead >= 0) ::close(previousRead);
    ::close(errPipe[1]);
    result.started = !failed;

    // Collect standard error while waiting; stop the programs when asked to, or when their
    // time is up.
    bool stopped = false, killed = false;
    std::chrono::steady_clock::time_point stoppedAt;
    pollfd p{errPipe[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeoutSeconds);
    // The poll waits at most 100 ms, so the flag and the deadline are looked at even when nothing
    // is written. With a timeout of 5 seconds, SIGTERM goes out at about 5, SIGKILL after 7, and
    // the loop gives up after 9.
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        bool timedOut = options.timeoutSeconds > 0 && now >= deadline;
        if (!stopped && (timedOut || (options.keepRunning && options.keepRunning->load() == 0))) {
            // Nothing is reaped before the loop is over, so a program that has already ended still
            // holds its process id and the signal cannot hit a stranger.
            for (pid_t pid : pids) ::kill(pid, SIGTERM);
            stopped = true;
            stoppedAt = now;
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", options.timeoutSeconds);
            result.reason = timedOut ? std::string("no answer after ") + seconds + " seconds" : "stopped";
        } else if (stopped && !killed && now - stoppedAt > kStopGrace) {
            for (pid_t pid : pids) ::kill(pid, SIGKILL);  // deaf to the polite request
            killed = true;
        } else if (killed && now - stoppedAt > 2 * kStopGrace) {
            break;  // what still holds the error pipe is no program of ours
        }
        int r = ::poll(&p, 1, 100);
        if (r > 0) {
            char buf[4096];
            ssize_t n = ::read(errPipe[0], buf, sizeof buf);
            if (n > 0) {
                // The size is tested before appending, so the text can reach 65535 + 4096 = 69631
                // bytes. Further output is read and dropped, because a program would block on a
                // full pipe.
                if (result.errorOutput.size() < 65536) result.errorOutput.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || (n < 0 && errno != EINTR)) break;
        } else if (r < 0 && errno != EINTR) {
            break;
        }
    }
    ::close(errPipe[0]);
    // Like a shell with pipefail: the first program that failed decides.
    int status = 0;
    // Each program is waited for, even after a failure is known, so that none stays a zombie. Exit
    // codes 0, 2 and 1 give 2; a program killed by a signal counts as -1.
    for (pid_t pid : pids) {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        int code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        if (status == 0) status = code;
    }
    // A stopped run is -1 even if the programs answered SIGTERM with a clean exit.
    result.exitStatus = failed || stopped ? -1 : status;
    return result;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    // A single command is both first and last, so it gets stdinPath as well as stdoutPath and no
    // pipe in between.
    return runPipeline({argv}, options);
}

std::string ProcessExit::reason(const std::string& name) const {
    // The signal is asked first, because exitStatus is just its initial -1 when a signal ended the
    // program.
    if (signal) return name + " ended by signal " + std::to_string(signal);
    return name + " ended with status " + std::to_string(exitStatus);
}

// A failed start is told only through the return value and `error`, which may be null; `onExit` is
// for programs that did start.
int spawnWatched(const std::vector<std::string>& argv, bool attached, std::string* error,
                 std::function<void(const ProcessExit&)> onExit) {
    std::string program = findExecutable(argv.empty() ? std::string() : argv[0]);
    if (program.empty()) {
        if (error) *error = "cannot find " + (argv.empty() ? std::string("a program") : argv[0]);
        return -1;
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Whatever this process ignores while the program runs (an attached editor takes the
    // terminal's interrupts), the program gets its signals as usual.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The signal set has no effect without POSIX_SPAWN_SETSIGDEF. A session of its own cuts the
    // program off from this terminal and its interrupts; an attached one must stay in the session
    // to use the terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | (attached ? 0 : POSIX_SPAWN_SETSID));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard error is inherited in both cases.
    if (!attached) {
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    auto args = argvPointers(argv);
    pid_t pid;
    int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (error) *error = argv[0] + ": " + std::strerror(rc);
        return -1;
    }
    // Reaped by a thread of its own so that no zombie is left while the program runs on.
    const auto started = std::chrono::steady_clock::now();
    // The thread outlives this call, so it holds copies and no references.
    std::thread([pid, started, onExit = std::move(onExit)]() {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ProcessExit exit;
        exit.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Just one of the two fields is set: a normal end leaves signal at 0, and a signal leaves
        // exitStatus at -1, so ok() is false.
        if (WIFEXITED(status)) exit.exitStatus = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
        if (onExit) runOnMain([onExit, exit]() { onExit(exit); });
    }).detach();
    return pid;
}

bool spawnDetached(const std::vector<std::string>& argv, std::string* error,
                   std::function<void(const std::string& reason)> onFailure) {
    // The name is copied because the caller's `argv` may be gone by the time the program ends.
    std::string name = argv.empty() ? std::string() : argv[0];
    return spawnWatched(argv, false, error, [name, onFailure = std::move(onFailure)](const ProcessExit& exit) {
               if (onFailure && !exit.ok()) onFailure(exit.reason(name));
           }) >= 0;
}

bool openInApplication(const std::vector<std::string>& argv, const std::string& what) {
    auto tell = [what](const std::string& reason) { runAlert("Alert", "Cannot open " + what + ": " + reason); };
    std::string error;
    // The two failures exclude each other: either the start fails and `error` is shown here, or
    // the program starts and `tell` may be called later. One call thus raises at most one alert.
    if (spawnDetached(argv, &error, tell)) return true;
    tell(error);
    return false;
}

}  // namespace kw
