/*
 * Exercises how a remote document reads its connection dictionary, orders the addresses of a host,
 * chooses between a direct route and a SOCKS proxy, connects, and lends handles from a pool.
 * TestRemote replaces name lookup with a table and handles with socket pairs, so the pool tests
 * need no server; the connection tests use listeners on the loopback. A test typically writes
 * defaults, makes a document, passes a dictionary to setUserDict, which returns an error text or
 * an empty string, and then looks at the addresses or borrows handles. The defaults belong to the
 * whole process, so the fixture removes its keys after each test.
 */
#include "app/KWAppController.h"
#include "engine/KWFileHandle.h"
#include "platform/UserDefaults.h"
#include "remote/KWRemoteFileSystemRep.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

namespace {

// Makes an address for one host: the mask has all 32 bits set. inet_aton stores the address in
// network byte order, which is what is passed on.
KWNetworkAddress v4(const char* text) {
    in_addr a{};
    ::inet_aton(text, &a);
    return KWNetworkAddress::newWithNetMask(0xFFFFFFFFu, a.s_addr, text);
}

// Makes an address that stands for a whole network. Address and mask are both in network byte
// order, so they can be combined bit by bit.
KWNetworkAddress network(const char* address, const char* mask) {
    in_addr a{}, m{};
    ::inet_aton(address, &a);
    ::inet_aton(mask, &m);
    return KWNetworkAddress::newWithNetMask(m.s_addr, a.s_addr, address);
}

// A document whose host names resolve from a table, and whose handles are socket pairs.
class TestRemote : public KWRemoteFileSystemRep {
public:
    // Host name to dotted addresses. The order of the list is the order in which the lookup
    // reports them, which the ordering tests depend on.
    std::map<std::string, std::vector<std::string>> names;
    // Counts the socket pairs made, which tells a reused handle from a new one. It is atomic
    // because several borrowers may open at once.
    std::atomic<int> opened{0};
    // Stretches each opening so that borrowers on other threads overlap with it.
    std::atomic<int> openDelayMs{0};
    // When false, testHandle rejects even handles that are still open.
    std::atomic<bool> handlesWork{true};
    // The far ends stay open until the document goes, so that the near ends do not see an end of
    // file. Guarded by peerLock.
    std::vector<int> peerEnds;
    std::mutex peerLock;

    // The port used when neither the host name nor the dictionary gives one.
    uint16_t protocolPort() const override { return 512; }

    bool resolveHost(const std::string& host, std::vector<KWNetworkAddress>& out, std::string& failure) override {
        // IPv6 literals go to the real resolver; names never leave the table.
        if (host.find(':') != std::string::npos) return KWRemoteFileSystemRep::resolveHost(host, out, failure);
        auto it = names.find(host);
        if (it == names.end()) {
            // This text comes back to the caller of setUserDict unchanged, and the tests compare
            // it word for word.
            failure = "unknown host " + host;
            return false;
        }
        for (const std::string& a : it->second) out.push_back(v4(a.c_str()));
        return true;
    }

    std::shared_ptr<KWFileHandle> newHandle(std::string&) override {
        if (openDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(openDelayMs));
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
        {
            // Openings may run on several threads at once, and the vector cannot be appended to by
            // two of them together.
            std::lock_guard lock(peerLock);
            peerEnds.push_back(sv[1]);
        }
        ++opened;
        // One end of the pair serves as both descriptors of the handle.
        return std::make_shared<KWFileHandle>(sv[0], sv[0]);
    }
    // The conditional applies to the whole conjunction: 1 only for an open handle while
    // handlesWork is set.
    int testHandle(KWFileHandle& h) override { return h.isValidHandle() && handlesWork ? 1 : 0; }

