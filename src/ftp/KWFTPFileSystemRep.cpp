/*
 * Opens and logs in the control connections of an FTP document, probes its server and starts its
 * file operations on threads of their own. Settings enter through setUserDict and addresses
 * through setAddressInfo, and both must be in place before a connection is opened.
 * loadHomeDirectory then asks the pool for a handle, which newHandle builds in the order TCP
 * connection, greeting, TLS, login, and the probe's findings fix how directories are listed from
 * then on. Each data connection later follows the way its control connection took, as recorded in
 * the handle. During opening, a loadStatus_ of 0 means the user gave up, so it is tested again
 * after each long step.
 */
#include "ftp/KWFTPFileSystemRep.h"

#include "engine/KWThreadArgument.h"
#include "ftp/FtpCertificate.h"
#include "ftp/FtpDirectory.h"
#include "ftp/FtpProbe.h"
#include "ftp/KWFTPFileHandle.h"
#include "ftp/KWFTPOperation.h"
#include "ftp/KWFTPFileRep.h"
#include "model/KWDocumentClass.h"
#include "model/KWOpCode.h"
#include "platform/Locks.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "remote/Socks.h"
#include "util/StringAdditions.h"

#include <arpa/inet.h>
#include <chrono>
#include <netdb.h>
#include <netinet/in.h>
#include <thread>

namespace {
// Shared by all FTP documents and atomic because connections are made on other threads than the
// setters may run on. A stream gets the value when it is built, so a change reaches later
// connections only.
std::atomic<int> gReplyTimeout{60};
std::atomic<double> gGreetingRetryDelay{2.0};
// A 4xx greeting (a full server) is tried this many times more.
constexpr int kGreetingRetries = 3;
// Serves as the fallback when the services database has no entry or the firewall port is unset,
// and as the port that loginInfo need not spell out to the firewall proxy.
constexpr uint16_t kStandardFTPPort = 21;

bool yes(const std::string& text) { return kw::flagValue(text); }

uint32_t ipv4Of(const sockaddr_storage& s, socklen_t length) {
    // Zero stands for "no IPv4 address", which covers IPv6 and a length too short to hold a
    // sockaddr_in. The result is otherwise in host byte order, as the SOCKS code here expects.
    if (s.ss_family != AF_INET || length < static_cast<socklen_t>(sizeof(sockaddr_in))) return 0;
    return ntohl(reinterpret_cast<const sockaddr_in&>(s).sin_addr.s_addr);
}
}  // namespace

KWFTPFileSystemRep::KWFTPFileSystemRep() : ftpPort_(defaultProtocolPort()) {
    setSeparatorChar('/');
    setDirBlockSize(1);
    // Passive transfers are the default; only FTPPassiveConnection in the settings changes this.
    isPassive_ = 1;
}

void KWFTPFileSystemRep::registerClasses() {
    // Registered under its class name, so that a document can be created from that name alone.
    KWDocumentClassRegistry::registerClass({"KWFTPFileSystemRep", []() -> std::shared_ptr<KWFileSystemRep> {
                                                return std::make_shared<KWFTPFileSystemRep>();
                                            }});
}

uint16_t KWFTPFileSystemRep::defaultProtocolPort() {
    // The lookup runs once, on the first call, and its result is kept for the life of the process.
    // s_port is in network byte order, hence the ntohs.
    static const uint16_t port = [] {
        const servent* s = ::getservbyname("ftp", "tcp");
        return s ? static_cast<uint16_t>(ntohs(static_cast<uint16_t>(s->s_port))) : kStandardFTPPort;
    }();
    return port;
}

KWFileRepPtr KWFTPFileSystemRep::newDirectoryRep(int type, const std::string& name) {
    return KWFTPFileRep::newWithType(type, name, this);
}

KWFileRepPtr KWFTPFileSystemRep::newFileRep(int type, const std::string& name) { return KWFTPFileRep::newWithType(type, name, this); }

kw::ftp::ListingFormat KWFTPFileSystemRep::listingFormat() const {
    kw::ftp::ListingFormat format;
    // A style the listing code does not know, such as the 0 held before the probe, is left out, so
    // that the format keeps its own default.
    if (kw::ftp::isListingStyle(ftpStyle_)) format.style = ftpStyle_;
    format.ownerNameLength = ownerNameLength_;
    // Derived from the command itself, so changing dirCommand_ also changes whether type marks
    // after the names are expected.
    format.classified = kw::ftp::listingCommandClassifies(dirCommand_);
    format.machine = usesMachineListings_;
    return format;
}

