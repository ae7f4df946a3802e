// The command channel: commands out (never with a line break or NUL inside, never cut), the
// replies in, the Telnet abort sequence, and traces that never show a password or account.
#pragma once

#include "ftp/FtpReply.h"
#include "ftp/FtpStream.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace kw::ftp {

// A command line without its CR LF, as a 4096-byte buffer holds it with them and a NUL.
constexpr size_t kMaxCommandLength = 4093;

// Why a command cannot be sent as it is, or empty when it can: a CR, LF or NUL in it (an
// argument would become a second command), or more than kMaxCommandLength bytes.
std::string refusalFor(std::string_view command);

// The command as a trace shows it: "PASS" and "ACCT" without their argument.
std::string traceText(std::string_view command);

class Control {
public:
    explicit Control(std::unique_ptr<Stream> stream);

    Stream& stream() { return *stream_; }
    ReplyReader& reader() { return reader_; }
    // Puts a layer (TLS) over the stream: `wrap` is handed the old stream and answers the
    // new one. Only while no other thread can reach the connection (before its handle is
    // made). A null answer leaves the connection unusable.
    void wrapStream(const std::function<std::unique_ptr<Stream>(std::unique_ptr<Stream>)>& wrap);

    // What each data connection is wrapped in once the server accepted the transfer (TLS
    // resuming this connection's session); none: data goes as it is.
    using DataLayer = std::function<std::unique_ptr<Stream>(std::unique_ptr<Stream> data, std::string& error)>;
    void setDataLayer(DataLayer layer) { dataLayer_ = std::move(layer); }
    const DataLayer& dataLayer() const { return dataLayer_; }
    // Whether the server offers EPSV and EPRT (and they have not failed on this connection).
    bool extendedPassive() const { return extendedPassive_; }
    void setExtendedPassive(bool on) { extendedPassive_ = on; }
    bool extendedActive() const { return extendedActive_; }
    void setExtendedActive(bool on) { extendedActive_ = on; }

    // Sends the command and, unless `readReply` is false, reads its reply (a QUIT expects the
    // server to close). A refused command is not sent: the reply has result 5, code 0 and the
    // reason as its line.
    Reply command(std::string_view command, const std::atomic<int>* status, bool readReply = true);
    Reply readReply(bool expectClose, const std::atomic<int>* status);
    // IAC IP, IAC as urgent data, then DM and the command (ABOR); `readReply` reads its reply.
    Reply abort(std::string_view command, const std::atomic<int>* status, bool readReply);

    // A reply went missing, the stream failed or the exchange was abandoned: the connection
    // is out of step with the server and must never be reused.
    bool unusable() const { return unusable_; }
    void markUnusable() { unusable_ = true; }

    // The control connection's own address and its peer's, read when it was made.
    const sockaddr_storage& localAddress() const { return local_; }
    socklen_t localLength() const { return localLength_; }
    const sockaddr_storage& peerAddress() const { return peer_; }
    socklen_t peerLength() const { return peerLength_; }

private:
    Reply track(Reply reply);

    std::unique_ptr<Stream> stream_;
    ReplyReader reader_;
    std::atomic<bool> unusable_{false};  // an abort on another thread sets it
    DataLayer dataLayer_;
    bool extendedPassive_ = false, extendedActive_ = false;
    sockaddr_storage local_{}, peer_{};
    socklen_t localLength_ = 0, peerLength_ = 0;
};

}  // namespace kw::ftp
