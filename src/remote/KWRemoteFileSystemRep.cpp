/*
 * Keeps a pool of connection handles to one remote host and opens TCP connections to it, directly
 * or through a SOCKS 4 proxy. setUserDict checks the settings and ends in setAddressInfo, which
 * finds and orders the host's addresses and prepares the proxy requests; openConnection later
 * walks those addresses. getFileHandle reserves an idle handle or opens a new one, and
 * handleReleased must get it back, or it counts against the limit for as long as it stays valid.
 * One lock guards the pools of all instances, so testHandle, newHandle and shutdownConnection run
 * outside it.
 */
#include "remote/KWRemoteFileSystemRep.h"

#include "engine/KWFileHandle.h"
#include "platform/Alert.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "util/StringAdditions.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::atomic<int> gConnectTimeout{15};

// Read from the interfaces at the first call and kept from then on, unless setLocalAddressMasks
// puts another list in place. The callers take localNetworksLock() first, because the list can be
// replaced.
std::vector<KWNetworkAddress>& localNetworks() {
    static std::vector<KWNetworkAddress> networks = [] {
        bool ok = false;
        auto list = KWNetworkAddress::readLocalNetworks(&ok);
        if (!ok) kw::runAlert("Alert", "Could not find IP and network address, please check networking configuration.");
        return list;
    }();
    return networks;
}

std::mutex& localNetworksLock() {
    static std::mutex lock;
    return lock;
}

bool endsWithFirstOccurrence(const std::string& text, const std::string& entry) {
    if (entry.empty()) return false;
    size_t at = text.find(entry);
    return at != std::string::npos && at + entry.size() == text.size();
}

// "host", "host:port", "[v6]:port", "v6": the host and the port text (empty when none).
void splitHostAndPort(const std::string& text, std::string& host, std::string& port) {
    host = text;
    port.clear();
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos) return;
        // For "[::1]:22" close is 4, so the host is the 3 characters after the bracket, "::1", and
        // the port text is "22".
        host = text.substr(1, close - 1);
        if (close + 1 < text.size() && text[close + 1] == ':') port = text.substr(close + 2);
        return;
    }
    size_t colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return;  // none, or IPv6
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number a port text names, or -1 for text that is no number of a port's size.
long long portValue(std::string_view text) { return allDigits(text) && text.size() <= 6 ? kw::integerValue(text) : -1; }

}  // namespace

// ---- Life ----------------------------------------------------------------------------------

KWRemoteFileSystemRep::KWRemoteFileSystemRep() {
    kw::UserDefaults& defaults = kw::UserDefaults::standard();
    maxPersistentConnections_ = static_cast<int>(defaults.integerForKey("KWMaxPersistentConnections"));
    maxConnections_ = std::max(1, static_cast<int>(defaults.integerForKey("KWMaxConnections")));
    persistentConnTimeout_ = static_cast<int>(defaults.integerForKey("KWPersistentConnTimeout"));
    // Clamped once maxConnections_ is at least 1, as that is the upper bound and std::clamp needs
    // a range that is not reversed. Stored values of 0 connections and 5 persistent ones give 1
    // and 1.
    maxPersistentConnections_ = std::clamp(maxPersistentConnections_, 0, maxConnections_);
    if (persistentConnTimeout_ > 0)
        persConnTimer_ = std::make_unique<kw::Timer>(persistentConnTimeout_, true, [this]() { checkPersConnTimeouts(); });
}

KWRemoteFileSystemRep::~KWRemoteFileSystemRep() {
    // The timer's callback holds this object, so the timer goes before the handles.
    persConnTimer_.reset();
    std::vector<std::shared_ptr<KWFileHandle>> handles;
    {
        std::lock_guard lock(poolLock());
        handles.swap(fileHandles_);
    }
    for (auto& h : handles) h->shutdownConnection();
}

// One lock for the pools of all instances, not one each. It is not recursive: code that holds it
// must not call a method that takes it, such as handleReleased or pooledHandleCount.
std::mutex& KWRemoteFileSystemRep::poolLock() {
    static std::mutex lock;
    return lock;
}

void KWRemoteFileSystemRep::setConnectTimeout(int seconds) { gConnectTimeout = seconds; }
int KWRemoteFileSystemRep::connectTimeout() { return gConnectTimeout; }

std::string KWRemoteFileSystemRep::proxyDescription() const { return proxyHost_ + ":" + std::to_string(proxyPort_); }