void KWFTPFileSystemRep::setReplyTimeout(int seconds) { gReplyTimeout = seconds; }
int KWFTPFileSystemRep::replyTimeout() { return gReplyTimeout; }
void KWFTPFileSystemRep::setGreetingRetryDelay(double seconds) { gGreetingRetryDelay = seconds; }

// Read anew on each call. If the preference is switched on after setAddressInfo ran,
// firewallAddresses_ is still empty and opening fails with the "no address" text until the
// addresses are resolved again.
bool KWFTPFileSystemRep::usesFirewall() { return kw::UserDefaults::standard().boolForKey("KWUseFirewallToolkit"); }

// ---- State ---------------------------------------------------------------------------------

std::string KWFTPFileSystemRep::setUserDict(const kw::PLDict& dict) {
    // A key that is absent leaves its setting as it was. A port outside 1 to 65535 is ignored in
    // the same way: "70000" keeps the current port, while "2121" replaces it.
    if (dict.contains("FTPPort")) {
        long long p = kw::integerValue(dict.string("FTPPort"));
        if (p > 0 && p <= 65535) ftpPort_ = static_cast<uint16_t>(p);
    }
    if (dict.contains("FTPMacBinaryMode")) {
        // Earlier saves wrote "YES"/"NO": those ask, and the probe rules out the servers it
        // does not apply to.
        long long mode = kw::integerValue(dict.string("FTPMacBinaryMode"));
        // Only 1 to 3 are taken as they stand. A saved 0 (not applicable) comes back as 1 (ask),
        // so the probe has to rule MacBinary out again for the server at hand.
        macBinaryMode_ = mode >= KWMacBinaryAsk && mode <= KWMacBinaryNever ? static_cast<int>(mode) : KWMacBinaryAsk;
    }
    if (dict.contains("FTPAccount")) ftpAccountName_ = dict.string("FTPAccount");
    if (dict.contains("FTPCopiesLinks")) shouldCopyLinks_ = yes(dict.string("FTPCopiesLinks")) ? 1 : 0;
    if (dict.contains("FTPPassiveConnection")) isPassive_ = yes(dict.string("FTPPassiveConnection")) ? 1 : 0;
    if (dict.contains("FTPUseTLS")) {
        auto use = kw::ftp::tlsUseNamed(dict.string("FTPUseTLS"));
        // An unknown word stops the reading here: the keys above are already applied, those below
        // and the inherited settings are not.
        if (!use) return "FTPUseTLS must be IfAvailable, Always or Never, not \"" + dict.string("FTPUseTLS") + "\"";
        tlsUse_ = *use;
    }
    if (dict.contains("FTPImplicitTLS")) {
        implicitTls_ = yes(dict.string("FTPImplicitTLS"));
        // An explicit FTPPort wins over the implicit TLS port, whatever the order of the keys in
        // the dictionary.
        if (implicitTls_ && !dict.contains("FTPPort")) ftpPort_ = implicitTlsPort();
    }
    if (dict.contains("FTPTrustedCertificate")) {
        const std::string given = dict.string("FTPTrustedCertificate");
        auto fingerprint = kw::ftp::normalizeFingerprint(given);
        // An empty string is allowed and clears the trusted certificate; only a non-empty text
        // that cannot be normalized is an error.
        if (!given.empty() && !fingerprint) return "FTPTrustedCertificate is no SHA-256 fingerprint: " + given;
        // The fingerprint is shared with connections being opened on other threads, so it is
        // written only under securityLock_.
        std::lock_guard lock(securityLock_);
        trustedCertificate_ = fingerprint.value_or(std::string());
    }
    if (dict.contains("FTPExtendedDataCommands")) extendedDataCommands_ = yes(dict.string("FTPExtendedDataCommands"));
    if (dict.contains("FTPMachineListings")) machineListingsAllowed_ = yes(dict.string("FTPMachineListings"));
    if (dict.contains("KWCharacterEncoding"))
        setCharacterEncoding(static_cast<unsigned>(kw::integerValue(dict.string("KWCharacterEncoding"))));
    // Remembered for loadHomeDirectory, which may lower the number of persistent connections only
    // if the user named no limit.
    isNewConnection_ = !dict.contains("KWMaxConnections");
    // The shell document's reading is for shell settings; FTP has none of them.
    std::string error = KWRemoteFileSystemRep::setUserDict(dict);
    if (!error.empty()) return error;
    // This test must follow the inherited setUserDict, which reads the user name. Both names are
    // compared exactly, so "Anonymous" counts as an ordinary user.
    if (remoteUserName_ == "anonymous" || remoteUserName_ == "ftp") {
        isAnonymous_ = 1;
        if (!dict.contains("MonitoresDocs")) monitoresDocs_ = 0;
    }
    return {};
}

