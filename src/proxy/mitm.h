#pragma once
// CONNECT interception: every CONNECT is answered by the proxy itself, which then completes
// a TLS handshake with the client using a certificate issued for the requested host. No
// tunnel is ever relayed to its destination as raw bytes.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.h"
#include "proxy/connect_authority.h"
#include "proxy/context.h"
#include "proxy/failures.h"
#include "proxy/service.h"

namespace boost::asio::ssl {
class context;
}

namespace nimbrel::proxy {

/// The server side of one tunnel, built from a host certificate's two PEM texts; shared by
/// the CONNECT handler and the tunnel task. Errors: the certificate code's texts
/// ("failed to read certificates: {}", "no private keys found in PEM", ...).
Result<std::shared_ptr<boost::asio::ssl::context>> tls_server_config(std::string_view cert_pem,
                                                                     std::string_view key_pem);

/// Answers a CONNECT (its target alone is read): 400 for an unusable authority; 500 with a
/// capture event when the root, the host certificate or the TLS settings cannot be had;
/// otherwise 200 "Connection: keep-alive" with an empty body and what the tunnel task starts
/// from (intercept_tunnel) once the reply is on the wire and the connection handed over.
boost::asio::awaitable<ServiceOutcome> handle_connect(IncomingRequest& request, ProxyContext context);

}  // namespace nimbrel::proxy
