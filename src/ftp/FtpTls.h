// TLS as a stream layer: a client session over any other stream (a plain socket, a socket
// through SOCKS), checked against the system's trust store and the host's name, with the
// sessions the server hands out kept so that data connections resume the control
// connection's session (servers may refuse data connections that do not).
#pragma once

#include "ftp/FtpStream.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>

// OpenSSL's types, as its headers declare them.
typedef struct ssl_st SSL;
typedef struct ssl_session_st SSL_SESSION;

namespace kw::ftp {

// The latest resumable sessions of one control connection and its data connections. A
// session of a connection that ended badly is no longer resumable (OpenSSL marks it so):
// the newest that still is, is taken.
class TlsSessionStore {
public:
    TlsSessionStore() = default;
    ~TlsSessionStore();
    TlsSessionStore(const TlsSessionStore&) = delete;
    TlsSessionStore& operator=(const TlsSessionStore&) = delete;

    // Keeps a reference to `session`, the newest.
    void keep(SSL_SESSION* session);
    // A new reference to the newest kept session that is still resumable, or null.
    SSL_SESSION* take() const;

private:
    // The control connection's sessions and those of the data connections since.
    static constexpr size_t kSessionsKept = 16;
    mutable std::mutex lock_;
    std::deque<SSL_SESSION*> sessions_;  // newest first
};

// What the server's certificate is, and whether the trust store vouches for it.
struct TlsPeerCertificate {
    bool present = false;
    bool verified = false;     // a chain to the trust store, for the host's name or address
    std::string problem;       // why it is not verified
    std::string fingerprint;   // SHA-256 of the certificate, "AB:CD:..." as openssl x509 prints it
    std::string subject, issuer, validFrom, validUntil;
};

class TlsStream : public Stream {
public:
    // Layers TLS over `inner`; nothing passes until handshake() succeeded.
    explicit TlsStream(std::unique_ptr<Stream> inner);
    ~TlsStream() override;

    // The client handshake with the server `host` (a name, or an IPv4 or IPv6 address),
    // resuming the session of `sessions` when it holds one; new sessions are kept there.
    bool handshake(const std::string& host, std::shared_ptr<TlsSessionStore> sessions, std::string& error);
    TlsPeerCertificate peerCertificate() const;
    // Whether the handshake resumed the kept session.
    bool resumed() const;
    // "TLSv1.3 TLS_AES_256_GCM_SHA384", for traces.
    std::string description() const;
    // Why the last read or write failed, empty when none did.
    const std::string& lastError() const { return lastError_; }

    long read(char* buffer, size_t n) override;
    bool writeAll(std::string_view data) override;
    // Inside TLS there is no urgent data: the byte goes in line, where the server reads it.
    bool sendUrgent(char byte) override;
    // Ends the TLS session (close_notify), then the sending half below.
    void finishWriting() override;
    // After finishWriting(), waits for the peer to end its half first: a socket closed with
    // bytes unread (a TLS 1.3 server's session tickets) is reset, and the peer loses what it
    // had not read yet of the data.
    void interrupt() override;
    void close() override;
    int fd() const override { return inner_->fd(); }
    void setTimeout(int seconds) override { inner_->setTimeout(seconds); }
    int timeout() const override { return inner_->timeout(); }
    void setCancelTest(net::CancelTest test) override { inner_->setCancelTest(std::move(test)); }

private:
    void fail(const std::string& what, int result);

    std::unique_ptr<Stream> inner_;
    std::shared_ptr<TlsSessionStore> sessions_;
    SSL* ssl_ = nullptr;
    bool established_ = false;
    bool failed_ = false;
    bool peerClosed_ = false;
    bool shutdownSent_ = false;
    bool finished_ = false;
    bool closed_ = false;
    std::string lastError_;
};

}  // namespace kw::ftp
