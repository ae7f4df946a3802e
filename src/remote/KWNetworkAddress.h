// One address of a remote host, or one network of this machine (an address and its mask).
// IPv4 keeps the 32-bit fields the address tests use; IPv6 addresses carry their socket
// address and a prefix length so that the same tests work for both families.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

class KWNetworkAddress {
public:
    // An IPv4 network or address: mask and address in network byte order.
    static KWNetworkAddress newWithNetMask(uint32_t netMask, uint32_t netAddress, std::string ip);
    // The address of a socket address (IPv4 or IPv6); nothing for other families. The
    // mask covers the whole address unless `prefixLength` says otherwise.
    static std::optional<KWNetworkAddress> fromSocketAddress(const sockaddr* address, socklen_t length,
                                                             int prefixLength = -1);

    uint32_t netMask() const { return netMask_; }
    uint32_t netAddress() const { return netAddress_; }
    const std::string& ipAddress() const { return ipAddress_; }
    int hasBeenTried() const { return hasBeenTried_; }
    void setHasBeenTried(int t) { hasBeenTried_ = t; }
    int isLocal() const { return isLocal_; }
    void setIsLocal(int l) { isLocal_ = l; }
    int needProxy() const { return needProxy_; }
    void setNeedProxy(int p) { needProxy_ = p; }

    int family() const { return family_; }
    bool isIPv6() const { return family_ == AF_INET6; }
    // The interface a link-local IPv6 address is on (0: none); not part of ipAddress().
    uint32_t scopeId() const { return scopeId_; }
    // The socket address with `port` (host byte order) filled in.
    sockaddr_storage socketAddress(uint16_t port, socklen_t* length) const;

    // (address AND mask) equals (netAddress AND mask); IPv4 only.
    bool isSameNetworkAddress(uint32_t address) const;
    // The same test on a dotted (or IPv6) address text.
    bool isSameNetworkIP(const std::string& ip) const;
    // The same test on another record's address, for either family.
    bool containsAddress(const KWNetworkAddress& other) const;
    // True when the address text is exactly "127" (a network written by its first part).
    bool isLoopBack() const { return ipAddress_ == "127"; }
    // The address text padded to four parts ("10" gives "10.0.0.0"); nothing when empty.
    std::optional<std::string> fullIpAddress() const;

    // The machine's networks, read once from its interfaces (IPv4 and IPv6).
    static std::vector<KWNetworkAddress> readLocalNetworks(bool* ok);

private:
    uint32_t netMask_ = 0;
    uint32_t netAddress_ = 0;
    std::string ipAddress_;
    int hasBeenTried_ = 0;
    int isLocal_ = 0;
    int needProxy_ = 0;
    int family_ = AF_INET;
    uint8_t bytes_[16] = {};  // the address, IPv6 in full, IPv4 in the first four bytes
    int prefixLength_ = 32;
    uint32_t scopeId_ = 0;
};
