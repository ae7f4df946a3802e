/*
 * Decides whether a server certificate is acceptable and words the question or refusal that
 * follows. judgeCertificate compares fingerprints as plain text, so a fingerprint typed by the
 * user has to pass through normalizeFingerprint before it can serve as the trusted one. The text
 * functions only build strings; acting on the verdict is left to the caller.
 */
#include "ftp/FtpCertificate.h"

namespace kw::ftp {

namespace {
constexpr size_t kSha256Bytes = 32;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string details(const TlsPeerCertificate& c) {
    return "Subject: " + c.subject + "\nIssuer: " + c.issuer + "\nValid from " + c.validFrom + " until " + c.validUntil +
           "\nSHA-256 fingerprint: " + c.fingerprint;
}
}  // namespace

CertificateVerdict judgeCertificate(const TlsPeerCertificate& certificate, const std::string& trustedFingerprint) {
    // Tested before the pin, so an absent certificate is reported as Missing even when a
    // fingerprint was trusted, not as Changed.
    if (!certificate.present || certificate.fingerprint.empty()) return CertificateVerdict::Missing;
    // A pin outranks the trust store in both directions: the pinned certificate passes although
    // `verified` is false, and a verified one with another fingerprint is Changed.
    if (!trustedFingerprint.empty())
        return certificate.fingerprint == trustedFingerprint ? CertificateVerdict::Pinned : CertificateVerdict::Changed;
    return certificate.verified ? CertificateVerdict::Trusted : CertificateVerdict::Ask;
}

std::optional<std::string> normalizeFingerprint(std::string_view text) {
    // Without an equals sign the whole text is taken as digits. With one, the label must match
    // once spaces are dropped and letters lowered, so "SHA256 Fingerprint=" passes and "SHA1
    // Fingerprint=" is refused.
    if (size_t equals = text.find('='); equals != std::string_view::npos) {
        std::string_view label = text.substr(0, equals);
        std::string lower;
        for (char c : label)
            if (c != ' ') lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower != "sha256fingerprint" && lower != "sha2-256fingerprint") return std::nullopt;
        text.remove_prefix(equals + 1);
    }
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    // One colon anywhere makes colons compulsory between all pairs: "AB:CDEF" fails at the E,
    // where a colon is due.
    const bool colons = text.find(':') != std::string_view::npos;
    std::string out;
    size_t bytes = 0;
    for (size_t i = 0; i < text.size();) {
        if (i + 1 >= text.size() || hexValue(text[i]) < 0 || hexValue(text[i + 1]) < 0) return std::nullopt;
        static const char kDigits[] = "0123456789ABCDEF";
        if (bytes) out += ':';
        out += kDigits[hexValue(text[i])];
        out += kDigits[hexValue(text[i + 1])];
        ++bytes;
        i += 2;
        if (colons && i < text.size()) {
            if (text[i] != ':') return std::nullopt;
            ++i;
            // A colon must be followed by another pair, so a trailing one is refused.
            if (i == text.size()) return std::nullopt;
        }
    }
    // Checked last, since the loop accepts any number of pairs; a 20-byte SHA-1 fingerprint is
    // well formed but ends here.
    if (bytes != kSha256Bytes) return std::nullopt;
    return out;
}

std::string certificateQuestion(const std::string& host, const TlsPeerCertificate& certificate) {
    return "The certificate of " + host + " cannot be verified (" + certificate.problem + ").\n" + details(certificate) +
           "\nTrust this certificate for this connection? It is kept with the connection, and any other certificate "
           "from " + host + " is then refused.";
}

std::string changedCertificateText(const std::string& host, const std::string& trustedFingerprint,
                                   const TlsPeerCertificate& certificate) {
    return "The certificate of " + host + " has changed: the connection trusts the certificate with the SHA-256 "
           "fingerprint " + trustedFingerprint + ", the server sent another.\n" + details(certificate) +
           "\nThe connection was refused; nothing was sent. If the server's certificate was replaced on purpose, "
           "trust the new one by its fingerprint.";
}

std::string untrustedCertificateText(const std::string& host, const TlsPeerCertificate& certificate) {
    if (!certificate.present) return "The server " + host + " sent no certificate: the connection was refused";
    return "The certificate of " + host + " is not trusted (" + certificate.problem + "); the connection was refused.\n" +
           details(certificate);
}

}  // namespace kw::ftp
