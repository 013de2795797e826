#include "proxy/failures.h"

namespace nimbrel::proxy {

namespace {

constexpr std::string_view dns_error_prefix = "dns error: ";
constexpr std::string_view could_not_resolve_text = "could not resolve host";
constexpr std::string_view connection_error_prefix = "connection error: ";
constexpr std::string_view tls_config_error_prefix = "tls config error: ";
constexpr std::string_view sni_error_prefix = "sni error: ";
constexpr std::string_view tls_handshake_error_prefix = "tls handshake error: ";
constexpr std::string_view upstream_connection_error_prefix = "Upstream connection error: ";
constexpr std::string_view load_ca_failed_prefix = "failed to load CA: ";
constexpr std::string_view leaf_cert_failed_prefix = "failed to generate leaf cert: ";
constexpr std::string_view tls_config_failed_prefix = "failed to build TLS config: ";

std::string_view prefix_of(FailureKind kind) {
    switch (kind) {
        case FailureKind::Dns:
            return dns_error_prefix;
        case FailureKind::Unresolved:
            return {};
        case FailureKind::Connection:
            return connection_error_prefix;
        case FailureKind::UpstreamTlsConfig:
            return tls_config_error_prefix;
        case FailureKind::Sni:
            return sni_error_prefix;
        case FailureKind::UpstreamHandshake:
            return tls_handshake_error_prefix;
        case FailureKind::UpstreamBroken:
            return upstream_connection_error_prefix;
        case FailureKind::LoadCa:
            return load_ca_failed_prefix;
        case FailureKind::LeafCert:
            return leaf_cert_failed_prefix;
        case FailureKind::ServerTlsConfig:
            return tls_config_failed_prefix;
    }
    return {};
}

}  // namespace

std::string failure_text(FailureKind kind, std::string_view detail) {
    if (kind == FailureKind::Unresolved) return std::string(could_not_resolve_text);
    std::string text(prefix_of(kind));
    text += detail;
    return text;
}

}  // namespace nimbrel::proxy