    // Closes the far ends only; the near ends were given to the handles.
    ~TestRemote() override {
        for (int fd : peerEnds) ::close(fd);
    }
};

// Starts each test from the same settings: proxy off, names resolved here, local networks direct,
// at most 4 connections of which 2 are kept, and a 5 minute idle limit. Tests change them through
// set(), never directly, so that TearDown knows what to remove.
class RemoteTest : public ::testing::Test {
protected:
    kw::UserDefaults& defaults = kw::UserDefaults::standard();
    // The keys written by set(). A key set twice is listed twice, so it is also removed twice.
    std::vector<std::string> touched;

    // Runs once for each suite, and PoolTest inherits it, so initialize has to stand being called
    // again in the same process.
    static void SetUpTestSuite() { KWAppController::initialize(); }
    void SetUp() override {
        // Fixed networks take the place of the machine's own, so which addresses count as local
        // does not depend on where the tests run.
        KWRemoteFileSystemRep::setLocalAddressMasks({network("127.0.0.0", "255.0.0.0"), network("192.168.1.0", "255.255.255.0")});
        set("KWUseSocksProxy", "NO");
        set("KWSocksProxyServer", "");
        set("KWDefaultSocksPort", "1080");
        set("KWSocksUserId", "tester");
        set("KWNameResolution", "1");
        set("KWNoSocksOnLocalNetwork", "YES");
        set("KWNoSocksDomains", "()");
        set("KWMaxConnections", "4");
        set("KWMaxPersistentConnections", "2");
        set("KWPersistentConnTimeout", "5");
    }
    void TearDown() override {
        for (const auto& k : touched) defaults.removeObject(k);
    }
    void set(const std::string& key, const std::string& value) {
        defaults.setObject(key, value);
        touched.push_back(key);
    }
    // The proxy's own name has to be resolved too: document() puts proxy.example in the table, and
    // any other name has to be added by the test or fail.
    void socksOn(const std::string& proxy = "proxy.example") {
        set("KWUseSocksProxy", "YES");
        set("KWSocksProxyServer", proxy);
    }
    // Holds just the host and the user. The host may carry a port; tests add the keys for a custom
    // port or connection limits.
    static kw::PLDict connection(const std::string& host) {
        kw::PLDict d;
        d.set("RemoteHostName", host);
        d.set("Username", "joe");
        return d;
    }
    std::shared_ptr<TestRemote> document() {
        auto doc = std::make_shared<TestRemote>();
        doc->names["proxy.example"] = {"10.9.9.9"};
        return doc;
    }
    static std::vector<std::string> order(const KWRemoteFileSystemRep& doc) {
        std::vector<std::string> out;
        for (const auto& a : doc.networkAddresses()) out.push_back(a.ipAddress() + (a.needProxy() ? "/proxy" : ""));
        return out;
    }
};

TEST_F(RemoteTest, IPAddressAndMaskTexts) {
    struct Case {
        const char* text;
        bool address, mask;
    } cases[] = {{"10.0.0.1", true, true},  {"255.255.255.255", true, true}, {"10.0.0.256", false, true},
                 {"10.0.1", false, true},   {"1.2.3.4.5", false, true},      {"host.example", false, false},
                 {"10.0.0.1 x", false, true}, {"", false, false},           {"1..2.3", false, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(KWRemoteFileSystemRep::isIPAddress(c.text), c.address) << c.text;
        EXPECT_EQ(KWRemoteFileSystemRep::isIPMask(c.text), c.mask) << c.text;
    }
}

TEST_F(RemoteTest, PortsFromTheHostNameAndTheDocument) {
    struct Case {
        const char* host;
        const char* customPort;  // nullptr: key absent
        const char* error;       // substring, nullptr: none
        const char* hostAfter;
        int port;
    } cases[] = {
        {"10.0.0.1:2222", nullptr, nullptr, "10.0.0.1", 2222},
        {"10.0.0.1", "2121", nullptr, "10.0.0.1", 2121},
        {"10.0.0.1:2222", "2121", nullptr, "10.0.0.1", 2222},  // the host name's port wins
        {"[::1]:2200", nullptr, nullptr, "::1", 2200},
        {"::1", nullptr, nullptr, "::1", 0},  // an IPv6 address has no port of its own
        {"10.0.0.1:65536", nullptr, "Invalid port", nullptr, 0},
        {"10.0.0.1:0", nullptr, "Invalid port", nullptr, 0},
        {"10.0.0.1:22x", nullptr, "Invalid port", nullptr, 0},
        {"10.0.0.1", "70000", "Invalid port", nullptr, 0},
        {"10.0.0.1", "-1", "Invalid port", nullptr, 0},
        {":22", nullptr, "No Host Name", nullptr, 0},
    };
    for (const Case& c : cases) {
        auto doc = document();
        kw::PLDict d = connection(c.host);
        if (c.customPort) d.set("KWCustomPort", c.customPort);
        std::string error = doc->setUserDict(d);
        // A row that expects an error has no host or port to compare, so it ends here.
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.host << ": " << error;
            continue;
        }
        EXPECT_EQ(error, "") << c.host;
        EXPECT_EQ(doc->remoteHostName(), c.hostAfter) << c.host;
        EXPECT_EQ(doc->customPort(), c.port) << c.host;
        EXPECT_EQ(doc->destinationPort(), c.port ? c.port : 512) << c.host;
    }
}

// The maximum is raised to at least 1, and the number of kept connections is then held between 0
// and that maximum: 0 and 2 become 1 and 1, 3 and 5 become 3 and 3, and -1 becomes 0.
TEST_F(RemoteTest, ConnectionLimitsAreKeptConsistent) {
    struct Case {
        const char* max;
        const char* persistent;
        int maxAfter, persistentAfter;
    } cases[] = {{"0", "2", 1, 1}, {"3", "5", 3, 3}, {"2", "-1", 2, 0}, {"6", "2", 6, 2}};
    for (const Case& c : cases) {
        auto doc = document();
        kw::PLDict d = connection("10.0.0.1");
        d.set("KWMaxConnections", c.max);
        d.set("KWMaxPersistentConnections", c.persistent);
        ASSERT_EQ(doc->setUserDict(d), "");
        EXPECT_EQ(doc->maxConnections(), c.maxAfter) << c.max;
        EXPECT_EQ(doc->maxPersistentConnections(), c.persistentAfter) << c.persistent;
    }
}

TEST_F(RemoteTest, DirectAddressesAreResolvedWithoutTheProxy) {
    auto doc = document();
    ASSERT_EQ(doc->setUserDict(connection("10.0.0.1")), "");
    EXPECT_EQ(order(*doc), std::vector<std::string>{"10.0.0.1"});
    EXPECT_FALSE(doc->usesSocks());

    auto unknown = document();
    EXPECT_EQ(unknown->setUserDict(connection("nowhere.example")), "unknown host nowhere.example");
}

TEST_F(RemoteTest, AddressesAreOrderedLocalAndDirectFirst) {
    socksOn();
    set("KWNoSocksOnLocalNetwork", "YES");
    set("KWNoSocksDomains", "(\"10.1.2.3\")");
    auto doc = document();
    // far and proxied, local (so direct), direct by the address entry, local again
    doc->names["multi.example"] = {"8.8.8.8", "192.168.1.7", "10.1.2.3", "127.0.0.5"};
    ASSERT_EQ(doc->setUserDict(connection("multi.example")), "");
    EXPECT_EQ(order(*doc), (std::vector<std::string>{"192.168.1.7", "127.0.0.5", "10.1.2.3", "8.8.8.8/proxy"}));
    EXPECT_FALSE(doc->usesSocks());  // the first address is reached directly
}

TEST_F(RemoteTest, WhatNeverGoesThroughTheProxy) {
    // The exemption for local networks is off below, so a direct route in these rows has to come
    // from another rule: localhost in any case, the proxy itself, a domain entry or an address
    // entry.
    socksOn();
    set("KWNoSocksOnLocalNetwork", "NO");
    set("KWNoSocksDomains", "(\"inside.example\", \"10.1\")");
    struct Case {
        const char* host;
        std::vector<std::string> resolved;
        std::vector<std::string> expected;
    } cases[] = {
        {"localhost", {"127.0.0.1"}, {"127.0.0.1"}},
        {"LocalHost", {"127.0.0.1"}, {"127.0.0.1"}},
        {"proxy.example", {"10.9.9.9"}, {"10.9.9.9"}},
        {"a.inside.example", {"8.8.8.8", "8.8.4.4"}, {"8.8.8.8", "8.8.4.4"}},
        // an address entry applies only to addresses that end with it
        {"10.2.10.1", {}, {"10.2.10.1"}},
        {"10.1.2.3", {}, {"10.1.2.3/proxy"}},
        {"outside.example", {"10.2.10.1", "10.1.2.3"}, {"10.2.10.1", "10.1.2.3/proxy"}},
    };
    for (const Case& c : cases) {
        auto doc = document();
        // Rows without addresses name the host by a dotted address. It is not in the table, so
        // setUserDict has to take it as it is, without a lookup.
        if (!c.resolved.empty()) doc->names[c.host] = c.resolved;
        ASSERT_EQ(doc->setUserDict(connection(c.host)), "") << c.host;
        EXPECT_EQ(order(*doc), c.expected) << c.host;
    }
}

// Mode 2 leaves the name to the proxy even where the table knows it. Mode 1 resolves here only, so
// an unknown name is an error. Mode 0 tries here first and turns to the proxy when that fails.
TEST_F(RemoteTest, NameResolutionModes) {
    socksOn();
    set("KWNoSocksOnLocalNetwork", "NO");
    struct Case {
        const char* mode;
        const char* host;
        bool byProxy;        // 4A: the proxy resolves the name
        const char* error;
    } cases[] = {{"2", "known.example", true, ""},
                 {"1", "unknown.example", false, "unknown host unknown.example"},
                 {"0", "unknown.example", true, ""},
                 {"0", "known.example", false, ""}};
    for (const Case& c : cases) {
        set("KWNameResolution", c.mode);
        auto doc = document();
        doc->names["known.example"] = {"8.8.8.8"};
        EXPECT_EQ(doc->setUserDict(connection(c.host)), c.error) << c.mode << c.host;
        EXPECT_EQ(doc->needHostNameResolution(), c.byProxy) << c.mode << c.host;
        if (c.byProxy) {
            // The request carries 0.0.0.1 and the name.
            const std::string& r = doc->socksLoginBuffer();
            // Eight bytes are the fixed start of a SOCKS 4 request: version, command, two for the
            // port and four for the address, which is why the address is read at offset 4.
            ASSERT_GE(r.size(), 8u);
            // The length is given because the text contains zero bytes and would otherwise end at
            // the first.
            EXPECT_EQ(r.substr(4, 4), std::string("\0\0\0\1", 4));
            // The search includes the closing zero byte, without which the proxy could not tell
            // where the name ends.
            EXPECT_NE(r.find(std::string(c.host) + '\0'), std::string::npos);
            // The second byte is the command, and 2 asks the proxy to bind instead of connect.
            EXPECT_EQ(doc->socksBindBuffer()[1], 2);
            EXPECT_NE(doc->socksBindBuffer().find(std::string(c.host) + '\0'), std::string::npos);
        }
    }
}

TEST_F(RemoteTest, ProxySettingsThatCannotWork) {
    socksOn("");
    set("KWNoSocksOnLocalNetwork", "NO");
    auto doc = document();
    EXPECT_EQ(doc->setUserDict(connection("8.8.8.8")),
              "In order to use SOCKS you have to enter the address of the proxy on the Global Preferences panel");
    // The host is a plain address and needs no lookup, so the failure can only come from resolving
    // the proxy, whose name is missing from the table.
    socksOn("gone.example");
    doc = document();
    EXPECT_EQ(doc->setUserDict(connection("8.8.8.8")), "unknown host gone.example");
    // Back to a proxy the table knows, which leaves the user id as the only thing wrong.
    socksOn();
    set("KWSocksUserId", "");
    doc = document();
    EXPECT_EQ(doc->setUserDict(connection("8.8.8.8")), "No SOCKS User id, cannot connect");
}

TEST_F(RemoteTest, TheNextAddressIsTriedAfterARefusal) {
    // Two addresses that refuse, then one that listens: each is tried once.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind picks a free one and getsockname reads it back into this
    // structure.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(0x7F000003);  // 127.0.0.3
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof at;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
    const int port = ntohs(at.sin_port);

    auto doc = document();
    doc->names["three.example"] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    kw::PLDict d = connection("three.example:" + std::to_string(port));
    ASSERT_EQ(doc->setUserDict(d), "");
    auto outcome = doc->openConnection();
    ASSERT_GE(outcome.fd, 0) << outcome.detail;
    EXPECT_EQ(outcome.code, 0);
    for (const auto& a : doc->networkAddresses()) EXPECT_EQ(a.hasBeenTried(), 1) << a.ipAddress();
    sockaddr_in peer{};
    // getsockname wrote to len, so it is set again before its next use as a buffer size.
    len = sizeof peer;
    ::getpeername(outcome.fd, reinterpret_cast<sockaddr*>(&peer), &len);
    // The count of tries alone would not show which address answered; the peer of the socket does.
    EXPECT_EQ(ntohl(peer.sin_addr.s_addr), 0x7F000003u);
    ::close(outcome.fd);
    ::close(listener);

    // The listener is closed by now, so its port refuses everywhere and openConnection runs out of
    // addresses. The outcome then carries a negative descriptor, a code and a text with the
    // reason.
    auto none = document();
    none->names["shut.example"] = {"127.0.0.1", "127.0.0.2"};
    ASSERT_EQ(none->setUserDict(connection("shut.example:" + std::to_string(port))), "");
    auto failed = none->openConnection();
    EXPECT_LT(failed.fd, 0);
    EXPECT_EQ(failed.code, -75);
    EXPECT_NE(failed.detail.find("refused"), std::string::npos) << failed.detail;
}

// The scope of an IPv6 address (the link it is on) is part of where a connection goes.
TEST_F(RemoteTest, AnAddressKeepsItsScope) {
    // Scope 0 goes with the loopback address, which needs none; 1 and 7 go with a link-local one,
    // which is ambiguous without its link.
    for (uint32_t scope : {0u, 1u, 7u}) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        ASSERT_EQ(::inet_pton(AF_INET6, scope ? "fe80::1" : "::1", &in6.sin6_addr), 1);
        in6.sin6_scope_id = scope;
        auto a = KWNetworkAddress::fromSocketAddress(reinterpret_cast<sockaddr*>(&in6), sizeof in6);
        ASSERT_TRUE(a);
        socklen_t length = 0;
        // The port was not in the original address; it is supplied here, and must be added without
        // disturbing scope or address.
        sockaddr_storage back = a->socketAddress(2222, &length);
        ASSERT_EQ(length, sizeof(sockaddr_in6));
        const auto* out = reinterpret_cast<const sockaddr_in6*>(&back);
        EXPECT_EQ(out->sin6_scope_id, scope);
        EXPECT_EQ(ntohs(out->sin6_port), 2222);
        EXPECT_EQ(std::memcmp(&out->sin6_addr, &in6.sin6_addr, sizeof in6.sin6_addr), 0);
    }
}

