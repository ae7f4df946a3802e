/*
 * Runs the client side of TLS, through OpenSSL, on top of another Stream. A custom BIO passes
 * OpenSSL's reads and writes to that inner stream, so its time limits, cancellation and
 * interruption hold here too. handshake() has to succeed before data can flow, and it succeeds
 * whatever the certificate check found, so the caller must look at peerCertificate() before
 * sending anything. A session store shared between streams collects sessions from one connection
 * and offers them to the next. Once an operation has failed, the stream stays failed and writes no
 * more TLS records.
 */
#include "ftp/FtpTls.h"

#include "platform/Log.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <climits>
#include <cstdio>

namespace kw::ftp {

namespace {

// A close_notify may wait this long for a peer that stopped reading.
constexpr int kShutdownSeconds = 2;
// What a peer may still send after we finished writing, before it ends its half.
constexpr size_t kDrainBytes = 1 << 20;
// Bytes OpenSSL reads ahead from the stream below: whole records in one read.
constexpr size_t kReadAheadBytes = 64 * 1024;


// The slot in which each SSL object carries its session store, reserved once for the whole process
// on the first call.
int storeIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// New sessions (TLS 1.3 tickets come after the handshake, and with every resumption) go to
// the store of the connection they came on.
int keepNewSession(SSL* ssl, SSL_SESSION* session) {
    if (auto* store = static_cast<TlsSessionStore*>(SSL_get_ex_data(ssl, storeIndex()))) store->keep(session);
    return 0;  // the store took a reference of its own
}

// One context serves all streams: the first call builds it, and it lives until the process ends.
SSL_CTX* clientContext() {
    static SSL_CTX* const context = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        if (!c) return c;
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        // The system's trust store; SSL_CERT_FILE and SSL_CERT_DIR name others.
        if (SSL_CTX_set_default_verify_paths(c) != 1) kw::trace(0, "TLS: the system trust store could not be read\n");
        // The chain is checked during the handshake, the verdict taken afterwards: an unknown
        // certificate is put to the user before anything is sent.
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
        // Client caching must be on for the new-session callback to be called; without the
        // internal store, sessions are kept only where keepNewSession puts them.
        SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(c, keepNewSession);
        SSL_CTX_set_read_ahead(c, 1);
        SSL_CTX_set_default_read_buffer_len(c, kReadAheadBytes);
        // SSL_read carries on by itself after a record without application data, such as a session
        // ticket, so read() needs no retry loop.
        SSL_CTX_set_mode(c, SSL_MODE_AUTO_RETRY);
        return c;
    }();
    return context;
}

// ---- The stream below, as OpenSSL sees it ---------------------------------------------------

int bioWrite(BIO* bio, const char* data, int length) {
    // With the retry flags left clear, a failure below reaches OpenSSL as final and not as a
    // request to try again; the inner stream has already done the waiting.
    BIO_clear_retry_flags(bio);
    auto* stream = static_cast<Stream*>(BIO_get_data(bio));
    return stream->writeAll(std::string_view(data, static_cast<size_t>(length))) ? length : -1;
}

int bioRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    auto* stream = static_cast<Stream*>(BIO_get_data(bio));
    long n = stream->read(data, static_cast<size_t>(length));
    return n < 0 ? -1 : static_cast<int>(n);
}

// OpenSSL flushes during the handshake and takes anything but success as an error. bioWrite holds
// nothing back, so there is nothing to flush.
long bioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO that is not marked as initialized.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* streamMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kelpwire stream");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioControl);
        BIO_meth_set_create(m, bioCreate);
        return m;
    }();
    return method;
}

// Empties the thread's error queue while joining its entries, so none is left to be blamed on a
// later call.
std::string errorQueueText() {
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(e, line, sizeof line);
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text;
}

