// SOCKS version 4 and 4A requests (CONNECT and BIND) and their replies.
#pragma once

#include "remote/NetIO.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kw::socks {

enum Command : uint8_t { Connect = 1, Bind = 2 };

// The largest request we send; proxies refuse longer user ids and names anyway.
constexpr size_t kMaxRequestLength = 1024;
// The address of a 4A request: 0.0.0.x with x non-zero tells the proxy that a name follows.
constexpr uint32_t kHostNameMarker = 0x00000001;  // host byte order: 0.0.0.1
constexpr int kGranted = 90;
// What exchange() answers for eight bytes that are no SOCKS 4 reply: a version other than
// 0 (a proxy of another protocol, or no proxy at all), or the code 0.
constexpr int kNotAReply = 256;

// One request: version 4, the command, the port and address (host byte order), the user
// id and, for 4A, the host name the proxy must resolve (the address is then 0.0.0.1).
// Nothing when a text holds a NUL byte or the request would be longer than the limit.
std::optional<std::string> buildRequest(Command command, uint16_t port, uint32_t address, std::string_view userId,
                                        std::optional<std::string_view> hostName = std::nullopt);

struct Reply {
    uint8_t version = 0;
    uint8_t code = 0;       // 90 granted; 91 to 93 refused
    uint16_t port = 0;      // host byte order
    uint32_t address = 0;   // host byte order
};

// Sends `request` on a connected socket and reads the 8-byte reply. Answers the reply's
// code, kNotAReply for bytes that are not a SOCKS 4 reply, or 0 when fewer than 8 bytes
// came back in time.
int exchange(int fd, const std::string& request, int timeoutMs, const net::CancelTest& cancelled, Reply* reply = nullptr);

// Reads one more reply (the second reply of a BIND request); 0 when none came in time.
int readReply(int fd, int timeoutMs, const net::CancelTest& cancelled, Reply* reply = nullptr);

// The line that explains a refusal code (0: no reply); empty for codes without a text.
std::string errorMessage(int code, const std::string& host, const std::string& proxy);

}  // namespace kw::socks
