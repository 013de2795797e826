#pragma once
// Every failure text of the proxy, written once: starting and stopping it, a request's
// target, reaching an upstream server for an exchange, an exchange broken once connected,
// the CONNECT handler and its tunnels, and the helper pages. Each prefix goes before the
// detail of the step that failed (the system's, resolver's, TLS library's or certificate
// code's own words); the text is made where the reply, the record, the event or the log
// line is written.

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

// Starting and stopping a proxy.
inline constexpr std::string_view bind_failed_prefix = "failed to bind proxy: ";
inline constexpr std::string_view proxy_task_failed_prefix = "proxy task failed: ";

// An absolute request target without its parts (parse_absolute_target).
inline constexpr std::string_view missing_scheme_text = "missing scheme in absolute URI";
inline constexpr std::string_view missing_host_text = "missing host in absolute URI";

// The authority of a CONNECT (parse_connect_authority).
inline constexpr std::string_view empty_authority_text = "empty authority";
inline constexpr std::string_view unclosed_bracket_text = "unclosed IPv6 bracket";
inline constexpr std::string_view empty_host_text = "empty host in authority";
inline constexpr std::string_view after_brackets_text = "invalid format after IPv6 brackets";
inline constexpr std::string_view invalid_port_text = "invalid port";

// Replies of the CONNECT handler (status and text only, no Content-Type).
inline constexpr std::string_view missing_connect_authority_text = "missing authority in CONNECT";
inline constexpr std::string_view proxy_configuration_error_text = "proxy configuration error";
inline constexpr std::string_view proxy_certificate_error_text = "proxy certificate error";
inline constexpr std::string_view proxy_tls_error_text = "proxy TLS error";

// Capture-event prefixes of a tunnel task.
inline constexpr std::string_view upgrade_failed_prefix = "upgrade failed: ";
inline constexpr std::string_view tls_handshake_failed_prefix = "TLS handshake failed: ";
inline constexpr std::string_view https_connection_error_prefix = "HTTPS connection error: ";

// Replies of the helper pages.
inline constexpr std::string_view helper_method_not_allowed_text =
    "Only GET is supported for direct proxy helper routes";
inline constexpr std::string_view helper_not_found_text =
    "Nimbrel proxy helper route not found. Use /cert to download the CA certificate.";
inline constexpr std::string_view helper_load_ca_failed_prefix = "Failed to load CA certificate: ";
inline constexpr std::string_view helper_parse_ca_failed_prefix = "Failed to parse CA certificate: ";
inline constexpr std::string_view helper_no_certificate_text = "no certificate found";

}  // namespace nimbrel::proxy