// ---- Connection keys -----------------------------------------------------------------------

std::string KWRemoteFileSystemRep::connectionName(const std::string& hostText, uint16_t port, uint16_t protocolPort) {
    std::string host, portText;
    splitHostAndPort(hostText, host, portText);
    if (!portText.empty()) {
        long long p = portValue(portText);
        if (p < 1 || p > 65535) return hostText;
        port = static_cast<uint16_t>(p);
    }
    // The protocol's own port is left out, so "host" and "host:22" give one name when the protocol
    // port is 22. An IPv6 host with another port gets brackets, as in "[::1]:2222", without which
    // the port could not be told from the address.
    if (port == 0 || port == protocolPort) return host;
    std::string named = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return named + ":" + std::to_string(port);
}

// The base class goes first, because the host text it leaves in remoteHostName_ is split here into
// host and port. An empty answer means success; after a refusal some fields may already hold new
// values.
std::string KWRemoteFileSystemRep::setUserDict(const kw::PLDict& dict) {
    std::string error = KWFileSystemRep::setUserDict(dict);
    if (!error.empty()) return error;
    std::string host, port;
    splitHostAndPort(remoteHostName_, host, port);
    if (!port.empty()) {
        long long p = portValue(port);
        if (p < 1 || p > 65535) return "Invalid port \"" + port + "\" for " + host + ": a port is a number from 1 to 65535";
        customPort_ = static_cast<uint16_t>(p);
    }
    if (host.empty()) return "No Host Name!";
    remoteHostName_ = host;
    if (dict.contains("KWCustomPort")) {
        std::string text = dict.string("KWCustomPort");
        long long p = portValue(text);
        if (p < 0 || p > 65535) return "Invalid port \"" + text + "\": a port is a number from 1 to 65535";
        // A port written with the host wins: "host:2222" with a stored 22 keeps 2222, though the
        // stored text is still checked.
        if (port.empty()) customPort_ = static_cast<uint16_t>(p);
    }
    if (dict.contains("KWMaxConnections"))
        maxConnections_ = static_cast<int>(kw::integerValue(dict.string("KWMaxConnections")));
    if (dict.contains("KWMaxPersistentConnections"))
        maxPersistentConnections_ = static_cast<int>(kw::integerValue(dict.string("KWMaxPersistentConnections")));
    if (dict.contains("KWPersistentConnTimeout"))
        persistentConnTimeout_ = static_cast<int>(kw::integerValue(dict.string("KWPersistentConnTimeout")));
    // The constructor's rule again, applied after both values are in, because the dictionary may
    // hold just one of them: a limit of 2 with 5 persistent connections gives 2 and 2.
    maxConnections_ = std::max(1, maxConnections_);
    maxPersistentConnections_ = std::clamp(maxPersistentConnections_, 0, maxConnections_);
    // setAddressInfo fills these buffers only when an address needs the proxy; without the
    // clearing, requests for the former host would remain.
    socksLoginBuffer_.clear();
    socksBindBuffer_.clear();
    return setAddressInfo();
}

// Lowering the limits closes nothing. getFileHandle opens no new handle until the pool and the
// pending openings are below the new limit, and the persistent marks of pooled handles are left as
// they are.
void KWRemoteFileSystemRep::setConnectionLimits(int maxConnections, int maxPersistentConnections) {
    std::lock_guard lock(poolLock());
    maxConnections_ = std::max(1, maxConnections);
    maxPersistentConnections_ = std::clamp(maxPersistentConnections, 0, maxConnections_);
}

std::optional<kw::PLDict> KWRemoteFileSystemRep::stateDict() const {
    auto d = KWFileSystemRep::stateDict();
    if (!d) return d;
    // A custom port of 0 is not written. The numbers go out as text, the form in which setUserDict
    // reads them.
    if (customPort_ != 0) d->set("KWCustomPort", std::to_string(customPort_));
    d->set("KWMaxConnections", std::to_string(maxConnections_));
    d->set("KWMaxPersistentConnections", std::to_string(maxPersistentConnections_));
    d->set("KWPersistentConnTimeout", std::to_string(persistentConnTimeout_));
    return d;
}

// ---- Addresses -----------------------------------------------------------------------------

bool KWRemoteFileSystemRep::socksEnabled() const { return kw::UserDefaults::standard().boolForKey("KWUseSocksProxy"); }

