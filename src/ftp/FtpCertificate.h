// Whether a server's certificate may be used: the trust store's word, or a SHA-256
// fingerprint the user trusted for the connection, which no other certificate then replaces.
#pragma once

#include "ftp/FtpTls.h"

#include <optional>
#include <string>
#include <string_view>

namespace kw::ftp {

enum class CertificateVerdict {
    Trusted,  // the trust store vouches for it, and no other certificate was trusted
    Pinned,   // it is the one the user trusted
    Ask,      // unknown or self-signed: the user decides, seeing its fingerprint
    Changed,  // another certificate was trusted for this connection: refused
    Missing,  // the server sent none: refused
};

CertificateVerdict judgeCertificate(const TlsPeerCertificate& certificate, const std::string& trustedFingerprint);

// A SHA-256 fingerprint as the user may write it: 64 hex digits, in pairs with colons or
// without, either case, with or without openssl's "sha256 Fingerprint=" before it. Answers
// it as "AB:CD:...", or nothing when it is no such fingerprint.
std::optional<std::string> normalizeFingerprint(std::string_view text);

// The question put for an unknown certificate, and the refusals.
std::string certificateQuestion(const std::string& host, const TlsPeerCertificate& certificate);
std::string changedCertificateText(const std::string& host, const std::string& trustedFingerprint,
                                   const TlsPeerCertificate& certificate);
std::string untrustedCertificateText(const std::string& host, const TlsPeerCertificate& certificate);

}  // namespace kw::ftp
