// What an FTP server sends on the control connection: any bytes read as replies (multi-line
// replies, Telnet options, overlong lines), each ending the read with a reply class or as a
// lost connection, never more than a line's limit kept, and the PASV and PWD readings of
// each final line within their bounds.
#include "FuzzSupport.h"

#include "ftp/FtpControl.h"
#include "ftp/FtpData.h"
#include "ftp/FtpDirectory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr size_t kMaxInput = 16384;
constexpr int kTimeoutSeconds = 1;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    const bool sent = ::send(sv[1], data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    ::shutdown(sv[1], SHUT_WR);
    if (sent) {
        kw::ftp::Control control(std::make_unique<kw::ftp::SocketStream>(sv[0], kTimeoutSeconds));
        // Every reply takes at least one line end, so the input bounds the replies.
        for (size_t replies = 0; replies <= size; ++replies) {
            kw::ftp::Reply r = control.readReply(false, nullptr);
            kwfuzz::require(!r.abandoned, "a read without a status word was abandoned");
            kwfuzz::require(r.line.size() <= kw::ftp::kMaxReplyLineKept, "a reply line beyond the limit was kept");
            kwfuzz::require(r.line.find_first_of("\r\n") == std::string::npos, "a line end stayed in a reply line");
            if (r.lost()) {
                kwfuzz::require(r.result == 4 && r.code == kw::ftp::kCodeConnectionLost, "a lost connection has another code");
                kwfuzz::require(control.unusable(), "a lost connection is still counted in step");
                break;
            }
            kwfuzz::require(r.code >= 0 && r.code <= 999 && r.result == r.code / 100, "the class is not the code's first digit");
            if (auto at = kw::ftp::parsePasvReply(r.line)) kw::ftp::portArgument(*at);
            if (auto path = kw::ftp::parsePwdReply(r.line))
                kwfuzz::require(path->size() <= r.line.size(), "a PWD path is longer than its reply");
        }
    } else {
        ::close(sv[0]);
    }
    ::close(sv[1]);
    return 0;
}
