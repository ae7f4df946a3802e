/*
 * Turns IPv4 and IPv6 socket addresses into records that can be compared as networks, and back
 * into socket addresses for connecting. Records come from the two factories, which set the byte
 * form and the prefix length; IPv4 records also get a 32-bit address and mask. The membership
 * tests use that pair for IPv4 and a comparison of leading bits for IPv6. readLocalNetworks builds
 * records from the interface addresses that have a mask, so a host can be tested against this
 * machine's networks.
 */
#include "remote/KWNetworkAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace {

int prefixOfMask(const uint8_t* mask, size_t bytes) {
    int bits = 0;
    for (size_t i = 0; i < bytes; ++i) {
        for (int b = 7; b >= 0; --b) {
            if (!(mask[i] & (1 << b))) return bits;
            ++bits;
        }
    }
    return bits;
}

bool samePrefix(const uint8_t* a, const uint8_t* b, int prefixLength) {
    int full = prefixLength / 8;
    if (std::memcmp(a, b, static_cast<size_t>(full)) != 0) return false;
    int rest = prefixLength % 8;
    // Whole bytes were enough. For a prefix of 128, full is 16 and a[full] would lie past the
    // address.
    if (rest == 0) return true;
    // A prefix of 20 leaves rest 4, so the mask is 0xF0 and just the upper half of the third byte
    // is compared.
    uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (a[full] & mask) == (b[full] & mask);
}

}  // namespace

KWNetworkAddress KWNetworkAddress::newWithNetMask(uint32_t netMask, uint32_t netAddress, std::string ip) {
    KWNetworkAddress a;
    a.netMask_ = netMask;
    a.netAddress_ = netAddress;
    a.ipAddress_ = std::move(ip);
    a.family_ = AF_INET;
    std::memcpy(a.bytes_, &netAddress, 4);
    a.prefixLength_ = prefixOfMask(reinterpret_cast<const uint8_t*>(&netMask), 4);
    return a;
}

std::optional<KWNetworkAddress> KWNetworkAddress::fromSocketAddress(const sockaddr* address, socklen_t length,
                                                                    int prefixLength) {
    if (!address) return std::nullopt;
    KWNetworkAddress a;
    char text[INET6_ADDRSTRLEN] = {};
    // The length is checked before the cast, so a truncated address is refused rather than read
    // past its end.
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        a.family_ = AF_INET;
        a.netAddress_ = in->sin_addr.s_addr;
        std::memcpy(a.bytes_, &in->sin_addr, 4);
        a.prefixLength_ = prefixLength < 0 || prefixLength > 32 ? 32 : prefixLength;
        // Shifting a 32-bit value by 32 is undefined, hence the separate case for prefix 0; 24
        // gives 0xFFFFFF00 before the change to network order.
        uint32_t hostMask = a.prefixLength_ == 0 ? 0 : 0xFFFFFFFFu << (32 - a.prefixLength_);
        a.netMask_ = htonl(hostMask);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        a.family_ = AF_INET6;
        std::memcpy(a.bytes_, &in6->sin6_addr, 16);
        a.prefixLength_ = prefixLength < 0 || prefixLength > 128 ? 128 : prefixLength;
        a.scopeId_ = in6->sin6_scope_id;
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    } else {
        return std::nullopt;
    }
    a.ipAddress_ = text;
    return a;
}

sockaddr_storage KWNetworkAddress::socketAddress(uint16_t port, socklen_t* length) const {
    sockaddr_storage s{};
    if (family_ == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        std::memcpy(&in6->sin6_addr, bytes_, 16);
        in6->sin6_scope_id = scopeId_;  // without it a link-local address is reached nowhere
        if (length) *length = sizeof(sockaddr_in6);
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&s);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        // Already in network byte order, unlike the port.
        in->sin_addr.s_addr = netAddress_;
        if (length) *length = sizeof(sockaddr_in);
    }
    return s;
}

bool KWNetworkAddress::isSameNetworkAddress(uint32_t address) const {
    if (family_ != AF_INET) return false;
    return (address & netMask_) == (netAddress_ & netMask_);
}

bool KWNetworkAddress::isSameNetworkIP(const std::string& ip) const {
    in_addr v4{};
    // An IPv4 text asked of an IPv6 record ends in false, as isSameNetworkAddress refuses other
    // families.
    if (::inet_pton(AF_INET, ip.c_str(), &v4) == 1) return isSameNetworkAddress(v4.s_addr);
    in6_addr v6{};
    if (family_ == AF_INET6 && ::inet_pton(AF_INET6, ip.c_str(), &v6) == 1)
        return samePrefix(bytes_, reinterpret_cast<const uint8_t*>(&v6), prefixLength_);
    return false;
}

// This record's mask decides, so the test is one-way: a /24 network contains its hosts, but a host
// record with a full mask does not contain the network.
bool KWNetworkAddress::containsAddress(const KWNetworkAddress& other) const {
    if (other.family_ != family_) return false;
    if (family_ == AF_INET) return isSameNetworkAddress(other.netAddress_);
    return samePrefix(bytes_, other.bytes_, prefixLength_);
}

std::optional<std::string> KWNetworkAddress::fullIpAddress() const {
    if (ipAddress_.empty()) return std::nullopt;
    int dots = 0;
    for (char c : ipAddress_)
        if (c == '.') ++dots;
    switch (dots) {
    case 0: return ipAddress_ + ".0.0.0";
    case 1: return ipAddress_ + ".0.0";
    case 2: return ipAddress_ + ".0";
    default: return ipAddress_;
    }
}

std::vector<KWNetworkAddress> KWNetworkAddress::readLocalNetworks(bool* ok) {
    std::vector<KWNetworkAddress> networks;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        if (ok) *ok = false;
        return networks;
    }
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_netmask) continue;
        int family = i->ifa_addr->sa_family;
        if (family == AF_INET) {
            const auto* mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
            int prefix = prefixOfMask(reinterpret_cast<const uint8_t*>(&mask->sin_addr), 4);
            // getifaddrs gives no length, so the size that goes with the family is passed.
            if (auto a = fromSocketAddress(i->ifa_addr, sizeof(sockaddr_in), prefix)) networks.push_back(*a);
        } else if (family == AF_INET6) {
            const auto* mask = reinterpret_cast<const sockaddr_in6*>(i->ifa_netmask);
            int prefix = prefixOfMask(reinterpret_cast<const uint8_t*>(&mask->sin6_addr), 16);
            if (auto a = fromSocketAddress(i->ifa_addr, sizeof(sockaddr_in6), prefix)) networks.push_back(*a);
        }
    }
    ::freeifaddrs(list);
    if (ok) *ok = !networks.empty();
    return networks;
}
