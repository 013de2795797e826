#pragma once
// Forwarding of decrypted requests, and of https absolute-form targets, over upstream TLS.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "proxy/context.h"
#include "proxy/service.h"
#include "proxy/target.h"

namespace nimbrel::proxy {

class Exchange;

/// The Host header of a decrypted request: the CONNECT host, in brackets when it is an IPv6
/// literal, with ":port" only when the port is not 443.
std::string tunnel_host_header(std::string_view connect_host, std::uint16_t connect_port);

/// Forwards one decrypted request to the tunnel's CONNECT host and port over a fresh,
/// verified TLS connection and records it (scheme "HTTPS", decrypted). Upstream failures up to
/// the TLS handshake answer 502 with their text; a failure of the HTTP library returns its
/// error, which ends the tunnel.
boost::asio::awaitable<ServiceOutcome> forward_https(IncomingRequest& request, TunnelContext tunnel);

/// The rest of a plain-road exchange whose absolute-form target has the scheme https: the
/// same verified TLS as a tunnel, to the target's port (443 when it names none), never clear
/// text. The first form of the record has been sent.
boost::asio::awaitable<ServiceOutcome> forward_absolute_https(Exchange& exchange, IncomingRequest& request,
                                                              AbsoluteTarget target, ProxyContext context);

}  // namespace nimbrel::proxy
