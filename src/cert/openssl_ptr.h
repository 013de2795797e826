#pragma once
// Owning handles for the OpenSSL objects the certificate code passes around.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <string>

namespace nimbrel::cert {

/// How every program of this project starts OpenSSL, before main in every program that links
/// the certificate code (the first call decides):
///  - no configuration file is read, neither the one in OpenSSL's own folder nor one named by
///    OPENSSL_CONF: such a file can change what TLS accepts and name engine or provider
///    libraries to load into the program, and on Windows that folder is one another user can
///    create;
///  - the runtime's threads are never joined: tunnels still closing when the process exits use
///    OpenSSL to the end, so OpenSSL must not free its tables from an exit handler under them.
inline constexpr uint64_t openssl_init_options = OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT;

/// OpenSSL started as openssl_init_options says (1 when it started).
inline const int openssl_kept_until_exit = OPENSSL_init_ssl(openssl_init_options, nullptr);

struct OpensslDeleter {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(BIO* p) const { BIO_free_all(p); }
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
    void operator()(SSL* p) const { SSL_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(X509_NAME* p) const { X509_NAME_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
    void operator()(ASN1_INTEGER* p) const { ASN1_INTEGER_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};

using X509Ptr = std::unique_ptr<X509, OpensslDeleter>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpensslDeleter>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpensslDeleter>;
using BioPtr = std::unique_ptr<BIO, OpensslDeleter>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, OpensslDeleter>;
using SslPtr = std::unique_ptr<SSL, OpensslDeleter>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpensslDeleter>;

/// The reason of the most recent entry of this thread's OpenSSL error queue (for example
/// "no start line"), or `fallback` when the queue is empty. Clears the queue.
std::string take_openssl_error(std::string fallback);

}  // namespace nimbrel::cert
