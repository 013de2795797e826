#include "proxy/tunnel.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <utility>

#include "cert/host_certs.h"
#include "cert/tls_config.h"
#include "platform/use_tuple.h"
#include "proxy/capture_event.h"
#include "proxy/forward_https.h"
#include "proxy/http_connection.h"
#include "proxy/stream_errors.h"

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace nimbrel::proxy {

namespace {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

asio::awaitable<void> report(EventSender events, std::string text) {
    CaptureEvent event = CaptureEvent::failure(std::move(text));
    co_await events.send(std::move(event));
}

}  // namespace

asio::awaitable<void> intercept_tunnel(Handover handover) {
    Result<UpgradedConnection>& upgraded = handover.connection;
    const std::shared_ptr<asio::ssl::context>& tls = handover.tunnel->tls;
    const std::shared_ptr<const cert::ServerIdentity>& identity = handover.tunnel->identity;
    const TunnelContext& tunnel = handover.tunnel->tunnel;
    EventSender events = tunnel.proxy.events;
    if (!upgraded) {
        co_await report(events, std::string(upgrade_failed_prefix) + upgraded.error());
        co_return;
    }
    UpgradedConnection& connection = upgraded.value();
    // A reply leaves as several TLS records (head, body); without this the second one waits
    // for the client's delayed acknowledgement of the first.
    boost::system::error_code ignored;
    connection.socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    TlsStream stream(std::move(connection.socket), *tls);
    if (identity) {
        // Parsed and checked before the 200 went out, so OpenSSL has no reason to refuse it.
        if (auto used = cert::use_server_identity(stream.native_handle(), *identity); !used) {
            co_await report(events, std::string(tls_handshake_failed_prefix) + used.error());
            co_return;
        }
    }

    // What the client sent right behind the CONNECT head was read along with it and is the
    // start of its handshake.
    auto [handshake_error, used] = co_await stream.async_handshake(
        asio::ssl::stream_base::server, connection.buffer.data(), platform::use_tuple);
    if (handshake_error) {
        co_await report(events, std::string(tls_handshake_failed_prefix) + tls_failure_text(handshake_error));
        co_return;
    }
    connection.buffer.consume(used);

    beast::flat_buffer decrypted_buffer;
    RequestHandler handler = [tunnel](IncomingRequest& request) { return forward_https(request, tunnel); };
    Result<ServiceEnd> served = co_await serve_http_connection(stream, decrypted_buffer, std::move(handler));
    if (!served) {
        co_await report(events, std::string(https_connection_error_prefix) + served.error());
    }
}

}  // namespace nimbrel::proxy