const std::vector<KWNetworkAddress>& KWRemoteFileSystemRep::localAddressMasks() {
    std::lock_guard lock(localNetworksLock());
    return localNetworks();
}

void KWRemoteFileSystemRep::setLocalAddressMasks(std::vector<KWNetworkAddress> networks) {
    std::lock_guard lock(localNetworksLock());
    localNetworks() = std::move(networks);
}

bool KWRemoteFileSystemRep::isIPAddress(std::string_view host) {
    int parts = 0;
    size_t i = 0;
    // Runs while i <= size, so that the part after a trailing dot is looked at too: "10.0.0." ends
    // in an empty part and is refused. Each part has one to three digits and a value of at most
    // 255, and there must be exactly four.
    while (i <= host.size()) {
        size_t dot = host.find('.', i);
        std::string_view part = host.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
        if (!allDigits(part) || part.size() > 3 || kw::integerValue(part) > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        i = dot + 1;
    }
    return parts == 4;
}

// Looser than isIPAddress: the text up to the first blank is looked at, and digits and dots in any
// number pass, so "10.1" is a mask and "10.1.a" is not. Empty text is refused.
bool KWRemoteFileSystemRep::isIPMask(std::string_view text) {
    size_t end = text.find(' ');
    std::string_view s = text.substr(0, end);
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool KWRemoteFileSystemRep::isLocalAddress(const KWNetworkAddress& address) {
    std::lock_guard lock(localNetworksLock());
    for (const KWNetworkAddress& net : localNetworks())
        if (net.containsAddress(address)) return true;
    return false;
}

bool KWRemoteFileSystemRep::isLocalAddressText(const std::string& ip) {
    std::lock_guard lock(localNetworksLock());
    for (const KWNetworkAddress& net : localNetworks())
        if (net.isSameNetworkIP(ip)) return true;
    return false;
}

bool KWRemoteFileSystemRep::needProxyForAddress(const std::string& address, bool isIP) const {
    kw::UserDefaults& defaults = kw::UserDefaults::standard();
    if (isIP && defaults.boolForKey("KWNoSocksOnLocalNetwork") && isLocalAddressText(address)) return false;
    const std::string lowered = kw::lowercaseString(address);
    for (const kw::PLValue& v : defaults.arrayForKey("KWNoSocksDomains")) {
        if (!v.isString() || v.str().empty()) continue;
        // An address is compared with the entries that look like addresses, a name with the
        // others, so an entry such as "0.1" has no effect on a name that happens to end in it.
        if (isIPMask(v.str()) != isIP) continue;
        if (endsWithFirstOccurrence(lowered, kw::lowercaseString(v.str()))) return false;
    }
    return true;
}

KWNetworkAddress* KWRemoteFileSystemRep::nextAddress() {
    for (KWNetworkAddress& a : networkAddresses_)
        if (!a.hasBeenTried()) return &a;
    return nullptr;
}

// Adds to `addresses` without clearing it, so the callers pass an empty list. `failure` is set
// even on success and has a meaning only when the answer is false.
bool KWRemoteFileSystemRep::resolveHost(const std::string& host, std::vector<KWNetworkAddress>& addresses,
                                        std::string& failure) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    // Set beforehand, so that a lookup that succeeds but yields no usable address also has a
    // reason.
    failure = "unknown host " + host;
    if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list); rc != 0) {
        // Only a name the resolver answered for is unknown; a resolver that failed says why.
        if (rc != EAI_NONAME && rc != EAI_NODATA && rc != EAI_ADDRFAMILY) failure = host + ": " + ::gai_strerror(rc);
        return false;
    }
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        auto a = KWNetworkAddress::fromSocketAddress(ai->ai_addr, ai->ai_addrlen);
        if (!a) continue;
        // The scope is part of the comparison: the same link-local address on two interfaces stays
        // two addresses.
        bool seen = std::any_of(addresses.begin(), addresses.end(), [&](const KWNetworkAddress& b) {
            return b.ipAddress() == a->ipAddress() && b.scopeId() == a->scopeId();
        });
        if (!seen) addresses.push_back(*a);
    }
    ::freeaddrinfo(list);
    return !addresses.empty();
}

