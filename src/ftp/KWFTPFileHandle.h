// A pooled FTP control connection: the command channel over its stream, and the local
// address the control connection has (active data connections listen there).
#pragma once

#include "engine/KWFileHandle.h"
#include "ftp/FtpControl.h"
#include "remote/KWNetworkAddress.h"

#include <memory>
#include <optional>

class KWFTPFileHandle : public KWFileHandle {
public:
    // Takes the control connection; nothing for a stream without a socket.
    static std::shared_ptr<KWFTPFileHandle> newWithControl(std::unique_ptr<kw::ftp::Control> control);
    ~KWFTPFileHandle() override;

    kw::ftp::Control& control() { return *control_; }
    const sockaddr_storage& ctlAddr() const { return control_->localAddress(); }

    // Through a SOCKS proxy: the host the proxy was asked to reach (none: the proxy resolved
    // the name), so that data connections go to the same host.
    bool viaProxy() const { return viaProxy_; }
    const std::optional<KWNetworkAddress>& destination() const { return destination_; }
    void setRoute(bool viaProxy, std::optional<KWNetworkAddress> destination) {
        viaProxy_ = viaProxy;
        destination_ = std::move(destination);
    }

    void closeFile() override;
    // QUIT without waiting for the reply, then closed.
    void shutdownConnection() override;
    void interrupt() override;

private:
    explicit KWFTPFileHandle(std::unique_ptr<kw::ftp::Control> control);
    std::unique_ptr<kw::ftp::Control> control_;
    bool viaProxy_ = false;
    std::optional<KWNetworkAddress> destination_;
};
