/*
 * Checks the SOCKS 4 and 4A client byte by byte, without a network. Requests are compared with
 * sequences written out by hand, and replies come over a socket pair whose far end plays the
 * proxy. A helper runs that end in a thread, sends a canned answer and hands back the client's
 * code; the time-out test keeps its own pair and leaves the far end silent. The last test ties the
 * codes to the texts shown for them.
 */
#include "remote/Socks.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

TEST(SocksRequest, ConnectCarriesPortAddressAndUserId) {
    // Port 5120 is 0x1400, so the expected bytes 0x14, 0x00 prove that the high byte goes first.
    auto r = kw::socks::buildRequest(kw::socks::Connect, 5120, 0x7F000001, "kwuser");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, bytes({4, 1, 0x14, 0x00, 127, 0, 0, 1}) + "kwuser" + std::string(1, '\0'));
}

TEST(SocksRequest, FourAUsesTheMarkerAndAppendsTheName) {
    // Both requests of a connection need the name: BIND is the one of data connections.
    for (auto command : {kw::socks::Connect, kw::socks::Bind}) {
        auto r = kw::socks::buildRequest(command, 22, 0x0A000001, "u", std::string_view("far.example"));
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, bytes({4, command, 0, 22, 0, 0, 0, 1}) + "u" + std::string(1, '\0') + "far.example" +
                          std::string(1, '\0'));
    }
}

TEST(SocksRequest, RefusesWhatCannotBeSentSafely) {
    std::string longName(kw::socks::kMaxRequestLength, 'a');
    EXPECT_FALSE(kw::socks::buildRequest(kw::socks::Connect, 1, 1, "user", std::string_view(longName)));
    EXPECT_FALSE(kw::socks::buildRequest(kw::socks::Connect, 1, 1, longName));
    // The length 5 keeps the NUL inside the string. On the wire it would end the field early.
    EXPECT_FALSE(kw::socks::buildRequest(kw::socks::Connect, 1, 1, std::string("us\0er", 5)));
    EXPECT_FALSE(kw::socks::buildRequest(kw::socks::Connect, 1, 1, "user", std::string_view("ho\0st", 5)));
    // An empty name differs from no name: leaving the argument out gives a plain SOCKS 4 request.
    EXPECT_FALSE(kw::socks::buildRequest(kw::socks::Connect, 1, 1, "user", std::string_view("")));
    // The largest request that fits is still built.
    std::string fits(kw::socks::kMaxRequestLength - 9, 'u');
    // Eight fixed bytes and the NUL after the user id are the 9 taken off above.
    auto r = kw::socks::buildRequest(kw::socks::Connect, 1, 1, fits);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), kw::socks::kMaxRequestLength);
}

// A proxy that answers with the given bytes and closes: replies no real proxy sends.
int exchangeWith(const std::string& answer, kw::socks::Reply* reply = nullptr) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::thread proxy([&]() {
        char request[64];
        // Takes the 10 request bytes first, so that the proxy does not close with data unread.
        [[maybe_unused]] ssize_t n = ::read(sv[1], request, sizeof request);
        [[maybe_unused]] ssize_t w = ::write(sv[1], answer.data(), answer.size());
        ::close(sv[1]);
    });
    auto request = kw::socks::buildRequest(kw::socks::Connect, 1, 1, "u");
    int code = kw::socks::exchange(sv[0], *request, 2000, nullptr, reply);
    // Joined before the return, as the thread uses the local descriptors by reference.
    proxy.join();
    ::close(sv[0]);
    return code;
}

TEST(SocksExchange, ReadsTheCodeOfAFullReply) {
    kw::socks::Reply reply;
    // 0x0438 is 1080: the port is read high byte first.
    EXPECT_EQ(exchangeWith(bytes({0, 90, 0x04, 0x38, 127, 0, 0, 1}), &reply), 90);
    EXPECT_EQ(reply.port, 1080);
    EXPECT_EQ(reply.address, 0x7F000001u);
    EXPECT_EQ(exchangeWith(bytes({0, 91, 0, 0, 0, 0, 0, 0})), 91);
}

TEST(SocksExchange, AShortOrMissingReplyIsNoReply) {
    EXPECT_EQ(exchangeWith(bytes({0, 90, 0})), 0);
    EXPECT_EQ(exchangeWith(""), 0);
    // Code 0 is no answer a proxy gives; it must not read as "no reply" nor as granted.
    EXPECT_NE(exchangeWith(bytes({0, 0, 0, 0, 0, 0, 0, 0})), 90);
}

// Eight bytes from something that is no SOCKS 4 proxy: none may pass for "granted".
TEST(SocksExchange, OnlyAVersionZeroReplyIsAReply) {
    struct Case {
        const char* what;
        std::string answer;
    } cases[] = {
        {"version 4", bytes({4, 90, 0, 0, 0, 0, 0, 0})},
        {"version 5", bytes({5, 90, 0, 0, 0, 0, 0, 0})},
        {"an HTTP server", "HTTP/1.1 400 Bad Request\r\n"},
        {"code 0", bytes({0, 0, 0, 0, 0, 0, 0, 0})},
    };
    // The HTTP text has 'H' where a reply has its version byte 0.
    for (const Case& c : cases) EXPECT_EQ(exchangeWith(c.answer), kw::socks::kNotAReply) << c.what;
    EXPECT_EQ(kw::socks::errorMessage(kw::socks::kNotAReply, "h", "p"),
              "SOCKS ERROR: SOCKS server p did not answer with a SOCKS 4 reply");
}

TEST(SocksExchange, ASilentProxyTimesOut) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto request = kw::socks::buildRequest(kw::socks::Connect, 1, 1, "u");
    auto start = std::chrono::steady_clock::now();
    // Both ends stay open, so only the time-out of 300 ms can end the wait.
    EXPECT_EQ(kw::socks::exchange(sv[0], *request, 300, nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST(SocksMessages, NameHostAndProxy) {
    EXPECT_EQ(kw::socks::errorMessage(0, "h", "p"), "SOCKS ERROR: Server failed to respond");
    EXPECT_EQ(kw::socks::errorMessage(91, "h", "p"), "SOCKS ERROR: request to connect to h rejected by SOCKS server p");
    EXPECT_EQ(kw::socks::errorMessage(92, "h", "p"),
              "SOCKS ERROR: request rejected because SOCKS server p cannot connect to identd on the client");
    EXPECT_EQ(kw::socks::errorMessage(93, "h", "p"),
              "SOCKS ERROR: request rejected because the client program and identd report different user-ids");
    EXPECT_EQ(kw::socks::errorMessage(99, "h", "p"), "");
}

}  // namespace