std::optional<kw::PLDict> KWFTPFileSystemRep::stateDict() const {
    // Without an inherited state there is nothing to add to, and the empty result is passed on.
    auto d = KWRemoteFileSystemRep::stateDict();
    if (!d) return d;
    d->set("FTPPort", std::to_string(ftpPort_));
    d->set("FTPMacBinaryMode", std::to_string(macBinaryMode_.load()));
    if (!ftpAccountName_.empty()) d->set("FTPAccount", ftpAccountName_);
    d->set("FTPCopiesLinks", shouldCopyLinks_ ? "YES" : "NO");
    d->set("FTPPassiveConnection", isPassive_ ? "YES" : "NO");
    d->set("FTPUseTLS", kw::ftp::tlsUseName(tlsUse_));
    // From here on a key is written only where the value differs from the default, so its absence
    // in a saved document means implicit TLS off, no trusted certificate, and the extended
    // commands and machine listings on.
    if (implicitTls_) d->set("FTPImplicitTLS", "YES");
    if (std::string trusted = trustedCertificate(); !trusted.empty()) d->set("FTPTrustedCertificate", trusted);
    if (!extendedDataCommands_) d->set("FTPExtendedDataCommands", "NO");
    if (!machineListingsAllowed_) d->set("FTPMachineListings", "NO");
    return d;
}

std::string KWFTPFileSystemRep::setAddressInfo() {
    // Without the firewall the server's own name is resolved by the inherited method; with it,
    // firewallAddresses_ is filled instead and is what openControlConnection walks through.
    if (!usesFirewall()) return KWRemoteFileSystemRep::setAddressInfo();
    // Through the firewall proxy the proxy reaches the server: only the proxy's name must
    // resolve here.
    firewallAddresses_.clear();
    std::string proxy = kw::UserDefaults::standard().stringForKey("KWFTPProxyServer");
    if (proxy.empty()) return "In order to use the FTP firewall proxy you have to enter its address on the Global Preferences panel";
    std::string failure;
    if (!resolveHost(proxy, firewallAddresses_, failure)) return proxy + " unreachable";
    return {};
}

kw::ftp::LoginInfo KWFTPFileSystemRep::loginInfo() const {
    kw::ftp::LoginInfo info;
    info.user = remoteUserName_;
    info.password = remotePassword_;
    info.account = ftpAccountName_;
    if (usesFirewall()) {
        // The proxy learns the server from the user name; a port other than FTP's own goes with it.
        const uint16_t port = destinationPort();
        info.firewallTarget = remoteHostName_;
        // With the host "files" and port 2121 the proxy is given "files:2121"; with port 21 it is
        // given just "files".
        if (port != kStandardFTPPort) info.firewallTarget += ":" + std::to_string(port);
    }
    return info;
}

// ---- Control connections -------------------------------------------------------------------