// A host named by a link-local address and its interface ("fe80::1%lo") is reached on that
// link. The test runs again in a network namespace of its own, where it may give its own
// loopback such an address; nothing outside the namespace is touched.
TEST_F(RemoteTest, ALinkLocalHostIsReachedOnItsInterface) {
    // The variable tells the two runs apart. Without it this is the outer run, which only starts
    // the inner one and judges its output.
    if (!std::getenv("KW_LINK_LOCAL_NAMESPACE")) {
        if (std::system("timeout 20 unshare -rn ip link set lo up > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "no network namespace with ip(8) can be made here";
        char self[4096] = {};
        // readlink adds no closing zero. Reading one byte less than the zero-filled buffer holds
        // keeps the path terminated.
        ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
        // The path of this program follows the script and becomes $0 in it. With nodad the address
        // is usable at once, without the wait for duplicate detection. The filter repeats the name
        // of this test, so a rename has to be made here as well.
        std::string command =
            "timeout 60 unshare -rn sh -c 'ip link set lo up && ip -6 addr add fe80::1/64 dev lo nodad && "
            "KW_LINK_LOCAL_NAMESPACE=1 exec \"$0\" --gtest_filter=RemoteTest.ALinkLocalHostIsReachedOnItsInterface' '" +
            std::string(self) + "' 2>&1";
        std::string output;
        const int status = kwtest::runCommand(command, &output);
        // A skip in the inner run is passed on, or it would look like a failure of the check for a
        // passed test.
        if (output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << output;
        EXPECT_EQ(status, 0) << output;
        // The exit status is also 0 when the filter matches nothing, so the output has to show
        // that one test really passed.
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    // From here on the code runs inside the namespace, where the loopback has the address fe80::1.
    const unsigned lo = ::if_nametoindex("lo");
    int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, "fe80::1", &at.sin6_addr);
    // A link-local address can be bound only together with the interface it belongs to.
    at.sin6_scope_id = lo;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof at;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);

    auto doc = document();
    kw::PLDict d = connection("fe80::1%lo");
    // The colons of an IPv6 address leave no room for a plain ":port" suffix, so the port goes
    // into its own key.
    d.set("KWCustomPort", std::to_string(ntohs(at.sin6_port)));
    ASSERT_EQ(doc->setUserDict(d), "");
    EXPECT_EQ(doc->remoteHostName(), "fe80::1%lo");
    auto outcome = doc->openConnection();
    ASSERT_GE(outcome.fd, 0) << outcome.detail;
    sockaddr_in6 peer{};
    len = sizeof peer;
    ASSERT_EQ(::getpeername(outcome.fd, reinterpret_cast<sockaddr*>(&peer), &len), 0);
    // The scope of the peer shows that the "%lo" in the host name reached the socket.
    EXPECT_EQ(peer.sin6_scope_id, lo);
    ::close(outcome.fd);
    ::close(listener);
}

TEST_F(RemoteTest, AProxyThatAnswersInAnotherVersionIsNoWayThrough) {
    // A scripted proxy: it takes the request and answers "granted" in the version byte of a
    // request, not of a reply.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof at;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
    std::thread proxy([listener]() {
        pollfd p{listener, POLLIN, 0};
        // Gives up after five seconds, so the join below returns even if the document never
        // connects.
        if (::poll(&p, 1, 5000) != 1) return;
        int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        char request[256];
        [[maybe_unused]] ssize_t n = ::read(c, request, sizeof request);
        // 90 is the SOCKS 4 code for a granted request. A real reply starts with 0, so the 4 alone
        // has to make the document reject it.
        const char answer[8] = {4, 90, 0, 0, 0, 0, 0, 0};
        [[maybe_unused]] ssize_t w = ::write(c, answer, sizeof answer);
        ::close(c);
    });
    socksOn("127.0.0.1");
    set("KWDefaultSocksPort", std::to_string(ntohs(at.sin_port)));
    auto doc = document();
    ASSERT_EQ(doc->setUserDict(connection("10.1.2.3")), "");
    auto outcome = doc->openConnection();
    // The thread still uses the listener, so it has to end before the descriptor is closed.
    proxy.join();
    ::close(listener);
    EXPECT_LT(outcome.fd, 0);
    // The check above does not stop the test, so a connection made against expectation is still
    // closed.
    if (outcome.fd >= 0) ::close(outcome.fd);
    EXPECT_EQ(doc->socksFailureText(outcome.code), "SOCKS ERROR: SOCKS server 127.0.0.1 did not answer with a SOCKS 4 reply");
}

// Every protocol names its own port; there is no base port to fall back on.
static_assert(std::is_abstract_v<KWRemoteFileSystemRep>);

// ---- The pool

class PoolTest : public RemoteTest {
protected:
    // Makes a document with the given limits on total and kept connections. A failure is noted
    // with EXPECT because ASSERT returns no value and cannot be used in a function that has to
    // return one.
    std::shared_ptr<TestRemote> pool(const char* max, const char* persistent) {
        auto doc = document();
        kw::PLDict d = connection("10.0.0.1");
        d.set("KWMaxConnections", max);
        d.set("KWMaxPersistentConnections", persistent);
        EXPECT_EQ(doc->setUserDict(d), "");
        return doc;
    }
};

TEST_F(PoolTest, LendsUpToTheLimitAndReusesWhatIsGivenBack) {
    auto doc = pool("2", "2");
    std::string errors;
    auto a = doc->getFileHandle(errors);
    auto b = doc->getFileHandle(errors);
    ASSERT_TRUE(a && b);
    // All lent: none, and no error, so the caller waits.
    EXPECT_EQ(doc->getFileHandle(errors), nullptr);
    // The empty text separates "all lent" from a failed opening, which also gives no handle but
    // says why.
    EXPECT_EQ(errors, "");
    doc->handleReleased(a);
    auto c = doc->getFileHandle(errors);
    EXPECT_EQ(c, a);
    // The third loan opened nothing: it got back the handle that had just been released.
    EXPECT_EQ(doc->opened, 2);
    doc->handleReleased(b);
    doc->handleReleased(c);
    EXPECT_EQ(doc->pooledHandleCount(), 2u);
}

TEST_F(PoolTest, HandlesBeyondTheKeptOnesCloseWhenGivenBack) {
    auto doc = pool("3", "1");
    std::string errors;
    auto kept = doc->getFileHandle(errors);
    auto other = doc->getFileHandle(errors);
    ASSERT_TRUE(kept && other);
    // With one connection to keep, the first handle opened takes that place; the second is made
    // for a single loan, and its release closes it.
    EXPECT_TRUE(kept->isPersistent());
    EXPECT_FALSE(other->isPersistent());
    doc->handleReleased(other);
    EXPECT_FALSE(other->isValidHandle());
    doc->handleReleased(kept);
    EXPECT_TRUE(kept->isValidHandle());
    EXPECT_EQ(doc->pooledHandleCount(), 1u);

    // With nothing to keep, even the first handle is closed on its release and leaves the pool.
    auto none = pool("2", "0");
    auto h = none->getFileHandle(errors);
    none->handleReleased(h);
    EXPECT_FALSE(h->isValidHandle());
    EXPECT_EQ(none->pooledHandleCount(), 0u);
}

TEST_F(PoolTest, AnIdleHandleThatFailsItsTestIsReplaced) {
    auto doc = pool("1", "1");
    std::string errors;
    auto first = doc->getFileHandle(errors);
    doc->handleReleased(first);
    // Stays false for the rest of the test. The replacement is lent all the same, so the check
    // decides about idle handles and not about fresh ones.
    doc->handlesWork = false;
    auto second = doc->getFileHandle(errors);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_FALSE(first->isValidHandle());
    // The replacement is out on loan and still counted. With a limit of one, the failed handle had
    // to give up its slot before the new one could be opened.
    EXPECT_EQ(doc->pooledHandleCount(), 1u);
}

TEST_F(PoolTest, ConcurrentBorrowersNeverExceedTheLimit) {
    // Slow openings: without the slot reserved under the lock, every thread would open one.
    auto doc = pool("2", "2");
    doc->openDelayMs = 50;
    std::atomic<int> got{0};
    // Sized beforehand, so each thread writes its own element and the vector needs no lock.
    std::vector<std::shared_ptr<KWFileHandle>> handles(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i]() {
            std::string errors;
            handles[static_cast<size_t>(i)] = doc->getFileHandle(errors);
            if (handles[static_cast<size_t>(i)]) ++got;
        });
    for (auto& t : threads) t.join();
    // Nothing is given back before the threads have ended, so exactly two loans succeed and the
    // other six threads come away with none.
    EXPECT_EQ(got, 2);
    EXPECT_EQ(doc->opened, 2);
    // Six of the eight entries are null, so handleReleased has to accept a null pointer.
    for (auto& h : handles) doc->handleReleased(h);
}

TEST_F(PoolTest, SessionsThatDieInUseAreReplacedWhileOthersBorrow) {
    // A session that breaks is closed by its own operation, outside the pool's lock, while
    // other operations walk the pool; each gets a working handle in the end.
    auto doc = pool("3", "3");
    std::atomic<int> served{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i]() {
            // Six threads with 40 rounds each make the 240 loans expected below. There are twice
            // as many threads as slots, so some usually have to wait.
            for (int round = 0; round < 40; ++round) {
                std::string errors;
                std::shared_ptr<KWFileHandle> h;
                auto start = std::chrono::steady_clock::now();
                while (!(h = doc->getFileHandle(errors)) && kwtest::secondsSince(start) < 5) std::this_thread::yield();
                if (!h) return;  // counted as missing below
                // At work a moment, while the others walk the pool; then the session dies.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Each thread closes about every third session, and in each round number two of
                // the six do: threads 0 and 3 in round 0, threads 2 and 5 in round 1. The dead
                // handle is still given back, so its slot can be used again.
                if ((round + i) % 3 == 0) h->closeFile();
                doc->handleReleased(h);
                ++served;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(served, 240);
    EXPECT_LE(doc->pooledHandleCount(), 3u);
}

TEST_F(PoolTest, IdleKeptHandlesExpire) {
    auto doc = pool("2", "2");
    std::string errors;
    auto a = doc->getFileHandle(errors);
    auto b = doc->getFileHandle(errors);
    doc->handleReleased(a);
    // The limit is the 5 from SetUp: 6 * 60 is 360 seconds against 300.
    a->setLastTouched(std::time(nullptr) - 6 * 60);  // idle longer than the 5 minutes
    doc->checkPersConnTimeouts();
    EXPECT_FALSE(a->isValidHandle());
    EXPECT_TRUE(b->isValidHandle());  // lent handles are never expired
    // The remaining one is b, which counts although it is lent.
    EXPECT_EQ(doc->pooledHandleCount(), 1u);
    doc->handleReleased(b);
}

TEST_F(PoolTest, AFailedOpeningSaysSoAndFreesItsSlot) {
    class Refusing : public TestRemote {
    public:
        // Leaves the error text untouched, so the message checked below has to come from the pool
        // itself.
        std::shared_ptr<KWFileHandle> newHandle(std::string&) override { return nullptr; }
    };
    auto doc = std::make_shared<Refusing>();
    kw::PLDict d = connection("10.0.0.1");
    // With a single slot, a failed opening that kept it would make the second request look as if
    // all were lent: no handle and no error.
    d.set("KWMaxConnections", "1");
    ASSERT_EQ(doc->setUserDict(d), "");
    std::string errors;
    EXPECT_EQ(doc->getFileHandle(errors), nullptr);
    EXPECT_EQ(errors, "Connection to 10.0.0.1 refused");
    // Cleared so that the second message cannot be left over from the first attempt.
    errors.clear();
    EXPECT_EQ(doc->getFileHandle(errors), nullptr);
    EXPECT_EQ(errors, "Connection to 10.0.0.1 refused");  // tried again, not "all lent"
}

}  // namespace
