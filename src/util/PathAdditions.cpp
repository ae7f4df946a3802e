/*
 * Joins, splits and compares path text without touching the disk; only the last function does,
 * making directories on the local machine. Splitting drops empty pieces and keeps a leading
 * separator as a component of its own, so an absolute and a relative path never give equal lists.
 * The inside test and the directory maker both work from that list instead of the raw characters.
 */
#include "util/PathAdditions.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace kw {

std::string stringByAppendingPathComponent(std::string_view path, std::string_view component, char sep) {
    if (path.empty()) return {};
    if (component.empty()) return std::string(path);
    std::string out(path);
    // The check for an empty path above makes back() valid here. Appending "a" to "/" gives "/a",
    // not "//a".
    if (out.back() != sep) out += sep;
    out += component;
    return out;
}

std::optional<std::string> stringByDeletingLastPathComponent(std::string_view path, char sep) {
    if (path.empty() || (path.size() == 1 && path[0] == sep)) return std::nullopt;
    size_t last = path.rfind(sep);
    // For "/a" the separator is at index 0 and the substring before it would be empty, so the root
    // is returned instead.
    if (last == std::string_view::npos || last == 0) return std::string(1, sep);
    return std::string(path.substr(0, last));
}

std::string lastPathComponent(std::string_view path, char sep) {
    if (path.empty()) return {};
    if (path.size() == 1 && path[0] == sep) return std::string(path);
    while (path.size() > 1 && path.back() == sep) path.remove_suffix(1);
    size_t last = path.rfind(sep);
    return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

std::vector<std::string> pathComponentsWithSeparator(std::string_view path, char sep) {
    std::vector<std::string> parts;
    size_t i = 0;
    if (!path.empty() && path[0] == sep) {
        parts.emplace_back(1, sep);
        i = 1;
    }
    while (i < path.size()) {
        size_t next = path.find(sep, i);
        if (next == std::string_view::npos) next = path.size();
        if (next > i) parts.emplace_back(path.substr(i, next - i));
        // In "/a//b/" the search after "a" starts on the second slash, finds an empty piece and
        // steps over it; the final slash ends the loop without adding a part.
        i = next + 1;
    }
    return parts;
}

bool pathIsInside(std::string_view path, std::string_view directory, char sep) {
    std::vector<std::string> inner = pathComponentsWithSeparator(path, sep);
    std::vector<std::string> outer = pathComponentsWithSeparator(directory, sep);
    if (inner.empty() || outer.empty() || inner.size() < outer.size()) return false;
    // The comparison is purely textual: "/a/b/../../c" starts with the components of "/a/b" but
    // leads elsewhere, so such paths are refused before comparing.
    for (const std::string& part : inner)
        if (part == "." || part == "..") return false;
    // The size check above keeps this from reading past the end of inner.
    return std::equal(outer.begin(), outer.end(), inner.begin());
}

bool isPlainName(std::string_view name, char sep) {
    return !name.empty() && name != "." && name != ".." && name.find(sep) == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string pathExtension(std::string_view name) {
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

bool createRecursiveDirPath(const std::string& path) {
    auto parts = pathComponentsWithSeparator(path, '/');
    if (parts.empty()) return false;
    std::string current = parts[0];  // the root (or drive) itself is never created
    for (size_t i = 1; i < parts.size(); ++i) {
        current = stringByAppendingPathComponent(current, parts[i], '/');
        struct stat st;
        // stat follows symbolic links, so a link to a directory counts as an existing directory.
        if (::stat(current.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
        } else if (::mkdir(current.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
    }
    // The loop accepts EEXIST, which covers another process making the entry between stat and
    // mkdir, but that entry need not be a directory. This last check settles it.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace kw
