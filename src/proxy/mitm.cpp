#include "proxy/mitm.h"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>
#include <utility>

#include "cert/authority.h"
#include "cert/host_certs.h"
#include "cert/tls_config.h"
#include "platform/temp_dir.h"
#include "proxy/capture_event.h"
#include "proxy/routes.h"
#include "proxy/tunnel.h"

namespace asio = boost::asio;

namespace nimbrel::proxy {

namespace {

ServiceOutcome reply_only(unsigned status, std::string_view text) {
    ServiceOutcome outcome;
    outcome.reply = Reply::text(status, std::string(text));
    return outcome;
}

// Reports a failed interception step before its 500 reply goes out, so that a full channel
// holds the reply back rather than letting the event trail it.
asio::awaitable<ServiceOutcome> refuse_connect(EventSender events, std::string event_text,
                                               std::string_view reply_text) {
    CaptureEvent event = CaptureEvent::failure(std::move(event_text));
    co_await events.send(std::move(event));
    co_return reply_only(500, reply_text);
}

}  // namespace

Result<std::shared_ptr<asio::ssl::context>> tls_server_config(std::string_view cert_pem,
                                                              std::string_view key_pem) {
    auto context = cert::make_server_tls_context(cert_pem, key_pem);
    if (!context) return make_error(context.error());
    return std::make_shared<asio::ssl::context>(std::move(context.value()));
}

asio::awaitable<ServiceOutcome> handle_connect(IncomingRequest& request, ProxyContext context) {
    auto authority_text = connect_target_authority(request.target());
    if (!authority_text) co_return reply_only(400, missing_connect_authority_text);
    auto authority = parse_connect_authority(*authority_text);
    if (!authority) co_return reply_only(400, authority.error());

    std::shared_ptr<asio::ssl::context> tls;
    {
        // Read from the CA folder on every CONNECT: a root replaced on disk (reset, another
        // run) takes effect at once.
        auto root = cert::load_or_create_root_ca(context.ca_dir);
        if (!root) {
            co_return co_await refuse_connect(context.events,
                                              std::string(load_ca_failed_prefix) + root.error(),
                                              proxy_configuration_error_text);
        }
        if (!context.cert_cache) context.cert_cache = std::make_shared<cert::HostCertCache>();
        auto leaf = cert::issue_host_certificate(*root, *context.cert_cache, authority->host);
        if (!leaf) {
            co_return co_await refuse_connect(context.events,
                                              std::string(leaf_cert_failed_prefix) + leaf.error(),
                                              proxy_certificate_error_text);
        }
        auto config = tls_server_config(leaf->cert_pem, leaf->key_pem);
        if (!config) {
            co_return co_await refuse_connect(
                context.events, std::string(tls_config_failed_prefix) + config.error(), proxy_tls_error_text);
        }
        tls = std::move(config.value());
    }

    ServiceOutcome outcome;
    Reply reply;
    reply.status = 200;
    reply.headers.push_back({"connection", "keep-alive"});
    outcome.reply = std::move(reply);
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    TunnelContext tunnel{std::move(context), std::move(authority->host), authority->port};
    // The tunnel task starts once the 200 is on the wire and the connection is handed over;
    // bytes the client sent behind the CONNECT head travel with it.
    outcome.takeover = [executor, tls = std::move(tls),
                        tunnel = std::move(tunnel)](Result<UpgradedConnection> upgraded) mutable {
        spawn_tunnel(executor, std::move(upgraded), std::move(tls), std::move(tunnel));
    };
    co_return outcome;
}

CertificateRun prepare_certificate_run() {
    // The engine still takes this machine's temporary directory itself, as it takes the shared
    // runtime; capture control hands the rest of the core theirs.
    return CertificateRun{cert::ca_folder_path(platform::system_temp_dir()),
                          std::make_shared<cert::HostCertCache>()};
}

}  // namespace nimbrel::proxy