// Fills networkAddresses_, or sets needHostNameResolution_ when the name is to be left to the
// proxy. Mode 1 resolves here and reports a failure, mode 2 leaves the name to the proxy at once,
// and other values resolve here but fall back to the proxy when that fails. Direct hosts are set
// to mode 1, as no proxy will see their name.
void KWRemoteFileSystemRep::getRemoteAddresses(int mode, std::string& error) {
    networkAddresses_.clear();
    needHostNameResolution_ = false;
    const std::string host = remoteHostName_;
    const std::string lowered = kw::lowercaseString(host);
    bool direct = false;
    bool localHost = false;

    if (!socksEnabled()) {
        direct = true;
        mode = 1;
        in_addr v4{};
        if (isIPMask(host) && ::inet_aton(host.c_str(), &v4) != 0) {
            auto a = KWNetworkAddress::newWithNetMask(0xFFFFFFFFu, v4.s_addr, host);
            a.setIsLocal(isLocalAddress(a));
            networkAddresses_.push_back(a);
            return;
        }
    } else {
        kw::UserDefaults& defaults = kw::UserDefaults::standard();
        bool noProxyDomain = false;
        for (const kw::PLValue& v : defaults.arrayForKey("KWNoSocksDomains"))
            if (v.isString() && !v.str().empty() && !isIPMask(v.str()) &&
                endsWithFirstOccurrence(lowered, kw::lowercaseString(v.str())))
                noProxyDomain = true;
        localHost = lowered == "localhost" || lowered == kw::lowercaseString(kw::hostName());
        // Without the direct mark, "localhost" could be asked for through the proxy, where it
        // would name another machine, and the proxy would be asked for a way to itself.
        if (localHost || lowered == kw::lowercaseString(defaults.stringForKey("KWSocksProxyServer")) || noProxyDomain) {
            direct = true;
            mode = 1;
        } else if (isIPAddress(host)) {
            in_addr v4{};
            ::inet_aton(host.c_str(), &v4);
            auto a = KWNetworkAddress::newWithNetMask(0xFFFFFFFFu, v4.s_addr, host);
            a.setIsLocal(isLocalAddress(a));
            a.setNeedProxy(needProxyForAddress(host, true));
            networkAddresses_.push_back(a);
            return;
        }
    }

    if (mode == 2) {
        needHostNameResolution_ = true;
        return;
    }
    std::vector<KWNetworkAddress> found;
    std::string failure;
    if (!resolveHost(host, found, failure)) {
        if (mode == 1)
            error += failure;
        else
            needHostNameResolution_ = true;
        return;
    }
    for (KWNetworkAddress& a : found) {
        a.setIsLocal(localHost || isLocalAddress(a));
        a.setNeedProxy(direct ? 0 : needProxyForAddress(a.ipAddress(), true));
    }
    // Local and direct first, then direct, then local through the proxy, then the rest.
    auto rank = [](const KWNetworkAddress& a) { return (a.needProxy() ? 2 : 0) + (a.isLocal() ? 0 : 1); };
    // A stable sort keeps the resolver's own order among addresses of equal rank.
    std::stable_sort(found.begin(), found.end(),
                     [&](const KWNetworkAddress& a, const KWNetworkAddress& b) { return rank(a) < rank(b); });
    networkAddresses_ = std::move(found);
}

