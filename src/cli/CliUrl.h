// The locations kelpwire-cli takes: file:///path, unix://user@host[:port]/path,
// ssh://user@host[:port]/path, ftp://user@host[:port]/path and ftps:// (FTP over TLS from the
// first byte, port 990). IPv6 hosts are written in brackets: ftp://user@[::1]:2121/path.
#pragma once

#include <optional>
#include <string>

namespace kwcli {

struct CliUrl {
    std::string scheme;  // "file", "unix", "ssh", "ftp", "ftps"
    std::string user;
    std::string host;
    int port = 0;
    // Absolute on the host, or relative to the login directory: text as typed, a %XX byte above
    // 127 kept escaped until the connection writes the path in its encoding (CliSession::hostPath).
    std::string path;
    bool homeRelative = false;  // the path began with "/~"
    std::string text;           // as given

    bool isLocal() const { return scheme == "file"; }
    bool implicitTls() const { return scheme == "ftps"; }
    // The protocol name the documents use: "UNIX", "SSH", "FTP".
    std::string protocol() const;
    // "host" or "host:port", as a connection document names it.
    std::string hostWithPort() const;
};

// Percent escapes (%20, %E9) in the path are decoded; nothing with `error` set for bad input.
std::optional<CliUrl> parseUrl(const std::string& text, std::string* error);

}  // namespace kwcli
