#include "proxy/forward_https.h"

#include <utility>

#include "platform/ip_address.h"
#include "proxy/forward_core.h"
#include "proxy/target.h"
#include "proxy/upstream_tls.h"

namespace asio = boost::asio;

namespace nimbrel::proxy {

std::string tunnel_host_header(std::string_view connect_host, std::uint16_t connect_port) {
    if (connect_port == 443) return platform::authority_host(connect_host);
    return platform::host_port_text(connect_host, connect_port);
}

asio::awaitable<ServiceOutcome> forward_https(IncomingRequest& request, TunnelContext tunnel) {
    Exchange exchange(request, ExchangeRoad::Decrypted, tunnel.proxy);
    std::string path = path_and_query_of(request.target());
    exchange.set_location("HTTPS", tunnel.connect_host, path);
    Result<void> body = co_await exchange.read_request_body(request);
    if (!body) co_return ServiceOutcome::failed(body.error());
    co_await exchange.send_created();
    // The CONNECT named the server: neither the request target nor the client's Host does.
    co_return co_await finish_exchange(
        exchange, request,
        connect_upstream_tls(tunnel.connect_host, tunnel.connect_port, std::move(tunnel.proxy.trust)),
        origin_form_target(path), tunnel_host_header(tunnel.connect_host, tunnel.connect_port));
}

}  // namespace nimbrel::proxy