std::string KWRemoteFileSystemRep::setAddressInfo() {
    kw::UserDefaults& defaults = kw::UserDefaults::standard();
    proxyHost_ = defaults.stringForKey("KWSocksProxyServer");
    long long port = defaults.integerForKey("KWDefaultSocksPort");
    // A preference outside 1 to 65535 gives 1080, the usual SOCKS port; unchecked, the cast would
    // wrap 65537 to 1.
    proxyPort_ = port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 1080;
    socksUserId_ = defaults.stringForKey("KWSocksUserId");
    int mode = static_cast<int>(defaults.integerForKey("KWNameResolution"));

    std::string error;
    getRemoteAddresses(mode, error);
    if (!error.empty()) return error;

    uint32_t destination = 0;
    if (needHostNameResolution_) {
        usesSocks_ = true;
    } else if (KWNetworkAddress* first = networkAddresses_.empty() ? nullptr : &networkAddresses_.front()) {
        // The first address decides, as the sorting has put the preferred one there. Its IPv4 form
        // is passed on in host byte order, as in connectThroughProxy; for an IPv6 address
        // destination stays 0.
        usesSocks_ = first->needProxy();
        if (!first->isIPv6()) destination = ntohl(first->netAddress());
    } else {
        usesSocks_ = false;
    }
    // The proxy is set up when any address needs it, not just the first, because openConnection
    // may go on to a later one that does. When none needs it, missing proxy settings are no error.
    bool anyProxy = needHostNameResolution_ ||
                    std::any_of(networkAddresses_.begin(), networkAddresses_.end(),
                                [](const KWNetworkAddress& a) { return a.needProxy(); });
    // Cleared first because resolveHost appends.
    proxyAddresses_.clear();
    if (!anyProxy) return {};

    if (proxyHost_.empty())
        return "In order to use SOCKS you have to enter the address of the proxy on the Global Preferences panel";
    if (socksUserId_.empty()) return "No SOCKS User id, cannot connect";
    in_addr v4{};
    if (isIPMask(proxyHost_) && ::inet_aton(proxyHost_.c_str(), &v4) != 0)
        proxyAddresses_.push_back(KWNetworkAddress::newWithNetMask(0xFFFFFFFFu, v4.s_addr, proxyHost_));
    else if (std::string failure; !resolveHost(proxyHost_, proxyAddresses_, failure))
        return failure;

    std::optional<std::string_view> name;
    if (needHostNameResolution_) name = remoteHostName_;
    auto connect = kw::socks::buildRequest(kw::socks::Connect, destinationPort(), destination, socksUserId_, name);
    auto bind = kw::socks::buildRequest(kw::socks::Bind, destinationPort(), destination, socksUserId_, name);
    if (!connect || !bind) return "The SOCKS user id or the host name is too long for a SOCKS request";
    socksLoginBuffer_ = *connect;
    socksBindBuffer_ = *bind;
    return {};
}

// ---- Opening TCP connections ---------------------------------------------------------------

std::string KWRemoteFileSystemRep::socksFailureText(int code) const {
    // -75 marks an attempt that got no SOCKS answer, so there is no reply to put into words.
    if (code >= 0 || code == -75) return {};
    // SOCKS replies are kept negated, 91 as -91. A reply of 0 would look like success that way, so
    // connectThroughProxy stores it as -94, which is turned back into 0 here.
    int reply = code == -94 ? 0 : -code;
    return kw::socks::errorMessage(reply, remoteHostName_, proxyHost_);
}

KWRemoteFileSystemRep::ConnectOutcome KWRemoteFileSystemRep::connectDirect(const KWNetworkAddress& address,
                                                                           uint16_t port) {
    ConnectOutcome out;
    socklen_t length = 0;
    sockaddr_storage s = address.socketAddress(port, &length);
    int error = 0;
    auto cancelled = [this]() { return openingCancelled(); };
    // The last callback passes the descriptor to recordInitSocket, so that deallocateHandle can
    // shut the socket down while this call is still waiting.
    out.fd = kw::net::connectWithTimeout(reinterpret_cast<sockaddr*>(&s), length, gConnectTimeout * 1000, cancelled,
                                         &error, [this](int fd) { recordInitSocket(fd); });
    if (out.fd < 0) {
        out.code = -75;
        out.detail = kw::net::describeAddress(reinterpret_cast<sockaddr*>(&s), length) + ": " + std::strerror(error);
    }
    return out;
}

KWRemoteFileSystemRep::ConnectOutcome KWRemoteFileSystemRep::connectThroughProxy(kw::socks::Command command,
                                                                                 const KWNetworkAddress* destination,
                                                                                 uint16_t port) {
    ConnectOutcome out;
    out.code = -75;
    // SOCKS 4 carries IPv4 addresses only: anything else goes to the proxy by name.
    std::optional<std::string_view> name;
    uint32_t address = 0;
    if (!destination || destination->isIPv6())
        name = remoteHostName_;
    else
        address = ntohl(destination->netAddress());
    auto request = kw::socks::buildRequest(command, port, address, socksUserId_, name);
    if (!request) {
        out.detail = "the SOCKS user id or the host name is too long for a SOCKS request";
        return out;
    }
    auto cancelled = [this]() { return openingCancelled(); };
    // The proxies are tried in turn until one accepts a connection; its answer is then final and
    // the remaining ones are not asked.
    for (const KWNetworkAddress& proxy : proxyAddresses_) {
        if (openingCancelled()) break;
        ConnectOutcome c = connectDirect(proxy, proxyPort_);
        if (c.fd < 0) {
            out.detail = "SOCKS server " + c.detail;
            continue;
        }
        int code = kw::socks::exchange(c.fd, *request, gConnectTimeout * 1000, cancelled);
        if (code == kw::socks::kGranted) return c;
        // The number is forgotten before the close. The other way round, deallocateHandle could
        // shut down a descriptor that has meanwhile been given out again.
        recordInitSocket(-1);
        ::close(c.fd);
        out.fd = -1;
        out.code = code == 0 ? -94 : -code;
        out.detail = "SOCKS server " + proxyDescription();
        return out;
    }
    return out;
}

