#pragma once
// Forwarding of the decrypted requests of a tunnel over upstream TLS.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "proxy/context.h"
#include "proxy/service.h"

namespace nimbrel::proxy {

/// The Host header of a decrypted request: the CONNECT host, in brackets when it is an IPv6
/// literal, with ":port" only when the port is not 443.
std::string tunnel_host_header(std::string_view connect_host, std::uint16_t connect_port);

/// Forwards one decrypted request to the tunnel's CONNECT host and port over a fresh,
/// verified TLS connection and records it (scheme "HTTPS", decrypted). Upstream failures up to
/// the TLS handshake answer 502 with their text; a failure of the HTTP library returns its
/// error, which ends the tunnel.
boost::asio::awaitable<ServiceOutcome> forward_https(IncomingRequest& request, TunnelContext tunnel);

}  // namespace nimbrel::proxy
