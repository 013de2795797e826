#pragma once
// The upstream trust store: a fixed list of public root authorities compiled into the program.
// The operating system's certificate stores are never consulted.

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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
    /// Makes `ctx` verify peers against exactly these anchors (shares the store).
    void attach_to(SSL_CTX* ctx) const;

    /// Client TLS settings verifying against these anchors (see build_client_ssl_ctx), built
    /// on first use and shared by every upstream connection; never to be changed by callers.
    /// Borrowed: it lives as long as this object.
    Result<SSL_CTX*> client_context() const;

private:
    X509_STORE* store_;
    std::size_t count_;
    mutable std::once_flag client_once_;
    mutable SSL_CTX* client_context_ = nullptr;
    mutable std::string client_error_;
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
