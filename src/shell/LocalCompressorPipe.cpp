/*
 * Runs a local compressor or uncompressor as a child process with one end of a pipe in this
 * process and the caller's open file on the child's other side. Both directions go through one
 * spawn routine that wires up the child's three standard descriptors. The caller moves the bytes,
 * closes the pipe and then asks for the outcome, which combines the collected exit status with the
 * text left in the error file. An abort or a timeout ends in a kill that also collects the child.
 */
#include "shell/LocalCompressorPipe.h"

#include "platform/Process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kw {

namespace {
constexpr size_t kMaxErrorText = 4096;

// A file only this process can reach: made private and unlinked at once.
int anonymousFile(std::string& error) {
    std::string dir = privateTempDirectory(&error);
    if (dir.empty()) return -1;
    std::string path = dir + "/compress-errors-XXXXXX";
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "Cannot create error file " + path + ": " + std::strerror(errno);
        return -1;
    }
    ::unlink(path.c_str());
    // The open descriptor keeps the nameless file alive; its space is freed once the last
    // descriptor on it, the child's included, is closed.
    return fd;
}
}  // namespace

std::unique_ptr<LocalCompressorPipe> LocalCompressorPipe::start(const std::string& program, const char* flags, int childIn,
                                                                int childOut, int ownEnd, std::string& error) {
    std::unique_ptr<LocalCompressorPipe> p(new LocalCompressorPipe());
    p->program_ = program;
    p->pipeFD_ = ownEnd;
    p->errorFD_ = anonymousFile(error);
    if (p->errorFD_ < 0) return nullptr;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not inherit close-on-exec, so the child keeps these three while
    // the O_CLOEXEC originals vanish at exec.
    posix_spawn_file_actions_adddup2(&actions, childIn, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childOut, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, p->errorFD_, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals survive an exec. The child therefore starts with nothing blocked
    // and SIGPIPE at its default, so that writing to a pipe nobody reads ends it.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string arg0 = program, arg1 = flags;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    int rc = ::posix_spawn(&p->pid_, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        error = "Cannot start " + program + ": " + std::strerror(rc);
        p->pid_ = -1;
        return nullptr;
    }
    return p;
}

std::unique_ptr<LocalCompressorPipe> LocalCompressorPipe::compress(const std::string& program, int inputFD, std::string& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("Cannot make a pipe: ") + std::strerror(errno);
        return nullptr;
    }
    // The parent must drop its copy of the write end after the spawn, or reading would never reach
    // end of file.
    auto p = start(program, "-fc", inputFD, fds[1], fds[0], error);
    ::close(fds[1]);
    if (!p) ::close(fds[0]);
    return p;
}

std::unique_ptr<LocalCompressorPipe> LocalCompressorPipe::uncompress(const std::string& program, int outputFD, std::string& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("Cannot make a pipe: ") + std::strerror(errno);
        return nullptr;
    }
    // Not -f: input that is not compressed must fail, not pass through unchanged.
    auto p = start(program, "-c", fds[0], outputFD, fds[1], error);
    ::close(fds[0]);
    if (!p) ::close(fds[1]);
    return p;
}

LocalCompressorPipe::~LocalCompressorPipe() {
    closePipe();
    if (!reap(false)) kill();
    if (errorFD_ >= 0) ::close(errorFD_);
}

void LocalCompressorPipe::closePipe() {
    if (pipeFD_ >= 0) ::close(pipeFD_);
    pipeFD_ = -1;
}

// With WNOHANG, waitpid answers 0 while the child runs, which leaves reaped_ false. Death by a
// signal is recorded as status -1.
bool LocalCompressorPipe::reap(bool wait) {
    if (reaped_ || pid_ <= 0) return true;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else if (r < 0) {
        reaped_ = true;  // not ours to wait for any more
    }
    return reaped_;
}

void LocalCompressorPipe::kill() {
    closePipe();
    // A collected child's number may already belong to another process, so it must not be
    // signalled.
    if (reaped_ || pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    killed_ = true;
    reap(true);
}

std::string LocalCompressorPipe::errorOutput() const {
    if (errorFD_ < 0) return {};
    std::string text(kMaxErrorText, '\0');
    // The child's standard error shares this descriptor's file offset, which its writes have moved
    // to the end; reading by position starts at 0 regardless.
    ssize_t n = ::pread(errorFD_, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// An uncompressor's pipe must be closed before this call, or it keeps waiting for input until the
// time runs out. Even with 0 seconds the child is checked once.
bool LocalCompressorPipe::finish(int seconds, std::string& error) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!reap(false) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!reaped_) {
        kill();
        error = program_ + " did not finish in time";
        return false;
    }
    std::string words = errorOutput();
    // An aborted transfer fails even if the program had already exited with status 0 when the kill
    // came.
    if (status_ == 0 && !killed_) return true;
    error = "LOCAL ERROR:\n" + (words.empty() ? program_ + (killed_ || status_ < 0 ? " was stopped" : " failed (status " + std::to_string(status_) + ")")
                                              : words);
    return false;
}

}  // namespace kw
