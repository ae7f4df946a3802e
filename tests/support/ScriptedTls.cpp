/*
 * Makes a throwaway P-256 key and a certificate signed with it, and wraps both in an OpenSSL
 * server context. The constructor does all of this once; acceptTls() then makes one SSL object per
 * connection from that context, and endTls() disposes of it. The identity must outlive its use by
 * acceptTls().
 */
#include "ScriptedTls.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>

namespace kwtest {

namespace {
constexpr long kValidSeconds = 24L * 60 * 60;
}  // namespace

ScriptedTlsIdentity::ScriptedTlsIdentity() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (!key || !certificate) throw std::runtime_error("no key or certificate for the scripted TLS server");
    // The field counts from zero: 2 means X.509 version 3.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -kValidSeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate), kValidSeconds);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    // Signing comes after every field is set, and the digest after signing, since it covers the
    // signature too.
    X509_sign(certificate, key, EVP_sha256());

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    X509_digest(certificate, EVP_sha256(), digest, &length);
    for (unsigned i = 0; i < length; ++i) {
        // Room for a colon, two digits and the terminator.
        char pair[4];
        std::snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", digest[i]);
        fingerprint_ += pair;
    }

    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context_, certificate);
    SSL_CTX_use_PrivateKey(context_, key);
    // The context holds its own references to both.
    X509_free(certificate);
    EVP_PKEY_free(key);
}

ScriptedTlsIdentity::~ScriptedTlsIdentity() { SSL_CTX_free(context_); }

SSL* acceptTls(SSL_CTX* context, int fd) {
    SSL* ssl = SSL_new(context);
    if (!ssl) return nullptr;
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return nullptr;
    }
    return ssl;
}

void endTls(SSL*& ssl) {
    if (!ssl) return;
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ssl = nullptr;
}

}  // namespace kwtest
