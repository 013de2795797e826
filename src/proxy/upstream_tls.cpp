#include "proxy/upstream_tls.h"

#include <openssl/x509.h>

#include <utility>

#include "cert/tls_config.h"
#include "cert/trust_anchors.h"
#include "platform/use_tuple.h"
#include "proxy/failures.h"
#include "proxy/forward_core.h"
#include "proxy/stream_errors.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace nimbrel::proxy {

namespace {

std::string handshake_failure_text(SSL* ssl, const boost::system::error_code& error) {
    if (SSL_get_verify_result(ssl) != X509_V_OK)
        return cert::describe_handshake_failure(ssl, tls_failure_text(error));
    return tls_failure_text(error);
}

}  // namespace

asio::awaitable<Result<UpstreamTls>> connect_upstream_tls(std::string host, std::uint16_t port,
                                                          std::shared_ptr<const cert::TrustAnchors> trust) {
    NIMBREL_CO_TRY(tcp::socket socket, co_await connect_upstream(host, port));

    if (!trust) trust = cert::builtin_trust_anchors();
    NIMBREL_CO_TRY(auto settings,
                   with_context(client_tls_config_error_prefix, cert::make_client_tls_context(*trust)));

    // Checked after the TCP connection exists: a name that cannot be a server name closes it
    // without any byte having been sent.
    NIMBREL_CO_TRY(auto server_name, with_context(sni_error_prefix, cert::sni_server_name(host)));

    // The request head and body go out as separate TLS records: do not let the second wait
    // for the server's delayed acknowledgement of the first.
    boost::system::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);

    UpstreamTls upstream;
    upstream.settings = std::make_shared<asio::ssl::context>(std::move(settings));
    upstream.stream = std::make_unique<UpstreamTlsStream>(std::move(socket), *upstream.settings);
    NIMBREL_CO_TRY(with_context(sni_error_prefix,
                                cert::prepare_upstream_ssl(upstream.stream->native_handle(), server_name)));

    auto [error] =
        co_await upstream.stream->async_handshake(asio::ssl::stream_base::client, platform::use_tuple);
    if (error) {
        co_return make_error(std::string(tls_handshake_error_prefix) +
                             handshake_failure_text(upstream.stream->native_handle(), error));
    }
    co_return std::move(upstream);
}

}  // namespace nimbrel::proxy
