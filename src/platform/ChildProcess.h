// Running local programs: argument lists only, never a shell, so that no file name can
// change what runs.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace kw {

struct ProcessOptions {
    std::string workingDirectory;  // empty: the current one
    std::string stdinPath;         // empty: /dev/null
    std::string stdoutPath;        // empty: /dev/null; the file is created and must not exist
    const std::atomic<int>* keepRunning = nullptr;  // when it turns 0 the programs are stopped
    double timeoutSeconds = 0;     // above 0: programs still running then are stopped
};

struct ProcessResult {
    bool started = false;
    int exitStatus = -1;      // the last program's exit status; -1 when killed by a signal
    std::string errorOutput;  // what the programs wrote to standard error
    std::string reason;       // why the programs could not run, or were stopped
    bool ok() const { return started && exitStatus == 0; }
};

// Runs the programs as a pipeline (the first one's output feeding the next) to the end.
ProcessResult runPipeline(const std::vector<std::vector<std::string>>& commands, const ProcessOptions& options);
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options);

// How a program started with spawnWatched ended.
struct ProcessExit {
    int exitStatus = -1;  // -1 when killed by a signal
    int signal = 0;       // the signal that ended it, or 0
    double seconds = 0;   // how long it ran
    bool ok() const { return exitStatus == 0; }
    std::string reason(const std::string& name) const;
};

// Starts a program that goes on running on its own (a document's application), in a
// session of its own, its standard input and output /dev/null; with `attached` it shares
// this process's terminal instead (an editor in a terminal). `onExit` is told how it ended,
// on the main thread. Answers the process id, or -1 with the reason in `error`.
int spawnWatched(const std::vector<std::string>& argv, bool attached, std::string* error,
                 std::function<void(const ProcessExit&)> onExit);
// The same, told only of a failure: `onFailure` gets the reason, on the main thread.
bool spawnDetached(const std::vector<std::string>& argv, std::string* error = nullptr,
                   std::function<void(const std::string& reason)> onFailure = {});
// Starts `argv` to open `what` (a document, a help page); when it cannot start, or ends with a
// failure, an alert says so. Answers whether it started.
bool openInApplication(const std::vector<std::string>& argv, const std::string& what);

// The path of an executable found on PATH, or empty.
std::string findExecutable(const std::string& name);
// A regular file this process may run.
bool isExecutableFile(const std::string& path);

}  // namespace kw
