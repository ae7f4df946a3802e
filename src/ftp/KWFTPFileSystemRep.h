// The document of an FTP connection: a shell-connection document whose transport is an FTP
// control connection. It opens and logs in control connections for the pool (directly,
// through a SOCKS proxy or through an FTP firewall proxy), probes the server once, and keeps
// what it learned: the home directory, the listing command and style, whether the server
// answers SIZE and MDTM.
#pragma once

#include "ftp/FtpData.h"
#include "ftp/FtpFeatures.h"
#include "ftp/FtpLogin.h"
#include "ftp/FtpTlsLogin.h"
#include "ftp/KWFTPFileRep.h"
#include "shell/KWRexecFileSystemRep.h"

#include <atomic>
#include <mutex>
#include <optional>

class KWFTPFileHandle;
class KWFTPOperation;

// Whether transfers use MacBinary ("FTPMacBinaryMode"); servers whose listings show them to
// be no Macintosh get "not applicable".
enum KWMacBinaryMode : int { KWMacBinaryNotApplicable = 0, KWMacBinaryAsk = 1, KWMacBinaryAlways = 2, KWMacBinaryNever = 3 };

class KWFTPFileSystemRep : public KWRexecFileSystemRep, public KWFTPListingSource {
public:
    KWFTPFileSystemRep();

    static void registerClasses();

    // ---- Class-level choices
    std::string protocolName() const override { return "FTP"; }
    uint16_t protocolPort() const override { return ftpPort_; }
    static uint16_t defaultProtocolPort();
    int transferStyle() const override { return 2; }
    bool hasPermissions() const override { return ftpStyle_ == 2; }
    const kw::PLDict* commandTemplates() const override { return nullptr; }
    KWFileRepPtr newDirectoryRep(int type, const std::string& name) override;
    KWFileRepPtr newFileRep(int type, const std::string& name) override;
    void reinitFileSystem() override {}

    // ---- What the probe and the transfers learned
    int ftpStyle() const { return ftpStyle_; }
    void setFtpStyle(int style) { ftpStyle_ = style; }
    const std::string& dirCommand() const { return dirCommand_; }
    void setDirCommand(std::string c) { dirCommand_ = std::move(c); }
    int needsDirStepping() const { return needsDirStepping_; }
    void setNeedsDirStepping(int v) { needsDirStepping_ = v; }
    const std::string& serverVendorName() const { return serverVendorName_; }
    int shouldCopyLinks() const { return shouldCopyLinks_; }
    void setShouldCopyLinks(int v) { shouldCopyLinks_ = v; }
    // KWMacBinaryMode; changed by an answer "Always" while transfers read it.
    int macBinaryMode() const { return macBinaryMode_; }
    void setMacBinaryMode(int mode) { macBinaryMode_ = mode; }
    // Posted (with the document) when a transfer's question changed the MacBinary setting.
    static const char* macBinaryModeChangedNotification() { return "KWFTPMacBinaryModeChanged"; }
    uint16_t ftpPort() const { return ftpPort_; }
    void setFtpPort(uint16_t port) { ftpPort_ = port; }
    void setOwnerNameLength(int n) { ownerNameLength_ = n; }
    // How this server's listings read: the probed style, owner width and -F marks.
    kw::ftp::ListingFormat listingFormat() const override;
    // 0 not tried yet, 1 the server answers, 2 it does not.
    std::atomic<int>& hasSizeCommand() { return hasSizeCommand_; }
    std::atomic<int>& hasMDTMCommand() { return hasMDTMCommand_; }
    // How a date is set on an uploaded file, learnt from the first file that gets one.
    enum DateSetCommand { DateSetUntried = 0, DateSetByMFMT = 1, DateSetByMDTM = 2, DateSetNone = 3, DateSetBySiteUtime = 4 };
    std::atomic<int>& dateSetCommand() { return dateSetCommand_; }

    // ---- TLS and the server's features
    // The setting "Use TLS" (FTPUseTLS), and TLS from the first byte (FTPImplicitTLS, ftps://).
    kw::ftp::TlsUse tlsUse() const { return tlsUse_; }
    bool implicitTls() const { return implicitTls_; }
    // The SHA-256 fingerprint of the certificate the user trusted for this connection
    // (FTPTrustedCertificate), empty when none: any other certificate is refused then.
    std::string trustedCertificate() const;
    // Whether control connections must run over TLS: "always", a trusted certificate, or
    // TLS used by an earlier connection of this document. No plain-text login then.
    bool tlsRequired() const;
    // The FEAT of the first logged-in control connection (unknown before it).
    kw::ftp::Features features() const;
    // Listings by MLSD (the server lists MLST and FTPMachineListings is not NO); decided at opening.
    bool usesMachineListings() const { return usesMachineListings_; }
    void setUsesMachineListings(bool on) { usesMachineListings_ = on; }
    // The command directories are listed with: MLSD, or the probe's LIST.
    std::string listingCommand() const { return usesMachineListings_ ? "MLSD" : dirCommand_; }
    // Whether transfers may start past the beginning (REST STREAM).
    bool canResume() const { return features().restStream(); }
    static uint16_t implicitTlsPort();

