// The FTP document's TLS and the steps every new control connection takes after login: the
// certificate's verdict (asked once, kept with the connection), protected data, the server's
// features and what they switch on.
#include "ftp/FtpCertificate.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "platform/Alert.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

#include <netdb.h>
#include <netinet/in.h>

namespace {
constexpr uint16_t kStandardImplicitTlsPort = 990;
// The character encoding of UTF-8 names.
constexpr unsigned kUTF8Encoding = 4;
}  // namespace

uint16_t KWFTPFileSystemRep::implicitTlsPort() {
    static const uint16_t port = [] {
        const servent* s = ::getservbyname("ftps", "tcp");
        return s ? static_cast<uint16_t>(ntohs(static_cast<uint16_t>(s->s_port))) : kStandardImplicitTlsPort;
    }();
    return port;
}

std::string KWFTPFileSystemRep::trustedCertificate() const {
    std::lock_guard lock(securityLock_);
    return trustedCertificate_;
}

bool KWFTPFileSystemRep::tlsRequired() const {
    return implicitTls_ || tlsUse_ == kw::ftp::TlsUse::Always || tlsSeen_ || !trustedCertificate().empty();
}

kw::ftp::Features KWFTPFileSystemRep::features() const {
    std::lock_guard lock(securityLock_);
    return features_;
}

kw::ftp::TlsSetup KWFTPFileSystemRep::tlsSetup() {
    kw::ftp::TlsSetup setup;
    setup.host = remoteHostName_;
    setup.required = tlsRequired();
    std::lock_guard lock(securityLock_);
    if (featuresAsked_) setup.offered = features_.authTls();
    setup.accept = [this](const kw::ftp::TlsPeerCertificate& c, std::string& error) { return acceptCertificate(c, error); };
    return setup;
}

bool KWFTPFileSystemRep::acceptCertificate(const kw::ftp::TlsPeerCertificate& certificate, std::string& error) {
    using kw::ftp::CertificateVerdict;
    // One question at a time: connections opened meanwhile see the answer.
    std::lock_guard question(questionLock_);
    const std::string trusted = trustedCertificate();
    switch (kw::ftp::judgeCertificate(certificate, trusted)) {
    case CertificateVerdict::Trusted:
    case CertificateVerdict::Pinned: return true;
    case CertificateVerdict::Changed:
        error = kw::ftp::changedCertificateText(remoteHostName_, trusted, certificate);
        return false;
    case CertificateVerdict::Missing:
        error = kw::ftp::untrustedCertificateText(remoteHostName_, certificate);
        return false;
    case CertificateVerdict::Ask: break;
    }
    // Trusting takes a deliberate choice: it is the "other" button, never the default or
    // what an unattended answer gives.
    int answer = kw::runAlert("Untrusted Certificate", kw::ftp::certificateQuestion(remoteHostName_, certificate), "Cancel",
                              "", "Trust");
    if (answer != kw::AlertOther) {
        error = kw::ftp::untrustedCertificateText(remoteHostName_, certificate);
        return false;
    }
    {
        std::lock_guard lock(securityLock_);
        trustedCertificate_ = certificate.fingerprint;
    }
    kw::trace(0, "TLS: the certificate %s of %s is trusted for this connection\n", certificate.fingerprint.c_str(),
              remoteHostName_.c_str());
    return true;
}

bool KWFTPFileSystemRep::acceptPlainText(const std::string& why, std::string& error) {
    std::lock_guard question(questionLock_);
    {
        std::lock_guard lock(securityLock_);
        if (plainTextAccepted_) return true;
    }
    // Going on takes a deliberate choice: it is the "other" button, never the default.
    int answer = kw::runAlert("Insecure Connection",
                              why + "\nSomething on the way may have removed TLS, or the server lists what it was not set up "
                                    "for. Log in without TLS? The password and all files then go in plain text.",
                              "Cancel", "", "Log In Without TLS");
    if (answer != kw::AlertOther) {
        error = why + " The login was not sent in plain text; choose \"never\" for TLS only if this server is meant to run "
                      "without it.";
        return false;
    }
    kw::trace(0, "TLS: %s; logging in without TLS, as the user chose\n", why.c_str());
    std::lock_guard lock(securityLock_);
    plainTextAccepted_ = true;
    return true;
}

bool KWFTPFileSystemRep::afterLogin(kw::ftp::Control& control, bool secured, const kw::ftp::TlsSetup& tls,
                                    std::string& error) {
    if (secured) {
        if (!kw::ftp::protectData(control, tls, error, &loadStatus_)) return false;
        tlsSeen_ = true;
    }
    kw::ftp::Features features;
    bool ask = false;
    {
        std::lock_guard lock(securityLock_);
        ask = !featuresAsked_;
        features = features_;
    }
    if (ask) {
        features = kw::ftp::askFeatures(control, &loadStatus_);
        kw::trace(0, "FEAT of %s: %s\n", remoteHostName_.c_str(), features.description().c_str());
        std::lock_guard lock(securityLock_);
        if (!featuresAsked_) {
            featuresAsked_ = true;
            features_ = features;
        }
    }
    // IPv6 has no PASV or PORT: the extended commands are tried whatever FEAT says.
    const bool ipv6 = control.peerAddress().ss_family == AF_INET6;
    control.setExtendedPassive(extendedDataCommands_ && (ipv6 || features.has("EPSV")));
    control.setExtendedActive(extendedDataCommands_ && (ipv6 || features.has("EPRT")));
    // A server listing UTF8 names its files in UTF-8 (RFC 2640); some of them want OPTS UTF8
    // ON first, others (pure-ftpd) refuse it as needless.
    if (features.has("UTF8")) {
        control.command("OPTS UTF8 ON", &loadStatus_);
        if (characterEncoding() != kUTF8Encoding) kw::runOnMainAndWait([this]() { setCharacterEncoding(kUTF8Encoding); });
    }
    if (control.unusable()) {
        error = "The connection to " + remoteHostName_ + " failed after login";
        return false;
    }
    return true;
}
