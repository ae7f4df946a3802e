// Making text safe as one word of a Bourne shell command line.
#pragma once

#include <string>
#include <string_view>

namespace kw {

// A relative path written with backslashes becomes one with slashes; paths beginning with
// "/" and the empty string stay as they are. For local, user-typed paths only: remote names
// may hold backslashes and are never rewritten.
std::string unixString(std::string_view text);

// The text as exactly one shell word: single-quoted, with "'" written as '\''. Nothing in it
// stays live (no "~", "#", "=", "$", newline or glob), and a relative name beginning with "-"
// gets "./" in front so that no command reads it as an option.
std::string bourneString(std::string_view text);

}  // namespace kw
