/*
 * Answers questions about the user and the host, and makes directories that are closed to other
 * users. Lookups fall back from one source to the next, so an unset variable still gives an
 * answer. privateTempDirectory chooses a path and hands it to ensurePrivateDirectory, which makes
 * the parents through makePrivateDirectories and then checks the last component itself.
 * stateDirectory only builds a path and creates nothing.
 */
#include "platform/Process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw {

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// getpwuid answers from static storage that a later call may overwrite, so callers copy the fields
// they need at once.
static const passwd* currentPasswd() {
    return ::getpwuid(::getuid());
}

std::string homeDirectory() {
    std::string home = environment("HOME");
    if (!home.empty()) return home;
    const passwd* pw = currentPasswd();
    return pw && pw->pw_dir ? std::string(pw->pw_dir) : std::string("/");
}

std::string loginName() {
    const passwd* pw = currentPasswd();
    if (pw && pw->pw_name) return pw->pw_name;
    std::string user = environment("USER");
    return user.empty() ? std::to_string(::getuid()) : user;
}

std::string hostName() {
    char buf[256] = {};
    // One byte is held back so that a name cut to fit still ends in a null.
    if (::gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "localhost";
    return buf;
}

bool runningAsRoot() {
    return ::getuid() == 0 || ::geteuid() == 0 || loginName() == "root";
}

bool makePrivateDirectories(const std::string& path, std::string* error) {
    if (path.empty() || path.front() != '/') {
        if (error) *error = "not an absolute path: " + path;
        return false;
    }
    size_t pos = 1;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        // Each pass tries a longer prefix: "/a//b" makes "/a", skips the empty part between the
        // slashes, then makes "/a//b".
        std::string part = path.substr(0, next);
        if (next > pos && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error) *error = part + ": " + std::strerror(errno);
            return false;
        }
        pos = next + 1;
    }
    struct stat st;
    // EEXIST is also the answer for a plain file, so the end result is checked. stat follows
    // links, so a link to a directory passes here.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error) *error = path + ": not a directory";
        return false;
    }
    return true;
}

bool ensurePrivateDirectory(const std::string& path, std::string* error) {
    std::string parent = path.substr(0, path.rfind('/'));
    if (!parent.empty() && !makePrivateDirectories(parent, error)) return false;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // lstat looks at the entry itself, so a symlink fails the S_ISDIR test below even when it
    // leads to a directory.
    if (::lstat(path.c_str(), &st) != 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        if (error) *error = path + " is not a private directory of the current user";
        return false;
    }
    return true;
}

std::string privateTempDirectory(std::string* error) {
    std::string runtime = environment("XDG_RUNTIME_DIR");
    std::string dir;
    if (!runtime.empty() && runtime.front() == '/') {
        dir = runtime + "/kelpwire";
    } else {
        std::string tmp = environment("TMPDIR");
        if (tmp.empty() || tmp.front() != '/') tmp = "/tmp";
        dir = tmp + "/kelpwire-" + std::to_string(::geteuid());
    }
    if (!ensurePrivateDirectory(dir, error)) return {};
    return dir;
}

std::string stateDirectory() {
    std::string base = environment("XDG_STATE_HOME");
    if (base.empty() || base.front() != '/') base = homeDirectory() + "/.local/state";
    return base + "/kelpwire";
}

}  // namespace kw
