// Helpers for tests: a private temporary directory, and waiting on the main run loop.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kwtest {

// A fresh directory under the test's temporary area, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The user's configuration, state and runtime directories moved into a fresh temporary
// directory while the object lives; the tests' temporary directories are made inside it.
// The variables are set back as they were when it goes, so that homes can follow each other.
class PrivateHome : public TempDir {
public:
    PrivateHome();
    ~PrivateHome();

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A data directory that holds the system's MIME database and nothing else (no applications),
// for XDG_DATA_DIRS in tests with a desktop of their own. It stays for the whole run: the
// MIME database is read once and would not follow a directory that goes.
const std::string& mimeDatabaseOnlyDirectory();

// Processes events until `done` answers true or the time runs out; answers `done()`.
bool runUntil(const std::function<bool()>& done, double timeoutSeconds = 5.0);
// Processes events for the given time.
void spinFor(double seconds);

void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);

// Runs a command through sh, its standard output into `output`; answers its exit status, or -1
// when it did not end normally.
int runCommand(const std::string& command, std::string* output);
// The command's standard output alone.
std::string commandOutput(const std::string& command);

// What `uuencode NAME` prints for the data.
std::string uuencode(const std::string& data, const std::string& name);

double secondsSince(std::chrono::steady_clock::time_point start);

// RUN_ALL_TESTS for the mains. A run in which every test was skipped exits with
// $KW_PEERS_SKIP_STATUS when that is set (CTest sets it with SKIP_RETURN_CODE), so that it
// shows as skipped, not as passed.
int runAllTests();

}  // namespace kwtest
