#pragma once
// The failures of the proxy's own steps, by kind: reaching an upstream server for an
// exchange, and preparing the interception of a CONNECT. A step says what failed and why;
// the text is made where the reply, the record or the event is written.

#include <string>
#include <string_view>

#include "model/result.h"

namespace nimbrel::proxy {

enum class FailureKind {
    // Reaching the upstream server of an exchange; answered 502 with the text, which the
    // record keeps as its error.
    /// "dns error: {}": the name lookup failed.
    Dns,
    /// "could not resolve host": the lookup found no address (no detail).
    Unresolved,
    /// "connection error: {}": the TCP connection was refused or failed.
    Connection,
    /// "tls config error: {}": the client TLS settings could not be built.
    UpstreamTlsConfig,
    /// "sni error: {}": the host cannot be sent or checked as a server name.
    Sni,
    /// "tls handshake error: {}": the handshake with the server failed.
    UpstreamHandshake,

    // An exchange broken by the HTTP library once connected; written to standard error.
    /// "Upstream connection error: {}".
    UpstreamBroken,

    // Preparing the interception of a CONNECT; one capture event before its 500 reply.
    /// "failed to load CA: {}".
    LoadCa,
    /// "failed to generate leaf cert: {}".
    LeafCert,
    /// "failed to build TLS config: {}".
    ServerTlsConfig,
};

/// A failed step: its kind and the detail that ends its text (the system's, resolver's,
/// TLS library's or certificate code's own words; empty for Unresolved). The error of
/// `Result<T, ProxyError>`.
struct ProxyError {
    FailureKind kind = FailureKind::Connection;
    std::string detail;
};

/// The text users see for a failure of `kind` with `detail`.
std::string failure_text(FailureKind kind, std::string_view detail);
inline std::string error_text(const ProxyError& error) { return failure_text(error.kind, error.detail); }

/// A value, or the failure of the step that should have made it.
template <class T>
using ProxyResult = Result<T, ProxyError>;

}  // namespace nimbrel::proxy
