/*
 * Moves an FTP control connection onto TLS and then does the same for its data connections. Both
 * ways in, TLS from the first byte or after AUTH TLS, end in the same handshake and certificate
 * check. After login, protectData() asks for protected data and installs a layer that openData()
 * applies to each data connection once the transfer command is accepted. The session store in
 * TlsSetup is shared by all these handshakes, and the control connection's certificate fingerprint
 * ties the data connections to it.
 */
#include "ftp/FtpTlsLogin.h"

#include "ftp/FtpFeatures.h"

namespace kw::ftp {

namespace {
constexpr int kCodeAuthAccepted = 234;

// Folds ASCII letters by hand, so the locale plays no part, and drops separators wherever they
// stand: "If-Available" and "IF_AVAILABLE" both become "ifavailable".
std::string canonical(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '-' && c != '_' && c != ' ') out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// Takes ownership of the plain stream: on failure it is destroyed along with the TLS stream, so no
// caller can fall back to clear text on it.
std::unique_ptr<Stream> secure(std::unique_ptr<Stream> plain, const TlsSetup& setup, std::string& error) {
    auto tls = std::make_unique<TlsStream>(std::move(plain));
    if (!tls->handshake(setup.host, setup.sessions, error)) return nullptr;
    // An unset accept refuses the certificate, whatever the handshake found; the general message
    // only fills in when the check gave no reason.
    if (!setup.accept || !setup.accept(tls->peerCertificate(), error)) {
        if (error.empty()) error = "The certificate of " + setup.host + " was not accepted";
        return nullptr;
    }
    return tls;
}
}  // namespace

std::optional<TlsUse> tlsUseNamed(std::string_view text) {
    std::string c = canonical(text);
    if (c == "ifavailable") return TlsUse::IfAvailable;
    if (c == "always") return TlsUse::Always;
    if (c == "never") return TlsUse::Never;
    return std::nullopt;
}

std::string tlsUseName(TlsUse use) {
    switch (use) {
    // IfAvailable leaves the switch for the return below, which also serves a value outside the
    // enumerators.
    case TlsUse::Always: return "Always";
    case TlsUse::Never: return "Never";
    case TlsUse::IfAvailable: break;
    }
    return "IfAvailable";
}

std::unique_ptr<Stream> startImplicitTls(std::unique_ptr<Stream> plain, const TlsSetup& setup, std::string& error) {
    return secure(std::move(plain), setup, error);
}

ExplicitTls startExplicitTls(Control& control, const TlsSetup& setup, std::string& error, const std::atomic<int>* status) {
    Reply r = control.command("AUTH TLS", status);
    if (r.abandoned || r.lost()) {
        error = r.line.empty() ? "The connection to " + setup.host + " ended before TLS began" : r.line;
        return ExplicitTls::Failed;
    }
    // Only 234 counts; another 2xx reply is handled as a refusal.
    if (r.code != kCodeAuthAccepted) {
        if (setup.required) {
            error = "The server " + setup.host + " refused TLS (" + r.line +
                    "), which the connection requires: the login was not sent";
            return ExplicitTls::Failed;
        }
        // A server whose FEAT offers TLS but whose AUTH refuses it has been tampered with
        // on the way, or is broken: either way no password goes in clear.
        const bool offered = setup.offered ? *setup.offered : askFeatures(control, status).authTls();
        if (offered) {
            error = "The server " + setup.host + " offers TLS (FEAT names AUTH TLS) but refused AUTH TLS (" + r.line + ").";
            return control.unusable() ? ExplicitTls::Failed : ExplicitTls::Downgraded;
        }
        // Asking for FEAT above may itself have broken the connection, so Absent is answered only
        // while it can still carry a login.
        if (control.unusable()) {
            error = "The connection to " + setup.host + " failed";
            return ExplicitTls::Failed;
        }
        return ExplicitTls::Absent;
    }
    // Whatever came after the 234 came in plain text, where anyone could have put it.
    if (control.reader().buffered() > 0) {
        control.markUnusable();
        error = "The server " + setup.host + " sent more after accepting AUTH TLS, before TLS began: refused";
        return ExplicitTls::Failed;
    }
    std::string failure;
    // The lambda's reason lands in failure, and the outcome is read from the control connection's
    // state afterwards.
    control.wrapStream([&](std::unique_ptr<Stream> plain) { return secure(std::move(plain), setup, failure); });
    if (control.unusable()) {
        error = failure;
        return ExplicitTls::Failed;
    }
    return ExplicitTls::Up;
}

bool protectData(Control& control, const TlsSetup& setup, std::string& error, const std::atomic<int>* status) {
    auto* tls = dynamic_cast<TlsStream*>(&control.stream());
    if (!tls) {
        error = "Data connections cannot be protected: the control connection has no TLS";
        return false;
    }
    // The order matters: RFC 4217 wants PBSZ before PROT, even though TLS uses a buffer size of 0.
    for (const char* command : {"PBSZ 0", "PROT P"}) {
        Reply r = control.command(command, status);
        if (!r.completed()) {
            error = "The server " + setup.host + " refused " + command + " (" + r.line +
                    "): files and listings would go in plain text, so the connection was not used";
            return false;
        }
    }
    const std::string expected = tls->peerCertificate().fingerprint;
    // Captures copies and a shared pointer to the session store, so the layer stays valid after
    // setup is gone.
    control.setDataLayer([host = setup.host, sessions = setup.sessions, expected](std::unique_ptr<Stream> data,
                                                                                 std::string& why) -> std::unique_ptr<Stream> {
        auto secured = std::make_unique<TlsStream>(std::move(data));
        if (!secured->handshake(host, sessions, why)) return nullptr;
        // The data must come from the server whose certificate the control connection took.
        if (secured->peerCertificate().fingerprint != expected) {
            why = "The data connection's certificate is not the one of " + host + "'s control connection: refused";
            return nullptr;
        }
        return secured;
    });
    return true;
}

}  // namespace kw::ftp
