/*
 * Looks the resource directory up afresh on each call, without caching the answer. An override
 * wins unchecked; after it the environment's directory, the one beside the binary and the source
 * tree's count only if they exist as directories, and the install path is the unchecked last
 * resort. gMutex guards just the override.
 */
#include "platform/Resources.h"

#include "platform/Process.h"

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kw {

namespace {
std::mutex gMutex;
std::string gOverride;

bool isDirectory(const std::string& p) {
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string executableDirectory() {
    char buf[4096];
    // readlink adds no terminating zero, so the string is built from the length it returns.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string p(buf, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/'));
}
}  // namespace

std::string resourceDirectory() {
    {
        std::lock_guard lock(gMutex);
        if (!gOverride.empty()) return gOverride;
    }
    std::string env = environment("KELPWIRE_RESOURCES");
    if (isDirectory(env)) return env;
    std::string besideBinary = executableDirectory() + "/../share/kelpwire";
    if (isDirectory(besideBinary)) return besideBinary;
    // A build run from its tree uses the resources it was built from.
    if (isDirectory(KW_SOURCE_RESOURCE_DIR)) return KW_SOURCE_RESOURCE_DIR;
    return KW_INSTALL_RESOURCE_DIR;
}

std::string resourcePath(const std::string& name) { return resourceDirectory() + "/" + name; }

void setResourceDirectory(const std::string& dir) {
    std::lock_guard lock(gMutex);
    gOverride = dir;
}

}  // namespace kw