KWRemoteFileSystemRep::ConnectOutcome KWRemoteFileSystemRep::openConnection(kw::socks::Command command) {
    const uint16_t port = destinationPort();
    if (needHostNameResolution_) return connectThroughProxy(command, nullptr, port);
    ConnectOutcome last;
    last.code = -75;
    last.detail = "no address";
    // Marks from an earlier call are cleared, since nextAddress would otherwise skip those
    // addresses.
    for (KWNetworkAddress& a : networkAddresses_) a.setHasBeenTried(0);
    while (KWNetworkAddress* a = nextAddress()) {
        if (openingCancelled()) break;
        // Marked before the attempt, so that a failed address is not returned again and the loop
        // ends.
        a->setHasBeenTried(1);
        ConnectOutcome c = a->needProxy() ? connectThroughProxy(command, a, port) : connectDirect(*a, port);
        if (c.fd >= 0) return c;
        kw::trace(1, "Connection to %s failed: %s\n", a->ipAddress().c_str(), c.detail.c_str());
        last = c;
        // A proxy that answered has spoken for the host; other addresses would fare no better.
        if (c.code != -75) break;
    }
    return last;
}

// ---- The pool ------------------------------------------------------------------------------

int KWRemoteFileSystemRep::testHandle(KWFileHandle& handle) { return handle.isValidHandle() ? 1 : 0; }

std::shared_ptr<KWFileHandle> KWRemoteFileSystemRep::newHandle(std::string&) { return nullptr; }

size_t KWRemoteFileSystemRep::pooledHandleCount() const {
    std::lock_guard lock(poolLock());
    return fileHandles_.size();
}

// Returns a handle with status 1, reserved for the caller. A null answer with nothing added to
// `errors` means that the limit is reached; a failed opening leaves a reason there. A turn of the
// loop that does not return has dropped an idle handle that failed its test, and the search starts
// again.
std::shared_ptr<KWFileHandle> KWRemoteFileSystemRep::getFileHandle(std::string& errors) {
    for (;;) {
        std::shared_ptr<KWFileHandle> idle;
        {
            std::lock_guard lock(poolLock());
            std::erase_if(fileHandles_, [](const auto& h) { return !h->isValidHandle(); });
            for (const auto& h : fileHandles_) {
                if (h->handleStatus() == 0) {
                    h->setHandleStatus(1);  // reserved: nobody else takes it while it is tested
                    idle = h;
                    break;
                }
            }
            if (!idle) {
                // Pending openings count as well: with a limit of 4, 3 pooled handles and 1
                // opening leave no room. Without them, two threads could both see 3 handles and
                // bring the pool to 5.
                if (static_cast<int>(fileHandles_.size()) + openingHandles_ >= maxConnections_) return nullptr;
                ++openingHandles_;  // the slot is ours while the new handle opens
            }
        }
        if (idle) {
            if (testHandle(*idle) == 1) {
                if (kw::loggingLevel() > 1)
                    kw::logFailure("KWRemoteFileSystemRep", "getFileHandle:",
                                   std::string(idle->isPersistent() ? "Retaining Persistent Handle " : "Retaining Non-Persistent Handle ") +
                                       idle->description());
                return idle;
            }
            {
                std::lock_guard lock(poolLock());
                std::erase(fileHandles_, idle);
            }
            idle->shutdownConnection();
            continue;
        }

        // The size shows whether newHandle added a reason of its own; if not, a general one is put
        // in.
        const size_t errorsBefore = errors.size();
        std::shared_ptr<KWFileHandle> fresh = newHandle(errors);
        std::lock_guard lock(poolLock());
        // The reservation is given back under the same lock that adds the handle to the pool, so
        // no other thread sees the slot as free in between.
        --openingHandles_;
        if (!fresh) {
            if (errors.size() == errorsBefore) errors += "Connection to " + remoteHostName_ + " refused";
            return nullptr;
        }
        int persistent = static_cast<int>(std::count_if(fileHandles_.begin(), fileHandles_.end(),
                                                        [](const auto& h) { return h->isPersistent(); }));
        // The count does not yet include the fresh handle: with a maximum of 2, the first two
        // become persistent and a third does not.
        fresh->setIsPersistent(persistent < maxPersistentConnections_ ? 1 : 0);
        fresh->setHandleStatus(1);
        fileHandles_.push_back(fresh);
        if (kw::loggingLevel() > 1)
            kw::logFailure("KWRemoteFileSystemRep", "getFileHandle:",
                           std::string(fresh->isPersistent() ? "Allocated Persistent Handle " : "Allocated Non-Persistent Handle ") +
                               fresh->description());
        return fresh;
    }
}