KWRemoteFileSystemRep::ConnectOutcome KWFTPFileSystemRep::openControlConnection(std::optional<KWNetworkAddress>& destination,
                                                                                bool& viaProxy) {
    destination.reset();
    viaProxy = false;
    // The firewall comes before SOCKS and before direct connections. viaProxy stays false here,
    // since it speaks of SOCKS only: data connections then go to the control connection's peer,
    // which is the firewall proxy itself.
    if (usesFirewall()) {
        long long port = kw::UserDefaults::standard().integerForKey("KWDefaultFTPFirewallPort");
        // A preference that is unset or out of range gives port 21.
        if (port <= 0 || port > 65535) port = kStandardFTPPort;
        ConnectOutcome last;
        // Set beforehand so that an empty address list, or a cancel before the first attempt,
        // still returns a failure with a reason.
        last.code = -75;
        last.detail = "no address for the FTP firewall proxy";
        for (const KWNetworkAddress& a : firewallAddresses_) {
            if (openingCancelled()) break;
            last = connectDirect(a, static_cast<uint16_t>(port));
            if (last.fd >= 0) return last;
        }
        return last;
    }
    const uint16_t port = destinationPort();
    if (needHostNameResolution_) {
        viaProxy = true;
        // The host name could not be resolved here, so the SOCKS proxy gets the name instead of an
        // address. destination stays empty, which tells dataRouteFor to send the name for data
        // connections too.
        return connectThroughProxy(kw::socks::Connect, nullptr, port);
    }
    ConnectOutcome last;
    last.code = -75;
    last.detail = "no address";
    for (KWNetworkAddress& a : networkAddresses_) {
        if (openingCancelled()) break;
        // Each address decides for itself whether it needs the proxy, so one list may mix direct
        // and proxied attempts.
        ConnectOutcome c = a.needProxy() ? connectThroughProxy(kw::socks::Connect, &a, port) : connectDirect(a, port);
        if (c.fd >= 0) {
            viaProxy = a.needProxy();
            // Data connections through SOCKS must name the same server address that answered here,
            // not merely the first in the list.
            if (viaProxy) destination = a;
            return c;
        }
        last = c;
        if (c.code != -75) break;  // a proxy that answered has spoken for the host
    }
    return last;
}

