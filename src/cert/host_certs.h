#pragma once
// Host certificates issued by the local root for intercepted hosts, and the per-capture cache.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cert/authority.h"
#include "model/guarded.h"
#include "model/result.h"

namespace nimbrel::cert {

/// Validity of a host certificate: from one day before issue to 365 days after it.
inline constexpr long host_validity_seconds = 31'536'000;

/// The parsed form of a host certificate, made when it is issued so that tunnels never decode
/// its PEM again (OpenSSL 3.0 takes close to a millisecond to decode one private key).
struct ServerIdentity {
    X509Ptr certificate;
    EvpPkeyPtr key;
    /// Certificates sent after `certificate`, in order (none for an issued host certificate).
    std::vector<X509Ptr> chain;
    /// Server TLS settings holding this identity: built on first use by
    /// make_server_tls_context and shared by every tunnel to this host (read-only once built).
    std::once_flag context_once;
    SslCtxPtr context;
    std::string context_error;
};

/// One issued host certificate; both texts in the CA-file PEM form (64-character lines, CR LF).
struct HostCertificate {
    std::string cert_pem;  ///< the host certificate alone, label CERTIFICATE
    std::string key_pem;   ///< its private key, label PRIVATE KEY (PKCS#8)
    /// The same certificate and key already parsed; set by issue_host_certificate, shared
    /// between copies, may be null for certificates made from texts alone.
    std::shared_ptr<ServerIdentity> identity;

    /// Two certificates are the same when their texts are.
    bool operator==(const HostCertificate& other) const {
        return cert_pem == other.cert_pem && key_pem == other.key_pem;
    }
};

/// The cache key of a host: Unicode lower-cased as a whole, then one trailing "." removed.
/// Nothing else changes (no trimming, no port stripping, no bracket removal).
std::string normalise_host(std::string_view host);

/// The certificates issued during one capture, keyed by normalised host. Created empty at each
/// capture start, shared by every task of that capture, never evicted. Thread-safe.
class HostCertCache {
public:
    /// A copy of the entry for an already normalised host, if any.
    Result<std::optional<HostCertificate>> find(const std::string& normalised_host) const;
    /// Stores (or replaces) the entry for an already normalised host.
    Result<void> insert(const std::string& normalised_host, HostCertificate certificate);
    /// Number of entries. Like every use, refused once a holder of the lock failed inside.
    Result<std::size_t> size() const;

private:
    mutable Guarded<std::map<std::string, HostCertificate, std::less<>>> entries_;
};

/// The certificate for `host`: the cached one when the normalised host was served before in
/// this capture (no key is generated), else a newly issued one, stored in the cache. Leaf:
/// ECDSA P-256, subject commonName = normalised host (UTF8String), one subjectAltName
/// (iPAddress for an IPv4/IPv6 literal, else dNSName), keyUsage digitalSignature and
/// keyEncipherment, extendedKeyUsage serverAuth and clientAuth, valid from one day before
/// issue for 365 days. Errors: poisoned_lock_text, or the certificate code's message (for a
/// host that is neither an address nor ASCII: "invalid IA5 string: {host}"); nothing is
/// cached on failure.
Result<HostCertificate> issue_host_certificate(const CertificateAuthority& root, HostCertCache& cache,
                                               std::string_view host);

}  // namespace nimbrel::cert
