// FTP over TLS on a control connection (RFC 4217): AUTH TLS after the greeting, or TLS from
// the first byte (implicit, ftps://); after login PBSZ 0 and PROT P, so that every data
// connection is protected as well, resuming the control connection's TLS session.
#pragma once

#include "ftp/FtpControl.h"
#include "ftp/FtpTls.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kw::ftp {

// The connection setting "Use TLS".
enum class TlsUse { IfAvailable, Always, Never };
// As connection documents store it: "IfAvailable", "Always", "Never" (any case, also
// "if-available"); nothing for other text.
std::optional<TlsUse> tlsUseNamed(std::string_view text);
std::string tlsUseName(TlsUse use);

// The verdict on the server's certificate: true to go on, false with the reason.
using CertificateCheck = std::function<bool(const TlsPeerCertificate&, std::string& error)>;

struct TlsSetup {
    std::string host;       // the name or address the certificate must be for
    bool required = false;  // no plain-text login: "always", a trusted certificate, TLS used before
    // Whether the server's FEAT (of an earlier connection) offers TLS; unknown: FEAT is asked
    // when AUTH TLS is refused.
    std::optional<bool> offered;
    CertificateCheck accept;
    std::shared_ptr<TlsSessionStore> sessions = std::make_shared<TlsSessionStore>();
};

// Implicit TLS over a stream just opened: the TLS stream, or null with the reason.
std::unique_ptr<Stream> startImplicitTls(std::unique_ptr<Stream> plain, const TlsSetup& setup, std::string& error);

enum class ExplicitTls {
    Up,       // the control connection runs over TLS
    Absent,   // the server has no TLS and none was required: the connection is as it was
    // The server's FEAT offers TLS but AUTH TLS was refused (`error` says so): tampered with
    // on the way, or a server that lists what it was not set up for. Nothing was sent; a
    // login in plain text follows only when the user takes it knowingly.
    Downgraded,
    Failed,   // nothing more may be sent (`error` says why): no login follows
};
// AUTH TLS after the greeting. Any refusal when TLS is required fails: nothing goes in plain
// text then.
ExplicitTls startExplicitTls(Control& control, const TlsSetup& setup, std::string& error, const std::atomic<int>* status);

// After login on a TLS control connection: PBSZ 0 and PROT P, and data connections wrapped
// in TLS from then on. False, with the reason, when the server refuses protected data.
bool protectData(Control& control, const TlsSetup& setup, std::string& error, const std::atomic<int>* status);

}  // namespace kw::ftp