std::string nameText(const X509_NAME* name) {
    BIO* out = BIO_new(BIO_s_mem());
    // Without the ESC_MSB flag, letters outside ASCII appear as UTF-8 and not as escapes.
    X509_NAME_print_ex(out, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    // Copied before BIO_free, since data points into memory the BIO owns.
    std::string text(data, static_cast<size_t>(n > 0 ? n : 0));
    BIO_free(out);
    return text;
}

std::string timeText(const ASN1_TIME* time) {
    BIO* out = BIO_new(BIO_s_mem());
    ASN1_TIME_print(out, time);
    char* data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    std::string text(data, static_cast<size_t>(n > 0 ? n : 0));
    BIO_free(out);
    return text;
}

bool isAddressLiteral(const std::string& host) {
    unsigned char bytes[16];
    return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

}  // namespace

// ---- Sessions -------------------------------------------------------------------------------

TlsSessionStore::~TlsSessionStore() {
    for (SSL_SESSION* s : sessions_) SSL_SESSION_free(s);
}

// Newest sessions go to the front, and beyond kSessionsKept the oldest is released. The store
// holds a reference of its own to each, and the lock lets streams on different threads share it.
void TlsSessionStore::keep(SSL_SESSION* session) {
    if (!session || !SSL_SESSION_is_resumable(session)) return;
    SSL_SESSION_up_ref(session);
    std::lock_guard lock(lock_);
    sessions_.push_front(session);
    if (sessions_.size() > kSessionsKept) {
        SSL_SESSION_free(sessions_.back());
        sessions_.pop_back();
    }
}

// The caller receives its own reference and must free it. The session stays in the store, so
// several connections can resume from the same one.
SSL_SESSION* TlsSessionStore::take() const {
    std::lock_guard lock(lock_);
    for (SSL_SESSION* s : sessions_) {
        if (SSL_SESSION_is_resumable(s)) {
            SSL_SESSION_up_ref(s);
            return s;
        }
    }
    return nullptr;
}

// ---- The stream -----------------------------------------------------------------------------

TlsStream::TlsStream(std::unique_ptr<Stream> inner) : inner_(std::move(inner)) {}

TlsStream::~TlsStream() {
    // Must come before SSL_free, as it may still send close_notify through ssl_. The BIO freed
    // with ssl_ points to inner_, which as a member outlives this body.
    close();
    if (ssl_) SSL_free(ssl_);
}

// result has to be the return value of the SSL call that just failed. SSL_get_error is asked
// before errorQueueText because it consults the queue which that function empties.
void TlsStream::fail(const std::string& what, int result) {
    failed_ = true;
    int kind = ssl_ ? SSL_get_error(ssl_, result) : SSL_ERROR_SSL;
    std::string detail = errorQueueText();
    if (detail.empty())
        detail = kind == SSL_ERROR_SYSCALL ? "the connection failed or timed out" : "TLS error " + std::to_string(kind);
    lastError_ = what + ": " + detail;
    kw::trace(0, "TLS: %s, socket %d\n", lastError_.c_str(), fd());
}

bool TlsStream::handshake(const std::string& host, std::shared_ptr<TlsSessionStore> sessions, std::string& error) {
    SSL_CTX* context = clientContext();
    if (!context || ssl_) {
        error = "TLS cannot be set up: " + (context ? std::string("a second handshake") : errorQueueText());
        return false;
    }
    // Old entries in the thread's queue would make SSL_get_error misjudge the next call; the same
    // clearing precedes the other SSL operations.
    ERR_clear_error();
    ssl_ = SSL_new(context);
    BIO* bio = ssl_ ? BIO_new(streamMethod()) : nullptr;
    if (!bio) {
        error = "TLS cannot be set up: " + errorQueueText();
        return false;
    }
    BIO_set_data(bio, inner_.get());
    // ssl_ takes over the BIO, used here for both directions, and frees it; the BIO only borrows
    // inner_.
    SSL_set_bio(ssl_, bio, bio);
    // Held for the stream's lifetime, because tickets can arrive during later reads and the SSL
    // object carries just a raw pointer to the store.
    sessions_ = std::move(sessions);
    SSL_set_ex_data(ssl_, storeIndex(), sessions_.get());
    // The name or address the user gave is what the certificate must be for.
    std::string name = host.substr(0, host.find('%'));  // an IPv6 scope is no part of it
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address is matched against the certificate's IP entries and is not sent as the server
    // name, a field that takes host names only.
    if (isAddressLiteral(name)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), name.c_str());
    } else {
        SSL_set1_host(ssl_, name.c_str());
        SSL_set_tlsext_host_name(ssl_, name.c_str());
    }
    if (sessions_) {
        if (SSL_SESSION* s = sessions_->take()) {
            SSL_set_session(ssl_, s);
            // SSL_set_session took its own reference, so the one from take() is given back.
            SSL_SESSION_free(s);
        }
    }
    int r = SSL_connect(ssl_);
    if (r != 1) {
        fail("TLS handshake with " + name + " failed", r);
        error = lastError_;
        return false;
    }
    established_ = true;
    kw::trace(0, "TLS: %s%s, socket %d\n", description().c_str(), resumed() ? " (session resumed)" : "", fd());
    return true;
}

