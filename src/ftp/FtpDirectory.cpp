/*
 * Learns from the quoted path of a PWD reply where the server stands, and moves it with CWD.
 * findHomeDirectory judges by the first path whether the server uses UNIX paths and hands that on
 * as needsStepping; changeDirectory takes such a choice, and the separator, from its caller. Both
 * send their commands in turn over the one control connection and decide the next from the last
 * reply, so the order of calls matters.
 */
#include "ftp/FtpDirectory.h"

#include <vector>

namespace kw::ftp {

namespace {
// Empty parts are left out: with '/', "/a//b/" gives "a" and "b", and the root alone gives
// nothing.
std::vector<std::string> components(const std::string& path, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = path.find(separator, start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) parts.push_back(std::move(part));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// Folds only A to Z; other bytes must match exactly, whatever the locale.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}
}  // namespace

std::optional<std::string> parsePwdReply(std::string_view line) {
    size_t first = line.find('"');
    size_t last = line.rfind('"');
    // With a single quote in the line both searches meet at the same position, so there is no
    // quoted path.
    if (first == std::string_view::npos || last == first) return std::nullopt;
    std::string path;
    std::string_view quoted = line.substr(first + 1, last - first - 1);
    // The first quote of a pair is kept and its twin skipped: a""b becomes a"b.
    for (size_t i = 0; i < quoted.size(); ++i) {
        path += quoted[i];
        if (quoted[i] == '"' && i + 1 < quoted.size() && quoted[i + 1] == '"') ++i;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (size_t device = path.find(":["); device != std::string::npos) path.erase(device);
    return path;
}

std::optional<HomeDirectory> findHomeDirectory(Control& control, const std::atomic<int>* status) {
    Reply r = control.command("PWD", status);
    if (!r.completed()) return std::nullopt;
    auto path = parsePwdReply(r.line);
    if (!path) return std::nullopt;
    if (!path->empty() && (*path)[0] == '/') return HomeDirectory{*path, false};
    HomeDirectory home{*path, true};
    Reply cd = control.command("CWD " + *path, status);
    // Some servers want the path from the root, so a refused CWD is tried once more with a leading
    // slash.
    if (!cd.completed()) cd = control.command("CWD /" + *path, status);
    // Neither CWD worked, so the path of the first PWD stands, still marked for stepping.
    if (!cd.completed()) return home;
    r = control.command("PWD", status);
    if (auto again = r.completed() ? parsePwdReply(r.line) : std::nullopt) home.path = *again;
    return home;
}

Reply changeDirectory(Control& control, const std::string& path, bool stepping, char separator,
                      const std::atomic<int>* status) {
    const std::string root(1, separator);
    if (!stepping || path == root) return control.command("CWD " + path, status);
    // This reply is not looked at: the PWD after it tells where the server stands. If that fails
    // too, `current` stays empty and every component is sent.
    control.command("CWD " + root, status);
    Reply pwd = control.command("PWD", status);
    std::vector<std::string> current;
    if (auto where = pwd.completed() ? parsePwdReply(pwd.line) : std::nullopt) current = components(*where, separator);
    std::vector<std::string> target = components(path, separator);
    bool diverged = false;
    // The answer when no component had to be sent: a completed reply made here.
    Reply last{2, 250, {}, false};
    for (size_t i = 0; i < target.size(); ++i) {
        // If the root CWD leaves the server in "/SYS" and the target is "/sys/pub/x", "sys" is
        // passed over, then "pub" and "x" are sent.
        if (!diverged && i < current.size() && equalIgnoringCase(target[i], current[i])) continue;
        diverged = true;
        last = control.command("CWD " + target[i], status);
        if (!last.completed()) return last;
    }
    return last;
}

}  // namespace kw::ftp
