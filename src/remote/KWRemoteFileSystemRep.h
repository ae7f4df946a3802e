// The document of every remote protocol: where the host is (its addresses, direct or
// through a SOCKS 4/4A proxy), how a TCP connection to it is opened, and the pool of open
// connection handles that operations borrow and give back.
#pragma once

#include "model/KWFileSystemRep.h"
#include "remote/KWNetworkAddress.h"
#include "remote/Socks.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class KWRemoteFileSystemRep : public KWFileSystemRep {
public:
    KWRemoteFileSystemRep();
    ~KWRemoteFileSystemRep() override;

    // ---- Settings
    int maxConnections() const override { return maxConnections_; }
    int maxPersistentConnections() const { return maxPersistentConnections_; }
    int persistentConnTimeout() const { return persistentConnTimeout_; }
    // The limits as the preferences give them (already in range); the pool follows them from
    // its next hand-out.
    void setConnectionLimits(int maxConnections, int maxPersistentConnections);
    void setPersistentConnTimeout(int minutes) { persistentConnTimeout_ = minutes; }
    uint16_t customPort() const { return customPort_; }
    // The protocol's own port; every protocol answers its own.
    virtual uint16_t protocolPort() const = 0;
    uint16_t destinationPort() const { return customPort_ ? customPort_ : protocolPort(); }
    bool usesSocks() const { return usesSocks_; }
    bool needHostNameResolution() const { return needHostNameResolution_; }
    int isPassive() const { return isPassive_; }
    void setIsPassive(int p) { isPassive_ = p; }
    const std::vector<KWNetworkAddress>& networkAddresses() const { return networkAddresses_; }
    // The prepared SOCKS requests for the first address (4A: for the host name).
    const std::string& socksLoginBuffer() const { return socksLoginBuffer_; }
    const std::string& socksBindBuffer() const { return socksBindBuffer_; }
    size_t socksBufferLength() const { return socksLoginBuffer_.size(); }
    // "host:port" of the proxy, for messages.
    std::string proxyDescription() const;

    // How a connection names its host in its document's file name and its saved password:
    // the host, with ":port" ("[v6]:port") when the port is not the protocol's own. A port in
    // `hostText` ("bank:2222") wins over `port`; text with a port that is not one stays as it is.
    static std::string connectionName(const std::string& hostText, uint16_t port, uint16_t protocolPort);
    std::string connectionHostName() const override {
        return connectionName(remoteHostName_, customPort_, protocolPort());
    }

    // Reads the connection's keys ("host:port" in RemoteHostName, KWCustomPort, the limits),
    // then prepares the addresses; answers an error text, empty when fine.
    std::string setUserDict(const kw::PLDict& dict) override;
    std::optional<kw::PLDict> stateDict() const override;

    // ---- Addresses
    virtual std::string setAddressInfo();
    // Fills networkAddresses (best first) for name-resolution mode 0, 1 or 2.
    void getRemoteAddresses(int mode, std::string& error);
    // Exactly four numbers separated by dots, none above 255.
    static bool isIPAddress(std::string_view host);
    // Non-empty, digits and dots up to the end or up to a space.
    static bool isIPMask(std::string_view text);
    bool needProxyForAddress(const std::string& address, bool isIP) const;
    static bool isLocalAddress(const KWNetworkAddress& address);
    static bool isLocalAddressText(const std::string& ip);
    // The first address not tried yet, or none.
    KWNetworkAddress* nextAddress();
    // This machine's networks, read once.
    static const std::vector<KWNetworkAddress>& localAddressMasks();
    static void setLocalAddressMasks(std::vector<KWNetworkAddress> networks);

    // ---- Opening TCP connections
    struct ConnectOutcome {
        int fd = -1;
        // 0 connected; -75 no TCP connection; -94 the proxy did not answer; -91, -92, -93
        // (or another negated code) the proxy refused.
        int code = 0;
        std::string detail;  // the system's reason, the address tried
    };
    // Connects to the host: each address once, in order, directly or through the proxy as
    // it needs; through the proxy the SOCKS exchange is done before answering.
    ConnectOutcome openConnection(kw::socks::Command command = kw::socks::Connect);
    // The SOCKS line for a failed outcome, empty for other failures.
    std::string socksFailureText(int code) const;
    // Seconds a TCP connect and a proxy's reply may take.
    static void setConnectTimeout(int seconds);
    static int connectTimeout();

    // ---- The handle pool
    // A handle lent to the caller: an idle pooled one that still works, or a new one. None
    // when every allowed handle is lent (the caller waits) or when opening failed (the
    // reason is appended to `errors`).
    std::shared_ptr<KWFileHandle> getFileHandle(std::string& errors) override;
    void handleReleased(const std::shared_ptr<KWFileHandle>& handle) override;
    // 1 when an idle handle still works; runs outside the pool lock.
    virtual int testHandle(KWFileHandle& handle);
    // A new, ready handle; the base has none.
    virtual std::shared_ptr<KWFileHandle> newHandle(std::string& errors);
    // Drops idle kept-open handles that have not been used for persistentConnTimeout minutes.
    void checkPersConnTimeouts();
    size_t pooledHandleCount() const;
    void closeConnection() override;
    // Abort of the opening: stops the connect in progress.
    void deallocateHandle() override;

protected:
    // True once the opening was aborted or the connection closes.
    bool openingCancelled() const { return loadStatus_ == 0 || closing_; }
    // The host's addresses through the platform's resolver; false when it has none, with
    // the reason in `failure` ("unknown host NAME" when no such name is known).
    virtual bool resolveHost(const std::string& host, std::vector<KWNetworkAddress>& addresses, std::string& failure);
    // Whether the global preferences turn the proxy on.
    virtual bool socksEnabled() const;
    // The socket being connected, for an abort to shut down; -1 once a handle owns it.
    void recordInitSocket(int fd);

    int maxConnections_ = 1;
    int maxPersistentConnections_ = 0;
    int persistentConnTimeout_ = 5;
    uint16_t customPort_ = 0;
    int isPassive_ = 0;
    bool usesSocks_ = false;
    bool needHostNameResolution_ = false;
    std::vector<KWNetworkAddress> networkAddresses_;
    std::vector<KWNetworkAddress> proxyAddresses_;
    std::string proxyHost_;
    uint16_t proxyPort_ = 1080;
    std::string socksUserId_;
    std::string socksLoginBuffer_, socksBindBuffer_;
    std::mutex initSocketLock_;
    int initSocket_ = -1;  // under initSocketLock_

    // One TCP connection, straight or through the proxy (the SOCKS exchange done); for
    // protocols that open further connections to the host (FTP data).
    ConnectOutcome connectDirect(const KWNetworkAddress& address, uint16_t port);
    ConnectOutcome connectThroughProxy(kw::socks::Command command, const KWNetworkAddress* destination, uint16_t port);

private:
    static std::mutex& poolLock();

    std::vector<std::shared_ptr<KWFileHandle>> fileHandles_;  // under poolLock
    int openingHandles_ = 0;                                  // under poolLock
    std::unique_ptr<kw::Timer> persConnTimer_;
};