std::shared_ptr<KWFileHandle> KWFTPFileSystemRep::newHandle(std::string& errors) {
    // Each pass makes a whole new connection. Only a temporary refusal in the greeting leads to
    // another pass; every other failure returns null with its reason added to errors.
    for (int attempt = 0;; ++attempt) {
        std::optional<KWNetworkAddress> destination;
        bool viaProxy = false;
        ConnectOutcome c = openControlConnection(destination, viaProxy);
        if (c.fd < 0) {
            std::string socks = socksFailureText(c.code);
            errors += socks.empty() ? remoteHostName_ + " unreachable" : socks;
            if (!c.detail.empty()) errors += " (" + c.detail + ")";
            return nullptr;
        }
        {
            std::lock_guard lock(kw::globalLock());
            int on = 1;
            // Keeps urgent data in its place in the normal byte stream, so that it is read in
            // order. A failure is only traced and does not end the connection.
            if (::setsockopt(c.fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on) != 0) kw::trace(0, "setsockopt: SO_OOBINLINE\n");
        }
        // Until it is logged in, an abort of the opening or the closing of the document ends
        // every wait at once.
        std::unique_ptr<kw::ftp::Stream> stream = std::make_unique<kw::ftp::SocketStream>(c.fd, replyTimeout());
        stream->setCancelTest([this]() { return openingCancelled(); });
        recordInitSocket(-1);
        auto giveUp = [&](const std::string& why) -> std::shared_ptr<KWFileHandle> {
            errors += why;
            return nullptr;
        };
        kw::ftp::TlsSetup tls = tlsSetup();
        if (implicitTls_) {
            std::string why;
            // With implicit TLS even the greeting is encrypted, so the handshake has to be done
            // before a Control reads from the stream.
            stream = kw::ftp::startImplicitTls(std::move(stream), tls, why);
            if (!stream) return giveUp(why);
        }
        auto control = std::make_unique<kw::ftp::Control>(std::move(stream));
        kw::ftp::Reply greeting = control->readReply(false, &loadStatus_);
        if (greeting.result >= 3 || greeting.abandoned) {
            control.reset();
            // Only a 4xx reply that really arrived is worth another try. Attempts 0, 1 and 2 may
            // be repeated and attempt 3 gives up, so a full server sees at most four connections.
            bool retry = greeting.result == 4 && !greeting.lost() && !greeting.abandoned && attempt < kGreetingRetries;
            if (!retry)
                return giveUp(greeting.line.empty() ? "The server closed the connection before greeting" : displayStringFor(greeting.line));
            auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(gGreetingRetryDelay.load());
            // Waits in steps of 20 ms rather than in one sleep, so that a cancelled opening is
            // noticed quickly. With the default of 2 seconds that is about a hundred checks.
            while (std::chrono::steady_clock::now() < until) {
                if (openingCancelled()) return nullptr;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            continue;
        }
        // Kept in the document because loadHomeDirectory passes it to the probe, which sees the
        // server only after the greeting has been consumed.
        if (greeting.line.find("WebTen") != std::string::npos) serverVendorName_ = "WebTen";
        if (greeting.line.find("NetPresenz") != std::string::npos) serverVendorName_ = "NetPresenz";
        bool secured = implicitTls_;
        // The negotiation comes before the login, so that the password already travels encrypted
        // where TLS is up.
        if (!implicitTls_ && tlsUse_ != kw::ftp::TlsUse::Never) {
            std::string why;
            kw::ftp::ExplicitTls started = kw::ftp::startExplicitTls(*control, tls, why, &loadStatus_);
            if (started == kw::ftp::ExplicitTls::Failed) return giveUp(why);
            if (started == kw::ftp::ExplicitTls::Downgraded && !acceptPlainText(why, why)) return giveUp(why);
            // True only when TLS is really running. A connection that goes on in plain text passes
            // false, and afterLogin is told which of the two it has.
            secured = started == kw::ftp::ExplicitTls::Up;
        }
        auto handle = KWFTPFileHandle::newWithControl(std::move(control));
        if (!handle) {
            errors += "Cannot make a connection handle";
            return nullptr;
        }
        // Stored in the handle, since dataRouteFor has only the handle to learn from how this
        // connection was made.
        handle->setRoute(viaProxy, destination);
        std::string why;
        kw::ftp::LoginResult r = kw::ftp::login(handle->control(), loginInfo(), why, &loadStatus_);
        if (r != kw::ftp::LoggedIn) {
            handle->closeFile();
            errors += why.empty() ? "Login refused" : displayStringFor(why);
            return nullptr;
        }
        // A logged-in connection is still discarded if these steps fail, so the pool never
        // receives one that is half set up.
        if (!afterLogin(handle->control(), secured, tls, why)) {
            handle->shutdownConnection();
            errors += displayStringFor(why);
            return nullptr;
        }
        handle->control().stream().setCancelTest(nullptr);  // an operation's abort interrupts the handle
        return handle;
    }
}

int KWFTPFileSystemRep::testHandle(KWFileHandle& handle) {
    auto* ftp = dynamic_cast<KWFTPFileHandle*>(&handle);
    // Bytes left in the reader belong to an earlier reply and would be taken for the answer to
    // NOOP, so such a handle is reported as unusable (2) without asking the server.
    if (!ftp || !handle.isValidHandle() || ftp->control().unusable() || ftp->control().reader().buffered() > 0) return 2;
    kw::ftp::Reply r = ftp->control().command("NOOP", nullptr);
    // Any real answer proves the connection alive, even a 500 from a server that does not know
    // NOOP. A 4xx, such as 421 on an idle timeout, or no reply at all gives 2.
    return r.result == 4 || r.result < 1 ? 2 : 1;
}

void KWFTPFileSystemRep::handleReleased(const std::shared_ptr<KWFileHandle>& handle) {
    auto* ftp = dynamic_cast<KWFTPFileHandle*>(handle.get());
    // The handle must be closed before the inherited method gets it, or a later operation could be
    // given a connection whose next reply belongs to an earlier command.
    if (ftp && ftp->isValidHandle() && (ftp->control().unusable() || ftp->control().reader().buffered() > 0)) ftp->closeFile();
    KWRexecFileSystemRep::handleReleased(handle);
}

std::unique_ptr<kw::ftp::DataRoute> KWFTPFileSystemRep::dataRouteFor(KWFTPFileHandle& handle, kw::net::CancelTest cancelled) {
    kw::ftp::Control& control = handle.control();
    // Built from the two ends of the control connection, so data connections use the same local
    // interface and the same peer.
    if (!handle.viaProxy())
        return std::make_unique<kw::ftp::DirectRoute>(control.localAddress(), control.localLength(), control.peerAddress(),
                                                      control.peerLength(), replyTimeout(), cancelled);
    std::optional<KWNetworkAddress> destination = handle.destination();
    const uint16_t controlPort = destinationPort();
    // The route calls this later, once for each data connection. The destination is copied in, but
    // the document is held by plain pointer and must outlive the route.
    auto open = [this, destination, controlPort, cancelled](bool bind, uint16_t port) {
        kw::ftp::ProxyGrant grant;
        std::optional<std::string_view> name;
        uint32_t address = 0;
        // Only an IPv4 destination can be sent as a number. For IPv6, or where the proxy resolves
        // the host, the name is sent and address stays 0.
        if (!destination || destination->isIPv6())
            name = remoteHostName_;
        else
            address = ntohl(destination->netAddress());
        // A BIND request names the server's control port, by which the proxy ties it to the
        // existing connection; a CONNECT request names the data port the caller asks for.
        auto request = kw::socks::buildRequest(bind ? kw::socks::Bind : kw::socks::Connect, bind ? controlPort : port, address,
                                               socksUserId_, name);
        if (!request) {
            grant.error = bind ? "SOCKS BIND ERROR" : "SOCKS CONNECT ERROR";
            return grant;
        }
        for (const KWNetworkAddress& proxy : proxyAddresses_) {
            socklen_t length = 0;
            sockaddr_storage s = proxy.socketAddress(proxyPort_, &length);
            int e = 0;
            int fd = kw::net::connectWithTimeout(reinterpret_cast<sockaddr*>(&s), length, connectTimeout() * 1000, cancelled, &e);
            // A proxy address that cannot be reached is passed over for the next one, but a proxy
            // that refuses the request ends the search below.
            if (fd < 0) continue;
            kw::socks::Reply reply;
            int code = kw::socks::exchange(fd, *request, connectTimeout() * 1000, cancelled, &reply);
            if (code != kw::socks::kGranted) {
                ::close(fd);
                grant.error = bind ? "SOCKS BIND ERROR" : "SOCKS CONNECT ERROR";
                return grant;
            }
            grant.fd = fd;
            // A SOCKS reply may give address 0, meaning the proxy's own address, so the address
            // just connected to is put in its place. For an IPv6 proxy the result stays 0.
            grant.bound.address = reply.address ? reply.address : ipv4Of(s, length);
            grant.bound.port = reply.port;
            return grant;
        }
        grant.error = "SOCKS server " + proxyDescription() + " unreachable";
        return grant;
    };
    // Zero tells the route that there is no IPv4 address to go by: no proxy is known, or the first
    // one is IPv6. Both addresses are passed in host byte order.
    uint32_t proxyAddress = proxyAddresses_.empty() || proxyAddresses_.front().isIPv6() ? 0 : ntohl(proxyAddresses_.front().netAddress());
    uint32_t serverAddress = destination && !destination->isIPv6() ? ntohl(destination->netAddress()) : 0;
    return std::make_unique<kw::ftp::SocksRoute>(open, proxyAddress, serverAddress, replyTimeout(), cancelled);
}

// ---- Opening -------------------------------------------------------------------------------

int KWFTPFileSystemRep::loadHomeDirectory(std::string& errors) {
    // Replaces whatever errors were gathered, because a cancel makes them meaningless. The result
    // 4 stands for a cancel, 5 for a failure and 1 for success.
    auto aborted = [&]() {
        errors = "Connection Aborted!";
        return 4;
    };
    if (loadStatus_ == 0) return aborted();
    // The file tree is changed on the main thread only. The call waits, so rootRep_ can be tested
    // right after it.
    kw::runOnMainAndWait([&]() { setRootRep(newDirectoryRep(KWTypeDirectory, remoteHostName_)); });
    if (!rootRep_) {
        errors += "Cannot allocate rootRep, aborting...";
        return 5;
    }
    report(11, "Opening connection to " + remoteHostName_);
    std::shared_ptr<KWFileHandle> handle = getFileHandle(errors);
    if (loadStatus_ == 0) {
        // The cancel may come just as the connection succeeds; the handle then still has to go
        // back to the pool.
        if (handle) handleReleased(handle);
        return aborted();
    }
    if (!handle) {
        if (errors.empty()) errors = "Failed to connect to " + remoteHostName_;
        return 5;
    }
    // Holds because newHandle, the source of this document's handles, makes no other kind.
    auto& ftp = static_cast<KWFTPFileHandle&>(*handle);
    auto route = dataRouteFor(ftp, [this]() { return loadStatus_ == 0; });
    kw::ftp::TransferContext t{ftp.control(), *route, isPassive_ != 0, &loadStatus_};
    kw::ftp::ProbeSettings settings;
    settings.hostName = remoteHostName_;
    settings.serverVendorName = serverVendorName_;
    settings.throughSocks = ftp.viaProxy();
    settings.progress = [this](const std::string& text) { report(11, text); };
    std::string probeErrors;
    kw::ftp::ProbeResult probe = kw::ftp::probeServer(t, settings, probeErrors);
    // The route was built from this handle, so it goes first; once released, the handle may be
    // given to another operation.
    route.reset();
    handleReleased(handle);
    if (loadStatus_ == 0) return aborted();
    if (probe.noDictionary) {
        errors += "Failed to connect to " + remoteHostName_;
        return 5;
    }
    if (!probe.error.empty()) {
        errors += probe.error;
        if (!probeErrors.empty()) errors += "\n" + displayStringFor(probeErrors);
        return 5;
    }
    report(11, "Remote test successful");
    if (probe.macServer) {
        // Replaces any encoding taken from the settings, so it has to happen before the names of
        // the home directory are used.
        setCharacterEncoding(30);
        homeOnly_ = 1;
    }
    if (probe.needsStepping) {
        needsDirStepping_ = 1;
        homeOnly_ = 1;
    }
    homePath_ = probe.home;
    ftpStyle_ = probe.style;
    // Styles 1 to 6 rule MacBinary out, even against a saved "always". The range for connections
    // below is wider: style 7 keeps the MacBinary setting but still gets the limit of one.
    if (ftpStyle_ >= 1 && ftpStyle_ <= 6) macBinaryMode_ = KWMacBinaryNotApplicable;
    // Servers of these kinds keep one connection open between operations unless the user chose
    // otherwise; a copy on one server still gets the second connection it needs.
    if (ftpStyle_ >= 1 && ftpStyle_ <= 8 && isNewConnection_) maxPersistentConnections_ = 1;
    dirCommand_ = probe.dirCommand;
    ownerNameLength_ = probe.ownerNameLength;
    // Without a listing command no directory could be shown, so opening fails here even though the
    // login succeeded.
    if (dirCommand_.empty()) {
        errors += "Cannot list directories, aborting...";
        return 5;
    }
    // MLSD where the server offers it; the probe's LIST stays what its style was learned from.
    usesMachineListings_ = machineListingsAllowed_ && features().machineListings();
    kw::runOnMainAndWait([&]() {
        rootRep_->setFilePackage(0);
        rootRep_->setParent(nullptr);
        // An empty home path makes the root the home directory. The root is detached from any
        // parent first, so that paths built below it end there.
        setHomeDirectoryRep(homePath_.empty() ? rootRep_ : directoryForPath(homePath_));
    });
    loadStatus_ = 1;
    return 1;
}

// ---- Hooks ---------------------------------------------------------------------------------

int KWFTPFileSystemRep::runOperation(int op, const std::shared_ptr<KWFTPOperation>& operation) {
    operation->setOp(op);
    // The work runs on its own thread under the operation's key. The 1 returned says only that it
    // was started; its outcome is not known here.
    KWThreadArgument::newThreadForOp(op, operation, operation->connectionKey());
    return 1;
}

int KWFTPFileSystemRep::validateDirectory(KWFileRep* rep, const std::string& key, int op) {
    if (!rep) return 0;
    auto operation = KWConnection::newConnectionForKey<KWFTPOperation>(key, this);
    operation->setSrcDir(rep->fullPath());
    // With link chasing off, a link has its target looked up instead of being listed as a
    // directory. A null rep starts nothing and returns 0.
    return runOperation(!chaseLinks_ && rep->isLink() ? KWOpLoadLinkTarget : op, operation);
}

int KWFTPFileSystemRep::remoteToLocal(const KWFileRepPtr& source, const KWFileRepPtr& target, int op, const std::string& key) {
    auto operation = newOperation(key);
    operation->setSrcRep(source);
    operation->setTargetRep(target);
    return runOperation(op, operation);
}

int KWFTPFileSystemRep::localToRemote(const KWFileRepPtr& source, const KWFileRepPtr& into, int op, const std::string& key) {
    auto operation = newOperation(key);
    operation->setSrcRep(source);
    operation->setTargetRep(into);
    return runOperation(op, operation);
}

int KWFTPFileSystemRep::concludeRemoteToLocal(const std::shared_ptr<KWOperationObject>& op, int code) {
    auto operation = std::dynamic_pointer_cast<KWFTPOperation>(op);
    // Reuses the finished operation object with a new code, so what it already holds carries over
    // into the next step. An object of another kind starts nothing and returns 2.
    return operation ? runOperation(code, operation) : 2;
}

int KWFTPFileSystemRep::concludeLocalToRemote(const std::shared_ptr<KWOperationObject>& op, int code) {
    // Both directions conclude alike, because the code alone decides what the operation does next.
    return concludeRemoteToLocal(op, code);
}
