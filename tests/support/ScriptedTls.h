// TLS for scripted servers: a key and a self-signed certificate made for the run, the server
// context that presents them, and the certificate's fingerprint as clients pin it.
#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace kwtest {

class ScriptedTlsIdentity {
public:
    ScriptedTlsIdentity();
    ~ScriptedTlsIdentity();
    ScriptedTlsIdentity(const ScriptedTlsIdentity&) = delete;
    ScriptedTlsIdentity& operator=(const ScriptedTlsIdentity&) = delete;

    SSL_CTX* context() const { return context_; }
    // SHA-256 of the certificate, upper-case hex pairs joined by colons.
    const std::string& fingerprint() const { return fingerprint_; }

private:
    SSL_CTX* context_ = nullptr;
    std::string fingerprint_;
};

// The server side of a handshake on the connected socket `fd` (its waits bounded by the
// socket's time-outs); null when it fails.
SSL* acceptTls(SSL_CTX* context, int fd);
// close_notify, then the object freed; the socket stays open.
void endTls(SSL*& ssl);

}  // namespace kwtest