TlsPeerCertificate TlsStream::peerCertificate() const {
    TlsPeerCertificate c;
    X509* cert = ssl_ ? SSL_get1_peer_certificate(ssl_) : nullptr;
    if (!cert) {
        c.problem = "the server sent no certificate";
        return c;
    }
    c.present = true;
    long verdict = SSL_get_verify_result(ssl_);
    c.verified = verdict == X509_V_OK;
    if (!c.verified) c.problem = X509_verify_cert_error_string(verdict);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &length) == 1) {
        // Room for a colon, two digits and the terminator. The 32 bytes of SHA-256 become 32 * 3 -
        // 1 = 95 characters.
        char hex[4];
        for (unsigned int i = 0; i < length; ++i) {
            std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", digest[i]);
            c.fingerprint += hex;
        }
    }
    c.subject = nameText(X509_get_subject_name(cert));
    c.issuer = nameText(X509_get_issuer_name(cert));
    c.validFrom = timeText(X509_get0_notBefore(cert));
    c.validUntil = timeText(X509_get0_notAfter(cert));
    X509_free(cert);
    return c;
}

bool TlsStream::resumed() const { return ssl_ && SSL_session_reused(ssl_) == 1; }

std::string TlsStream::description() const {
    if (!ssl_) return "no TLS";
    return std::string(SSL_get_version(ssl_)) + " " + SSL_get_cipher_name(ssl_);
}

long TlsStream::read(char* buffer, size_t n) {
    if (!established_ || failed_ || closed_) return -1;
    if (peerClosed_) return 0;
    ERR_clear_error();
    // SSL_read counts in int, so a larger request is cut down and the caller simply gets a shorter
    // read.
    int r = SSL_read(ssl_, buffer, static_cast<int>(n > INT_MAX ? INT_MAX : n));
    if (r > 0) return r;
    if (SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN) {
        peerClosed_ = true;  // close_notify: the end of the data, and all of it
        return 0;
    }
    // A connection that ends without close_notify may have been cut: that is no end of data.
    fail("reading", r);
    return -1;
}

bool TlsStream::writeAll(std::string_view data) {
    if (!established_ || failed_ || closed_ || shutdownSent_) return false;
    while (!data.empty()) {
        ERR_clear_error();
        size_t written = 0;
        int r = SSL_write_ex(ssl_, data.data(), data.size(), &written);
        if (r != 1) {
            fail("sending", r);
            return false;
        }
        data.remove_prefix(written);
    }
    return true;
}

// TLS has no urgent data, and a raw byte between records would break the stream, so the byte
// travels in order with the rest.
bool TlsStream::sendUrgent(char byte) { return writeAll(std::string_view(&byte, 1)); }

void TlsStream::finishWriting() {
    // Tells close() that the peer's remaining bytes are to be drained.
    finished_ = true;
    if (established_ && !failed_ && !shutdownSent_ && !closed_) {
        shutdownSent_ = true;
        ERR_clear_error();
        SSL_shutdown(ssl_);
    }
    // Comes after close_notify, since nothing can be sent once the inner stream has ended its
    // sending half.
    inner_->finishWriting();
}

void TlsStream::interrupt() { inner_->interrupt(); }

void TlsStream::close() {
    if (closed_) return;
    if (established_ && !failed_ && !shutdownSent_) {
        shutdownSent_ = true;
        // Shortened before SSL_shutdown, whose write runs under the inner stream's limit.
        inner_->setTimeout(kShutdownSeconds);
        ERR_clear_error();
        SSL_shutdown(ssl_);
    }
    // Closing a socket with unread bytes can make the system send a reset, and the peer may then
    // lose data it has not read yet. The drain ends at the peer's end of data, on a failure, or
    // after about 1 MiB.
    if (finished_ && established_ && !failed_ && !peerClosed_) {
        // The bytes go unread below TLS: all that counts is that none are left in the socket.
        char buffer[16384];
        for (size_t drained = 0; drained < kDrainBytes;) {
            long n = inner_->read(buffer, sizeof buffer);
            if (n <= 0) break;
            drained += static_cast<size_t>(n);
        }
    }
    closed_ = true;
    inner_->close();
}

}  // namespace kw::ftp
