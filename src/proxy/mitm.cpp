#include "proxy/mitm.h"

#include <boost/asio/ssl/context.hpp>
#include <utility>

#include "cert/authority.h"
#include "cert/host_certs.h"
#include "cert/tls_config.h"
#include "platform/runtime.h"
#include "proxy/capture_event.h"
#include "proxy/failures.h"
#include "proxy/tunnel.h"

namespace asio = boost::asio;

namespace nimbrel::proxy {

namespace {

ServiceOutcome reply_only(unsigned status, std::string_view text) {
    ServiceOutcome outcome;
    outcome.reply = Reply::text(status, std::string(text));
    return outcome;
}

// Reports a failed interception step (its prefix from failures.h, then the detail) before its
// 500 reply goes out, so that a full channel holds the reply back rather than letting the
// event trail it.
asio::awaitable<ServiceOutcome> refuse_connect(EventSender events, std::string_view prefix,
                                               std::string detail, std::string_view reply_text) {
    CaptureEvent event = CaptureEvent::failure(std::string(prefix) + detail);
    co_await events.send(std::move(event));
    co_return reply_only(500, reply_text);
}

// Issues the host certificate of `host` and builds its TLS settings; run on the blocking pool.
// A named type rather than a lambda: g++ 12 mangles lambda captures made inside coroutines.
struct IssueHostCertificate {
    cert::CertificateAuthority root;
    std::shared_ptr<cert::HostCertCache> cache;
    std::string host;

    Result<cert::HostCertificate> operator()() const {
        return cert::issue_host_certificate(root, *cache, host);
    }
};

// The host certificate of `host`: from the run's cache on the calling worker, or, the first
// time, issued on the blocking pool, with its TLS settings built there too, so that key
// generation and signing never hold up the other connections of this worker.
asio::awaitable<Result<cert::HostCertificate>> host_certificate(platform::Runtime* runtime,
                                                                cert::CertificateAuthority root,
                                                                std::shared_ptr<cert::HostCertCache> cache,
                                                                std::string host) {
    NIMBREL_CO_TRY(auto cached, cache->find(cert::normalise_host(host)));
    if (cached) co_return std::move(*cached);
    IssueHostCertificate issue{std::move(root), std::move(cache), std::move(host)};
    co_return co_await platform::run_blocking(*runtime, std::move(issue));
}

}  // namespace

Result<std::shared_ptr<asio::ssl::context>> tls_server_config(std::string_view cert_pem,
                                                              std::string_view key_pem) {
    NIMBREL_TRY(auto context, cert::make_server_tls_context(cert_pem, key_pem));
    return std::make_shared<asio::ssl::context>(std::move(context));
}

asio::awaitable<ServiceOutcome> handle_connect(IncomingRequest& request, ProxyContext context) {
    auto authority_text = connect_target_authority(request.target());
    if (!authority_text) co_return reply_only(400, missing_connect_authority_text);
    auto authority = parse_connect_authority(*authority_text);
    if (!authority) co_return reply_only(400, authority.error());

    std::shared_ptr<asio::ssl::context> tls;
    std::shared_ptr<const cert::ServerIdentity> identity;
    {
        // Read from the CA folder on every CONNECT: a root replaced on disk (reset, another
        // run) takes effect at once. The texts are parsed again only when they changed.
        auto root = cert::load_or_create_root_ca(context.ca_dir);
        if (!root) {
            co_return co_await refuse_connect(context.events, load_ca_failed_prefix, root.error(),
                                              proxy_configuration_error_text);
        }
        if (!context.cert_cache) context.cert_cache = std::make_shared<cert::HostCertCache>();
        auto leaf = co_await host_certificate(context.runtime, std::move(root.value()), context.cert_cache,
                                              authority->host);
        if (!leaf) {
            co_return co_await refuse_connect(context.events, leaf_cert_failed_prefix, leaf.error(),
                                              proxy_certificate_error_text);
        }
        // The server settings are built once per process and every tunnel gets its host
        // certificate on its own connection, already parsed: building settings per CONNECT
        // (or per host) costs more than the handshake. No session is ever resumed from them
        // (no cache, no tickets), as with settings of its own.
        auto server = cert::shared_server_tls_context();
        auto parsed = server ? cert::server_identity(leaf.value()) : make_error(server.error());
        if (!parsed) {
            co_return co_await refuse_connect(context.events, server_tls_config_failed_prefix, parsed.error(),
                                              proxy_tls_error_text);
        }
        tls = std::move(server.value());
        identity = std::move(parsed.value());
    }

    ServiceOutcome outcome;
    Reply reply;
    reply.status = 200;
    reply.headers.push_back({"connection", "keep-alive"});
    outcome.reply = std::move(reply);
    // The tunnel task starts once the 200 is on the wire and the connection is handed over;
    // bytes the client sent behind the CONNECT head travel with it.
    TunnelContext tunnel{std::move(context), std::move(authority->host), authority->port};
    outcome.tunnel =
        std::make_shared<TunnelStart>(TunnelStart{std::move(tls), std::move(identity), std::move(tunnel)});
    co_return outcome;
}

}  // namespace nimbrel::proxy
