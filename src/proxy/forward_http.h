#pragma once
// The requests of a client connection: routed by method and target, and the plain road of a
// request whose target names its server.

#include <boost/asio/awaitable.hpp>

#include "proxy/context.h"
#include "proxy/service.h"

namespace nimbrel::proxy {

/// Routes one request of a client connection: CONNECT to handle_connect, a target with a
/// scheme or an authority to forward_http, anything else to serve_helper_page.
boost::asio::awaitable<ServiceOutcome> route_request(IncomingRequest& request, ProxyContext context);

/// Forwards an absolute-form request over a fresh upstream connection: TCP for the scheme
/// http, verified TLS for https. Records it (scheme as the target names it, not decrypted);
/// a target without scheme or host answers 400, an unreachable server 502, both with their
/// text; a failure of the HTTP library returns its error, which ends the connection.
boost::asio::awaitable<ServiceOutcome> forward_http(IncomingRequest& request, ProxyContext context);

}  // namespace nimbrel::proxy
