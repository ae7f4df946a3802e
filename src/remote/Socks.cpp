/*
 * Builds SOCKS 4 and 4A requests as byte strings, sends them and turns the eight-byte answer into
 * a code. buildRequest touches no socket, so its result can be prepared early and sent later by
 * exchange, which leaves the answer to readReply. For a BIND, readReply is called again on the
 * same socket for the second answer. errorMessage words the failure codes.
 */
#include "remote/Socks.h"

namespace kw::socks {

std::optional<std::string> buildRequest(Command command, uint16_t port, uint32_t address, std::string_view userId,
                                        std::optional<std::string_view> hostName) {
    // Both texts end at a NUL on the wire, so one inside would cut the field short and shift what
    // follows.
    if (userId.find('\0') != std::string_view::npos) return std::nullopt;
    if (hostName && (hostName->empty() || hostName->find('\0') != std::string_view::npos)) return std::nullopt;
    // Eight fixed bytes, then each text with its NUL: user id "joe" alone makes 12, with host
    // "example.org" 8 + 4 + 12 = 24.
    const size_t length = 8 + userId.size() + 1 + (hostName ? hostName->size() + 1 : 0);
    if (length > kMaxRequestLength) return std::nullopt;
    if (hostName) address = kHostNameMarker;
    std::string r;
    r.reserve(length);
    r += '\x04';
    r += static_cast<char>(command);
    // High byte first: port 8080 (0x1F90) goes out as 1F 90.
    r += static_cast<char>(port >> 8);
    r += static_cast<char>(port & 0xFF);
    r += static_cast<char>(address >> 24);
    r += static_cast<char>((address >> 16) & 0xFF);
    r += static_cast<char>((address >> 8) & 0xFF);
    r += static_cast<char>(address & 0xFF);
    r.append(userId);
    r += '\0';
    if (hostName) {
        r.append(*hostName);
        r += '\0';
    }
    return r;
}

int readReply(int fd, int timeoutMs, const net::CancelTest& cancelled, Reply* reply) {
    unsigned char b[8];
    if (net::readExactly(fd, reinterpret_cast<char*>(b), 8, timeoutMs, cancelled) != 8) return 0;
    Reply r;
    r.version = b[0];
    r.code = b[1];
    r.port = static_cast<uint16_t>(b[2] << 8 | b[3]);
    // Widened before shifting: a first byte of 128 or more would not fit a signed int.
    r.address = static_cast<uint32_t>(b[4]) << 24 | static_cast<uint32_t>(b[5]) << 16 |
                static_cast<uint32_t>(b[6]) << 8 | b[7];
    if (reply) *reply = r;
    // Only a version 0 reply speaks for the proxy: anything else that happens to carry 90
    // in its second byte must not pass for a granted connection.
    return r.version != 0 || r.code == 0 ? kNotAReply : r.code;
}

int exchange(int fd, const std::string& request, int timeoutMs, const net::CancelTest& cancelled, Reply* reply) {
    if (!net::writeAll(fd, request)) return 0;
    return readReply(fd, timeoutMs, cancelled, reply);
}

std::string errorMessage(int code, const std::string& host, const std::string& proxy) {
    switch (code) {
    case 0: return "SOCKS ERROR: Server failed to respond";
    case 91: return "SOCKS ERROR: request to connect to " + host + " rejected by SOCKS server " + proxy;
    case 92:
        return "SOCKS ERROR: request rejected because SOCKS server " + proxy + " cannot connect to identd on the client";
    case 93: return "SOCKS ERROR: request rejected because the client program and identd report different user-ids";
    case kNotAReply: return "SOCKS ERROR: SOCKS server " + proxy + " did not answer with a SOCKS 4 reply";
    default: return {};
    }
}

}  // namespace kw::socks
