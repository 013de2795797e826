#pragma once
// The upstream trust store: a fixed list of public root authorities compiled into the program.
// The operating system's certificate stores are never consulted.

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cert/openssl_ptr.h"
#include "model/result.h"

namespace nimbrel::cert {

/// An immutable set of trust anchors for verifying upstream servers. Shared between threads
/// and between TLS contexts (the store is only read once built).
class TrustAnchors {
public:
    /// Takes ownership of `store` (one reference) holding `count` certificates.
    TrustAnchors(X509_STORE* store, std::size_t count);
    ~TrustAnchors();
    TrustAnchors(const TrustAnchors&) = delete;
    TrustAnchors& operator=(const TrustAnchors&) = delete;

    /// Number of anchors.
    std::size_t size() const { return count_; }
    /// The store; callers that keep it beyond this object's life take their own reference.
    X509_STORE* store() const { return store_; }

    /// Client TLS settings verifying against these anchors (see build_client_ssl_ctx) in the
    /// calling thread's library context (tls_config.h), built on first use and shared by the
    /// upstream connections of the threads of that context; never to be changed by callers.
    /// Borrowed: it lives as long as this object.
    Result<SSL_CTX*> client_context() const;

    /// A new store holding the same certificates (shared, not copied).
    /// Error: "failed to create trust store: {}".
    Result<X509StorePtr> copy_store() const;

private:
    struct ClientSlot {
        std::once_flag once;
        SSL_CTX* context = nullptr;
        std::string error;
    };

    X509_STORE* store_;
    std::size_t count_;
    /// One per library context.
    std::unique_ptr<ClientSlot[]> client_slots_;
};

/// The built-in public roots, parsed once on first use.
std::shared_ptr<const TrustAnchors> builtin_trust_anchors();

/// Number of roots compiled into the program.
std::size_t builtin_trust_anchor_count();

/// The built-in roots plus every certificate of `pem` (tests and the bench driver add the root
/// of a loopback upstream this way). Errors: no certificate in `pem`, or a parse error.
Result<std::shared_ptr<const TrustAnchors>> trust_anchors_with_extra_pem(std::string_view pem);

/// Only the certificates of `pem`, without the built-in roots.
Result<std::shared_ptr<const TrustAnchors>> trust_anchors_from_pem(std::string_view pem);

}  // namespace nimbrel::cert
