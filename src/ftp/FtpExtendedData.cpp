/*
 * Reads the port out of an EPSV reply and writes the argument of EPRT. Both are conversions of
 * text that send nothing and keep no state.
 */
#include "ftp/FtpExtendedData.h"

#include <arpa/inet.h>

namespace kw::ftp {

namespace {
constexpr int kEprtIPv4 = 1, kEprtIPv6 = 2;
constexpr char kDelimiterLow = 33, kDelimiterHigh = 126;
}  // namespace

std::optional<uint16_t> parseEpsvReply(std::string_view line) {
    size_t open = line.find('(');
    if (open == std::string_view::npos || open + 1 >= line.size()) return std::nullopt;
    std::string_view rest = line.substr(open + 1);
    const char d = rest[0];
    // A digit cannot delimit, since it could not be told from the port's own digits.
    if (d < kDelimiterLow || d > kDelimiterHigh || (d >= '0' && d <= '9')) return std::nullopt;
    if (rest.size() < 3 || rest[1] != d || rest[2] != d) return std::nullopt;
    rest.remove_prefix(3);
    uint32_t port = 0;
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        port = port * 10 + static_cast<uint32_t>(rest[digits] - '0');
        // Tested after each digit, so `port` never passes 655359 and cannot overflow, however many
        // digits come.
        if (port > 65535) return std::nullopt;
        ++digits;
    }
    // The size test comes before the two reads, which need both the fourth delimiter and the
    // closing parenthesis to be there.
    if (digits == 0 || port == 0 || digits + 1 >= rest.size() || rest[digits] != d || rest[digits + 1] != ')') return std::nullopt;
    return static_cast<uint16_t>(port);
}

std::string eprtArgument(const HostPort& where) {
    char text[INET6_ADDRSTRLEN] = {};
    int protocol = kEprtIPv4;
    if (where.family == AF_INET6) {
        protocol = kEprtIPv6;
        ::inet_ntop(AF_INET6, where.address6, text, sizeof text);
    } else {
        // inet_ntop reads network byte order, while HostPort keeps the address in host order.
        in_addr a{htonl(where.address)};
        ::inet_ntop(AF_INET, &a, text, sizeof text);
    }
    return "|" + std::to_string(protocol) + "|" + text + "|" + std::to_string(where.port) + "|";
}

}  // namespace kw::ftp
