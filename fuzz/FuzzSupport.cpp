/*
 * Gives a fuzz process private XDG directories and an application object, plus helpers to drain
 * events and check results. libFuzzer calls LLVMFuzzerInitialize once before the first input,
 * which runs start(). The directories are made and exported before the application object is
 * constructed, so its constructor already sees them. The path is kept in homeDirectory() because
 * an exit handler takes no argument.
 */
#include "FuzzSupport.h"

#include "platform/CoreApplication.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ftw.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kwfuzz {

namespace {

std::string& homeDirectory() {
    static std::string path;
    return path;
}

// FTW_DEPTH visits contents before their directory, so remove() finds it emptied; FTW_PHYS removes
// links without following them.
void removeHome() {
    if (homeDirectory().empty()) return;
    ::nftw(
        homeDirectory().c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

}  // namespace

void start(int* argc, char*** argv) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelpwire-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    homeDirectory() = pattern;
    // Registered after homeDirectory() has built its static string, so the handler runs before
    // that string is destroyed.
    std::atexit(removeHome);
    for (const char* name : {"config", "state", "runtime"}) {
        const std::string dir = pattern + "/" + name;
        ::mkdir(dir.c_str(), 0700);
    }
    ::setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (pattern + "/state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (pattern + "/runtime").c_str(), 1);
    // Lives for the whole run, like the program's own.
    static auto* app = new kw::CoreApplication(*argc, *argv);
    (void)app;
}

void settle() {
    // processEvents() alone leaves deleteLater() objects waiting when no event loop is running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void require(bool condition, std::string_view what) {
    if (condition) return;
    std::fprintf(stderr, "broken promise: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

bool inside(std::string_view part, std::string_view whole) {
    if (part.empty()) return true;
    // std::less_equal also orders pointers into unrelated buffers, where a plain <= is
    // unspecified.
    std::less_equal<const char*> le;
    return le(whole.data(), part.data()) && le(part.data() + part.size(), whole.data() + whole.size());
}

}  // namespace kwfuzz

// Every target starts the same way.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    kwfuzz::start(argc, argv);
    return 0;
}
