#pragma once
// The texts of the proxy's own failed steps: reaching an upstream server for an exchange,
// an exchange broken once connected, and preparing the interception of a CONNECT. Each
// prefix goes before the detail of the step that failed (the system's, resolver's, TLS
// library's or certificate code's own words); the text is made where the reply, the record,
// the event or the log line is written.

#include <string_view>

namespace nimbrel::proxy {

// Reaching the upstream server of an exchange: answered 502 with the text, which the record
// keeps as its error.
/// The name lookup failed.
inline constexpr std::string_view dns_error_prefix = "dns error: ";
/// The lookup found no address (the whole text: no detail).
inline constexpr std::string_view could_not_resolve_text = "could not resolve host";
/// The TCP connection was refused or failed.
inline constexpr std::string_view connection_error_prefix = "connection error: ";
/// The client TLS settings for the upstream could not be built.
inline constexpr std::string_view client_tls_config_error_prefix = "tls config error: ";
/// The host cannot be sent or checked as a server name.
inline constexpr std::string_view sni_error_prefix = "sni error: ";
/// The handshake with the upstream server failed.
inline constexpr std::string_view tls_handshake_error_prefix = "tls handshake error: ";

/// An exchange broken by the HTTP library once connected; written to standard error.
inline constexpr std::string_view upstream_connection_error_prefix = "Upstream connection error: ";

// Preparing the interception of a CONNECT: one capture event before its 500 reply.
/// The root CA could not be read or made.
inline constexpr std::string_view load_ca_failed_prefix = "failed to load CA: ";
/// The host certificate could not be issued.
inline constexpr std::string_view leaf_cert_failed_prefix = "failed to generate leaf cert: ";
/// The server TLS settings or the host's identity could not be built.
inline constexpr std::string_view server_tls_config_failed_prefix = "failed to build TLS config: ";

}  // namespace nimbrel::proxy
