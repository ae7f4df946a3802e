/*
 * Prepares text for a shell command line: one function turns backslashes into slashes, the other
 * quotes.
 */
#include "util/ShellQuoting.h"

namespace kw {

std::string unixString(std::string_view text) {
    std::string out(text);
    if (out.empty() || out.front() == '/') return out;
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string bourneString(std::string_view text) {
    std::string out;
    // Four covers both quotes and a possible "./"; embedded quotes grow it further.
    out.reserve(text.size() + 4);
    out += '\'';
    if (!text.empty() && text.front() == '-') out += "./";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

}  // namespace kw