// A valid persistent handle goes back to status 0 for the next caller; a non-persistent one leaves
// the pool and is closed. Once closing_ is set, persistent ones are closed as well. The decision
// is made under the lock, the shutdown follows after it.
void KWRemoteFileSystemRep::handleReleased(const std::shared_ptr<KWFileHandle>& handle) {
    if (!handle) return;
    bool close = false;
    {
        std::lock_guard lock(poolLock());
        auto it = std::find(fileHandles_.begin(), fileHandles_.end(), handle);
        if (it == fileHandles_.end()) {
            close = handle->isValidHandle();  // not ours (or dropped already): nobody else will close it
        } else if (!handle->isValidHandle()) {
            fileHandles_.erase(it);
        } else if (handle->isPersistent() && !closing_) {
            handle->setHandleStatus(0);
            if (kw::loggingLevel() > 1)
                kw::logFailure("KWRemoteFileSystemRep", "handleReleased:",
                               "Releasing Persistent Handle " + handle->description() + " to the pool");
        } else {
            fileHandles_.erase(it);
            close = true;
            if (kw::loggingLevel() > 1)
                kw::logFailure("KWRemoteFileSystemRep", "handleReleased:",
                               "Deallocating Non-Persistent Handle " + handle->description());
        }
    }
    if (close) handle->shutdownConnection();
}

void KWRemoteFileSystemRep::checkPersConnTimeouts() {
    // Nothing expires while operations are counted; the next run of the timer looks again.
    if (numOps() > 0) return;
    std::vector<std::shared_ptr<KWFileHandle>> expired;
    {
        std::lock_guard lock(poolLock());
        std::erase_if(fileHandles_, [&](const auto& h) {
            // A handle with a status other than 0 is reserved by a caller, and closing it would
            // break the work in progress.
            if (h->handleStatus() != 0 || !h->isPersistent() || !h->hasTimedOut(persistentConnTimeout_)) return false;
            if (kw::loggingLevel() > 1)
                kw::logFailure("KWRemoteFileSystemRep", "_checkPersConnTimeouts", "Handle " + h->description() + " timed out");
            expired.push_back(h);
            return true;
        });
    }
    for (auto& h : expired) h->shutdownConnection();
}

void KWRemoteFileSystemRep::closeConnection() {
    if (closing_) return;
    std::vector<std::shared_ptr<KWFileHandle>> idle;
    {
        std::lock_guard lock(poolLock());
        std::erase_if(fileHandles_, [&](const auto& h) {
            if (h->handleStatus() != 0) {
                h->interrupt();  // its operation ends and gives it back
                // Kept, so that handleReleased still finds it in the pool and settles it there.
                return false;
            }
            idle.push_back(h);
            return true;
        });
    }
    for (auto& h : idle) h->shutdownConnection();
    persConnTimer_.reset();
    KWFileSystemRep::closeConnection();
}

void KWRemoteFileSystemRep::recordInitSocket(int fd) {
    std::lock_guard lock(initSocketLock_);
    initSocket_ = fd;
}

void KWRemoteFileSystemRep::deallocateHandle() {
    KWFileSystemRep::deallocateHandle();
    // Under the lock the socket cannot be closed (and its number reused) meanwhile.
    std::lock_guard lock(initSocketLock_);
    // A shutdown wakes a thread that waits on the socket but leaves the close to the code that
    // opened it. The bound skips -1, which stands for no socket, and the standard descriptors 0 to
    // 2.
    if (initSocket_ > 2) ::shutdown(initSocket_, SHUT_RDWR);
}
