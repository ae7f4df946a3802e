/*
 * Maps a remote file or directory to the place of its local copy, and creates or empties the
 * directories those copies live in. Paths are built from the top down: documentRootDirectory, then
 * connectionDirectory, then copyPathForRep, which adds one escaped component for each remote
 * parent directory. These three only compute strings; makeCopyDirectory must run before anything
 * is written to the computed place. An empty string or nullopt means failure, with the reason in
 * the error string when the caller passed one.
 */
#include "documents/KWDocumentMonitorPaths.h"

#include "model/KWFileRep.h"
#include "model/KWFileSystemRep.h"
#include "model/KWMultipleRep.h"
#include "platform/FileManager.h"
#include "platform/Process.h"
#include "util/PathAdditions.h"
#include "util/StringAdditions.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kwdocs {

namespace {

constexpr const char* kDocumentsName = "KWDocuments";

// A directory descriptor that closes itself.
struct Dir {
    int fd = -1;
    explicit Dir(int f) : fd(f) {}
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir() {
        if (fd >= 0) ::close(fd);
    }
};

// The local components of a remote directory, from its root down. Each directory's own
// name is one component, whatever it holds: a name "a/.." stays one harmless name.
std::vector<std::string> remoteDirectoryComponents(const KWFileRep* dir, char sep) {
    // Filled from the deepest directory upwards, because the walk follows parent(), and reversed
    // on return. For /a/b it holds "b", "a" and the result is "a", "b".
    std::vector<std::string> out;
    for (; dir && !dir->isRoot(); dir = dir->parent()) {
        if (dir->parent()) {
            out.push_back(localComponent(dir->filename()));
            continue;
        }
        // A directory outside the tree is named by its whole path.
        auto parts = kw::pathComponentsWithSeparator(dir->filename(), sep);
        // Taken backwards to keep the deepest-first order of `out`. The component that is only the
        // separator stands for the root and adds no level.
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            if (*it != std::string(1, sep)) out.push_back(localComponent(*it));
    }
    return {out.rbegin(), out.rend()};
}

std::string joined(std::string base, const std::vector<std::string>& components) {
    for (const std::string& c : components) base += "/" + c;
    return base;
}

}  // namespace

std::string localComponent(std::string_view name) {
    // No other name gives a lone "%", since a real "%" becomes "%25".
    if (name.empty()) return "%";
    if (name == ".") return "%2E";
    if (name == "..") return "%2E%2E";
    std::string out;
    for (char c : name) {
        switch (c) {
        // Escaping the escape sign keeps results distinct: "a/b" gives "a%2Fb", while a name that
        // already reads "a%2Fb" gives "a%252Fb".
        case '%': out += "%25"; break;
        case '/': out += "%2F"; break;
        case '\0': out += "%00"; break;
        default: out += c;
        }
    }
    return out;
}

std::string documentRootDirectory(std::string* error) {
    std::string temp = kw::privateTempDirectory(error);
    if (temp.empty()) return {};
    return temp + "/" + kDocumentsName + "/" + localComponent(kw::loginName());
}

std::string connectionDirectory(const KWFileSystemRep& fs, std::string* error) {
    std::string root = documentRootDirectory(error);
    if (root.empty()) return {};
    std::string protocol = fs.protocolName();
    // Cuts the last extension, so "x.y" becomes "x"; a name whose only dot comes first is kept
    // whole.
    if (size_t dot = protocol.rfind('.'); dot != std::string::npos && dot > 0) protocol.erase(dot);
    const std::string& user = fs.remoteUserName();
    std::string host = fs.connectionHostName();
    // Escaped after joining, so a "/" in the user name cannot add a directory level. Host "h",
    // user "u" and protocol "p" give "h@u@p".
    return root + "/" + localComponent(user.empty() ? host : host + "@" + user + "@" + protocol);
}

std::optional<CopyPath> copyPathForRep(const KWFileRep& rep, std::string* error) {
    KWFileSystemRep* fs = rep.fsRep();
    if (!fs) {
        if (error) *error = rep.description() + " belongs to no connection";
        return std::nullopt;
    }
    std::string base = connectionDirectory(*fs, error);
    if (base.empty()) return std::nullopt;
    const char sep = fs->separatorChar();
    CopyPath copy;
    copy.directory = joined(base, remoteDirectoryComponents(rep.parent(), sep));
    if (rep.isMultiple()) {
        copy.path = copy.directory + "/";
        return copy;
    }
    // The transfer writes the file under its own name: that name must be one local name.
    if (!kw::isPlainName(rep.filename())) {
        if (error) *error = "\"" + rep.description() + "\" cannot be the name of a local file";
        return std::nullopt;
    }
    // Unlike the directories above it, the file name is used unescaped, which is why the
    // plain-name check has to come first.
    copy.path = copy.directory + "/" + rep.filename();
    return copy;
}

bool isInsideDocumentRoot(const std::string& path) {
    std::string root = documentRootDirectory();
    return !root.empty() && kw::isInsideDirectory(path, root);
}

bool makeCopyDirectory(const std::string& dir, std::string* error) {
    std::string temp = kw::privateTempDirectory(error);
    if (temp.empty()) return false;
    std::string root = documentRootDirectory(error);
    // Compares text only. The added "/" keeps a sibling such as root + "2" from passing as a child
    // of the root.
    if (dir != root && !kw::hasPrefix(dir, root + "/")) {
        if (error) *error = dir + " is not inside " + root;
        return false;
    }
    Dir at(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (at.fd < 0) {
        if (error) *error = temp + ": " + std::strerror(errno);
        return false;
    }
    // Step by step from the private directory: each step is made or found, and opened
    // without following a link, so that nothing put in the way leads elsewhere.
    std::string done = temp;
    // The substr relies on `dir` starting with `temp`, which the prefix check above ensures
    // because the root itself begins with it.
    for (const std::string& c : kw::pathComponentsWithSeparator(dir.substr(temp.size()), '/')) {
        if (c == "/") continue;
        done += "/" + c;
        // EEXIST does not say what kind of entry is there; the openat below accepts only a real
        // directory.
        if (::mkdirat(at.fd, c.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error) *error = done + ": " + std::strerror(errno);
            return false;
        }
        int next = ::openat(at.fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (error) *error = done + (errno == ELOOP || errno == ENOTDIR ? std::string(" is not a directory") : ": " + std::string(std::strerror(errno)));
            return false;
        }
        ::close(at.fd);
        // `at` now owns the new descriptor, so only one level stays open and an early return
        // closes it.
        at.fd = next;
    }
    if (!kw::isInsideDirectory(dir, root)) {
        if (error) *error = dir + " is not inside " + root;
        return false;
    }
    return true;
}

bool removeDirectoryContents(const std::string& dir, std::string* error) {
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        // Reasons are appended here, one per line, so a caller's string can gather several
        // failures.
        if (error) *error += dir + ": " + std::strerror(errno) + "\n";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (error) *error += dir + " is not a directory\n";
        return false;
    }
    std::string why;
    auto names = kw::directoryEntries(dir, &why);
    if (!names) {
        if (error) *error += why + "\n";
        return false;
    }
    bool ok = true;
    // One entry that cannot be removed does not stop the others; it only turns the result to
    // false.
    for (const std::string& name : *names) {
        std::string why;
        if (!kw::removeRecursively(dir + "/" + name, &why)) {
            if (error) *error += why + "\n";
            ok = false;
        }
    }
    return ok;
}

}  // namespace kwdocs
