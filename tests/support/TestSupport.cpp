/*
 * Test support that isolates a run's files and environment, turns the Qt event loop while waiting,
 * and runs shell commands. Scratch directories take their base from KW_TEST_TMP, which a private
 * home points at itself, so directories made during its life land inside it and go with it. The
 * environment is state shared by the whole process, so overlapping homes must end in reverse order
 * of creation for the saved values to come back right.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kwtest {

namespace {
// A nonzero result stops the nftw walk. The walk is depth first, so a directory comes after its
// contents, and it removes symbolic links without following them.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("KW_TEST_TMP");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kwtest.XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // Entries made unreadable by a test are opened up first so that they can be removed.
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null";
    [[maybe_unused]] int rc = std::system(cmd.c_str());
    ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

PrivateHome::PrivateHome() {
    const std::pair<const char*, std::string> variables[] = {
        {"XDG_CONFIG_HOME", file("config")},
        {"XDG_STATE_HOME", file("state")},
        {"XDG_RUNTIME_DIR", file("runtime")},
        {"KW_TEST_TMP", path()},
    };
    for (const auto& [name, value] : variables) {
        const char* old = std::getenv(name);
        // Copied before setenv, which may invalidate the pointer from getenv; nullopt keeps an
        // unset variable distinct from an empty one.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    ::mkdir(file("runtime").c_str(), 0700);
}

PrivateHome::~PrivateHome() {
    // Runs before the TempDir base destructor, so the variables are restored before the directory
    // is removed.
    for (const auto& [name, old] : saved_) {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

const std::string& mimeDatabaseOnlyDirectory() {
    struct Directory {
        std::string path;
        Directory() {
            std::string tmpl = "/tmp/kwmime.XXXXXX";
            if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
            path = tmpl;
            if (::symlink("/usr/share/mime", (path + "/mime").c_str()) != 0) throw std::runtime_error("symlink failed");
        }
        ~Directory() {
            ::unlink((path + "/mime").c_str());
            ::rmdir(path.c_str());
        }
    };
    // Built on the first call and destroyed at program exit, so the returned reference outlasts
    // individual tests.
    static Directory directory;
    return directory.path;
}

bool runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    auto start = std::chrono::steady_clock::now();
    while (!done()) {
        // One last check, so a condition met during the final pass still counts as success.
        if (secondsSince(start) > timeoutSeconds) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    }
    return true;
}

void spinFor(double seconds) {
    auto start = std::chrono::steady_clock::now();
    while (secondsSince(start) < seconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
}

void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads to end of file before pclose, so a command with much output does not block on a full pipe.
// A null output discards the text.
int runCommand(const std::string& command, std::string* output) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
    const int status = ::pclose(pipe);
    if (output) *output = std::move(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string commandOutput(const std::string& command) {
    std::string output;
    runCommand(command, &output);
    return output;
}

std::string uuencode(const std::string& data, const std::string& name) {
    auto c = [](unsigned v) { return static_cast<char>(v ? (v & 63) + 32 : '`'); };
    std::string out = "begin 644 " + name + "\n";
    for (size_t i = 0; i < data.size(); i += 45) {
        std::string chunk = data.substr(i, 45);
        out += static_cast<char>(32 + chunk.size());
        // Pads to whole triples, 4 bytes becoming 6; the length character above keeps the real
        // count.
        chunk.resize((chunk.size() + 2) / 3 * 3, '\0');
        for (size_t k = 0; k < chunk.size(); k += 3) {
            // Three bytes become four 6-bit values: "Cat" gives 16, 54, 5, 52, written as 0V%T.
            unsigned a = static_cast<unsigned char>(chunk[k]), b = static_cast<unsigned char>(chunk[k + 1]),
                     d = static_cast<unsigned char>(chunk[k + 2]);
            out += c(a >> 2);
            out += c((a << 4 | b >> 4) & 63);
            out += c((b << 2 | d >> 6) & 63);
            out += c(d & 63);
        }
        out += '\n';
    }
    return out + "`\nend\n";
}

int runAllTests() {
    int status = RUN_ALL_TESTS();
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    const char* skipStatus = std::getenv("KW_PEERS_SKIP_STATUS");
    // Without the count check, a run that selected no tests would pass as skipped, since 0 equals
    // 0.
    if (status == 0 && skipStatus && *skipStatus && run.test_to_run_count() > 0 &&
        run.skipped_test_count() == run.test_to_run_count())
        return std::atoi(skipStatus);
    return status;
}

}  // namespace kwtest