    // ---- Control connections
    std::shared_ptr<KWFileHandle> newHandle(std::string& errors) override;
    int testHandle(KWFileHandle& handle) override;
    // A connection out of step with its server (a reply lost, an abort) is closed, never kept.
    void handleReleased(const std::shared_ptr<KWFileHandle>& handle) override;
    // The route data connections of a control connection take.
    std::unique_ptr<kw::ftp::DataRoute> dataRouteFor(KWFTPFileHandle& handle, kw::net::CancelTest cancelled);
    // Whether the FTP firewall proxy is on, and where it is.
    static bool usesFirewall();
    // Seconds a reply or a block of data may take.
    static void setReplyTimeout(int seconds);
    static int replyTimeout();
    // Seconds between the attempts after a 4xx greeting.
    static void setGreetingRetryDelay(double seconds);

    // ---- Opening and probing
    int loadHomeDirectory(std::string& errors) override;

    // ---- Hooks
    int validateDirectory(KWFileRep* rep, const std::string& key, int op) override;
    int getFileSystemInfoFor(KWGenericRep* rep, const std::string& key) override;
    int getSizeInfoFor(const KWFileRepPtr& rep, const std::string& key) override;
    int remoteToLocal(const KWFileRepPtr& source, const KWFileRepPtr& target, int op, const std::string& key) override;
    int localToRemote(const KWFileRepPtr& source, const KWFileRepPtr& into, int op, const std::string& key) override;
    int remoteToRemoteStart(const KWFileRepPtr& source, const KWFileRepPtr& target, const std::string& key) override;
    int concludeRemoteToRemote(const std::shared_ptr<KWOperationObject>& op, int code) override;
    int fileOp(int op, const KWFileRepPtr& target, const KWFileRepPtr& source, const std::string& key) override;
    int changeName(const KWFileRepPtr& rep, const std::string& newName, const std::string& key) override;
    int setGroup(const std::string& group, const KWFileRepPtr& rep, const std::string& key) override;
    int setPerms(int mode, const KWFileRepPtr& rep, int recursive, int changedFlag, int directories, int files,
                 const std::string& key) override;
    std::shared_ptr<KWMultipleRep> newMultipleRep(const std::vector<KWFileRepPtr>& reps) override;

    int concludeRemoteToLocal(const std::shared_ptr<KWOperationObject>& op, int code) override;
    int concludeLocalToRemote(const std::shared_ptr<KWOperationObject>& op, int code) override;
    int runOperation(int op, const std::shared_ptr<KWFTPOperation>& operation);

    // ---- State
    std::string setUserDict(const kw::PLDict& dict) override;
    std::optional<kw::PLDict> stateDict() const override;
    std::string setAddressInfo() override;

private:
    // An operation for the process cell of `key`, with what the cell says of its target.
    std::shared_ptr<KWFTPOperation> newOperation(const std::string& key);
    // The TCP connection for a new control connection, and (through SOCKS) the address the
    // proxy was asked to reach, for the data connections that follow.
    ConnectOutcome openControlConnection(std::optional<KWNetworkAddress>& destination, bool& viaProxy);
    kw::ftp::LoginInfo loginInfo() const;
    // TLS on a new control connection before login (implicit or AUTH TLS), and its steps
    // after login (PBSZ and PROT, FEAT once, OPTS UTF8 ON, the extended data commands).
    kw::ftp::TlsSetup tlsSetup();
    bool acceptCertificate(const kw::ftp::TlsPeerCertificate& certificate, std::string& error);
    // TLS offered and then refused: whether the user logs in without it (asked once).
    bool acceptPlainText(const std::string& why, std::string& error);
    bool afterLogin(kw::ftp::Control& control, bool secured, const kw::ftp::TlsSetup& tls, std::string& error);

    int ftpStyle_ = 0;
    int shouldCopyLinks_ = 1;
    std::string dirCommand_;
    std::string ftpAccountName_;
    std::string serverVendorName_;
    int needsDirStepping_ = 0;
    // The connection document named no connection limits: the server's kind decides them.
    bool isNewConnection_ = true;
    std::atomic<int> hasSizeCommand_{0}, hasMDTMCommand_{0}, dateSetCommand_{0};
    std::atomic<int> macBinaryMode_{KWMacBinaryAsk};
    uint16_t ftpPort_;
    std::vector<KWNetworkAddress> firewallAddresses_;
    kw::ftp::TlsUse tlsUse_ = kw::ftp::TlsUse::IfAvailable;
    bool implicitTls_ = false;
    bool extendedDataCommands_ = true;  // FTPExtendedDataCommands: EPSV and EPRT where offered
    bool machineListingsAllowed_ = true;  // FTPMachineListings
    std::atomic<bool> usesMachineListings_{false};
    std::atomic<bool> tlsSeen_{false};
    // The certificate question is put one at a time, so that it is asked once.
    std::mutex questionLock_;
    // The trusted fingerprint and the features.
    mutable std::mutex securityLock_;
    std::string trustedCertificate_;
    bool plainTextAccepted_ = false;
    kw::ftp::Features features_;
    bool featuresAsked_ = false;
};
