// Paths on remote hosts, joined and split with an explicit separator character.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

std::string stringByAppendingPathComponent(std::string_view path, std::string_view component, char sep);
// The parent; nothing for the empty path and for the root itself.
std::optional<std::string> stringByDeletingLastPathComponent(std::string_view path, char sep);
std::string lastPathComponent(std::string_view path, char sep);
// "/a//b/" gives "/", "a", "b".
std::vector<std::string> pathComponentsWithSeparator(std::string_view path, char sep);
// Whether `path` is `directory` or lies below it, compared component by component: "/home/u2"
// is not inside "/home/u", and a path with a "." or ".." component is inside nothing.
bool pathIsInside(std::string_view path, std::string_view directory, char sep);

// A name that can be joined into a path as one component: not empty, not "." or "..",
// no separator and no NUL.
bool isPlainName(std::string_view name, char sep = '/');

// The text after the last "." of a name, empty when there is none.
std::string pathExtension(std::string_view name);

// Creates every missing directory along a local path; the root is never created.
bool createRecursiveDirPath(const std::string& path);

}  // namespace kw
