#pragma once
// A fresh, verified TLS connection to an upstream server for one forwarded exchange.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/result.h"

namespace nimbrel::cert {
class TrustAnchors;
}

namespace nimbrel::proxy {

using UpstreamTlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

/// An established upstream TLS connection. The stream is declared after the settings it was
/// made from, so it goes first.
struct UpstreamTls {
    std::shared_ptr<boost::asio::ssl::context> settings;
    std::unique_ptr<UpstreamTlsStream> stream;
};

/// Resolves `host` (an IP literal without a lookup), connects to the first address, builds
/// the client settings over `trust`, and completes a handshake that verifies the chain
/// against `trust` and the certificate against `host` (SNI only for a DNS name). Nothing is
/// pooled or resumed. Error: that of connect_upstream, or the detail after
/// client_tls_config_error_prefix, sni_error_prefix or tls_handshake_error_prefix (failures.h).
boost::asio::awaitable<Result<UpstreamTls>> connect_upstream_tls(
    std::string host, std::uint16_t port, std::shared_ptr<const cert::TrustAnchors> trust);

}  // namespace nimbrel::proxy
