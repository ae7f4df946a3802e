#include "cli/CliUrl.h"

#include "util/StringAdditions.h"

namespace kwcli {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// With `escapeHigh`, a byte above 127 is kept escaped (U+DC00 plus the byte), so that the
// connection writes it as that byte while the text around it is converted to its encoding.
std::string percentDecode(const std::string& s, bool escapeHigh) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
            const int byte = hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]);
            if (escapeHigh && byte >= 0x80)
                kw::appendEscapedByte(out, static_cast<unsigned char>(byte));
            else
                out += static_cast<char>(byte);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::string CliUrl::protocol() const {
    if (scheme == "unix") return "UNIX";
    if (scheme == "ssh") return "SSH";
    if (scheme == "ftp" || scheme == "ftps") return "FTP";
    return "Local File Viewer";
}

std::string CliUrl::hostWithPort() const {
    if (!port) return host;
    // An IPv6 address keeps its brackets, so that the port is not read as part of it.
    return (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" + std::to_string(port);
}

std::optional<CliUrl> parseUrl(const std::string& text, std::string* error) {
    auto bad = [&](const std::string& why) -> std::optional<CliUrl> {
        if (error) *error = "\"" + text + "\": " + why;
        return std::nullopt;
    };
    size_t sep = text.find("://");
    if (sep == std::string::npos) return bad("not a URL (file:///path, unix://, ssh://, ftp:// or ftps://user@host/path)");
    CliUrl url;
    url.text = text;
    url.scheme = kw::lowercaseString(text.substr(0, sep));
    if (url.scheme != "file" && url.scheme != "unix" && url.scheme != "ssh" && url.scheme != "ftp" && url.scheme != "ftps")
        return bad("unknown scheme " + url.scheme);
    std::string rest = text.substr(sep + 3);
    size_t slash = rest.find('/');
    std::string authority = slash == std::string::npos ? rest : rest.substr(0, slash);
    std::string path = slash == std::string::npos ? std::string("/") : rest.substr(slash);
    if (url.isLocal()) {
        if (!authority.empty() && authority != "localhost") return bad("a file URL names no host");
    } else {
        size_t at = authority.rfind('@');
        if (at != std::string::npos) {
            url.user = percentDecode(authority.substr(0, at), false);
            // Login requests end their fields with NUL bytes.
            if (url.user.find('\0') != std::string::npos) return bad("a user name cannot hold a NUL byte");
            authority = authority.substr(at + 1);
        }
        size_t colon = authority.rfind(':');
        size_t bracket = authority.rfind(']');  // an IPv6 address is written [::1]
        if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
            std::string port = authority.substr(colon + 1);
            authority = authority.substr(0, colon);
            if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
                return bad("bad port");
            url.port = std::stoi(port);
            if (url.port < 1 || url.port > 65535) return bad("port out of range");
        }
        if (authority.size() > 2 && authority.front() == '[' && authority.back() == ']')
            authority = authority.substr(1, authority.size() - 2);
        url.host = authority;
        if (url.host.empty()) return bad("no host");
    }
    path = percentDecode(path, true);
    if (path.find('\0') != std::string::npos) return bad("a path cannot hold a NUL byte");
    if (kw::hasPrefix(path, "/~")) {
        url.homeRelative = true;
        path = path.size() > 2 && path[2] == '/' ? path.substr(3) : path.substr(2);
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    url.path = path;
    return url;
}

}  // namespace kwcli
