// Data connections: the PASV and PORT texts, and the routes by which a data connection
// reaches the server: directly (passive: to the control connection's peer, whatever address
// a PASV reply names; active: accepted only from that peer) or through a SOCKS 4 proxy
// (CONNECT for passive, BIND for active). Every wait has a time limit.
#pragma once

#include "ftp/FtpStream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>

namespace kw::ftp {

struct HostPort {
    uint32_t address = 0;  // host byte order
    uint16_t port = 0;
    int family = AF_INET;         // AF_INET6: the address is `address6`, and only EPRT can name it
    uint8_t address6[16] = {};
};

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": nothing when the six numbers are missing
// or one is not a byte (above 255 or negative).
std::optional<HostPort> parsePasvReply(std::string_view line);
// "h1,h2,h3,h4,p1,p2" for PORT.
std::string portArgument(const HostPort& where);

// Seconds an active data connection (or a SOCKS proxy's second BIND reply) may take to come.
void setAcceptTimeout(int seconds);
int acceptTimeout();

class DataRoute {
public:
    virtual ~DataRoute() = default;
    // Passive: a connection to `port` of the server; nothing, with the reason, on failure.
    virtual std::unique_ptr<Stream> connect(uint16_t port, std::string& error) = 0;
    // Active: a place for the server to connect to, to be named in PORT.
    virtual std::optional<HostPort> listen(std::string& error) = 0;
    // Active, after the transfer command was accepted: the server's connection.
    virtual std::unique_ptr<Stream> accept(std::string& error) = 0;
};

// Straight to the server the control connection reaches.
class DirectRoute : public DataRoute {
public:
    DirectRoute(const sockaddr_storage& controlLocal, socklen_t localLength, const sockaddr_storage& controlPeer,
                socklen_t peerLength, int timeoutSeconds, net::CancelTest cancelled);
    ~DirectRoute() override;
    std::unique_ptr<Stream> connect(uint16_t port, std::string& error) override;
    std::optional<HostPort> listen(std::string& error) override;
    std::unique_ptr<Stream> accept(std::string& error) override;

private:
    sockaddr_storage local_, peer_;
    socklen_t localLength_, peerLength_;
    int timeoutSeconds_;
    net::CancelTest cancelled_;
    int listening_ = -1;
};

// Through a SOCKS 4 proxy. `open` connects to the proxy and makes the request (CONNECT or
// BIND) for the given port of the server, answering the socket with the granted reply's
// address and port, or -1 with the reason.
struct ProxyGrant {
    int fd = -1;
    HostPort bound;  // the proxy's reply: where a BIND listens
    std::string error;
};
class SocksRoute : public DataRoute {
public:
    using Opener = std::function<ProxyGrant(bool bind, uint16_t port)>;
    // `proxyAddress`: the proxy's IPv4 address, for a BIND reply that names 0.0.0.0.
    // `serverAddress`: the server's IPv4 address when known (0: the proxy resolved a name).
    SocksRoute(Opener open, uint32_t proxyAddress, uint32_t serverAddress, int timeoutSeconds, net::CancelTest cancelled);
    ~SocksRoute() override;
    std::unique_ptr<Stream> connect(uint16_t port, std::string& error) override;
    std::optional<HostPort> listen(std::string& error) override;
    std::unique_ptr<Stream> accept(std::string& error) override;

private:
    Opener open_;
    uint32_t proxyAddress_, serverAddress_;
    int timeoutSeconds_;
    net::CancelTest cancelled_;
    int bound_ = -1;
};

}  // namespace kw::ftp
