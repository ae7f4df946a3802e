// What a SOCKS 4 proxy answers to CONNECT and to BIND (two replies): any bytes read as a
// reply code with its port and address, as no reply, or as a refusal; none is taken for a
// granted connection unless it says so.
#include "FuzzSupport.h"

#include "remote/Socks.h"

#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t kReplyLength = 8;
constexpr int kTimeoutMs = 1000;

// Checks one reply read from `fd` against the bytes at `bytes` (of which `available` were sent).
void checkReply(int code, const kw::socks::Reply& reply, const uint8_t* bytes, size_t available) {
    if (available < kReplyLength) {
        kwfuzz::require(code == 0, "a short reply was read as a reply");
        return;
    }
    kwfuzz::require(code > 0, "a whole reply was read as no reply");
    kwfuzz::require(code != kw::socks::kGranted || bytes[1] == kw::socks::kGranted, "a refusal passed for a grant");
    kwfuzz::require(reply.code == bytes[1] && reply.version == bytes[0], "the reply's code or version is read wrongly");
    kwfuzz::require(reply.port == (bytes[2] << 8 | bytes[3]), "the reply's port is read wrongly");
    kwfuzz::require(reply.address == (uint32_t(bytes[4]) << 24 | uint32_t(bytes[5]) << 16 | uint32_t(bytes[6]) << 8 | bytes[7]),
                    "the reply's address is read wrongly");
    kw::socks::errorMessage(code, "host.example", "proxy.example:1080");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4 * kReplyLength) return 0;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    const bool sent = ::send(sv[1], data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    ::shutdown(sv[1], SHUT_WR);
    if (sent) {
        auto request = kw::socks::buildRequest(kw::socks::Bind, 21, 0x7F000001, "user");
        kwfuzz::require(request.has_value(), "a plain request was not built");
        kw::socks::Reply first, second;
        const int code = kw::socks::exchange(sv[0], *request, kTimeoutMs, nullptr, &first);
        checkReply(code, first, data, size);
        if (size >= kReplyLength) {
            const int next = kw::socks::readReply(sv[0], kTimeoutMs, nullptr, &second);
            checkReply(next, second, data + kReplyLength, size - kReplyLength);
        }
    }
    ::close(sv[0]);
    ::close(sv[1]);
    return 0;
}
