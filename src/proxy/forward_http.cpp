#include "proxy/forward_http.h"

#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/verb.hpp>

#include "proxy/forward_core.h"
#include "proxy/helper_pages.h"
#include "proxy/mitm.h"
#include "proxy/target.h"
#include "proxy/upstream_tls.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace nimbrel::proxy {

asio::awaitable<ServiceOutcome> route_request(IncomingRequest& request, ProxyContext context) {
    if (request.head().method == http::verb::connect) {
        co_return co_await handle_connect(request, std::move(context));
    }
    const TargetForm form = classify_target(request.target());
    if (form == TargetForm::Absolute || form == TargetForm::Authority) {
        co_return co_await forward_http(request, std::move(context));
    }
    ServiceOutcome outcome;
    outcome.reply = co_await serve_helper_page(std::string(request.method_text()),
                                               path_without_query(request.target()), std::move(context));
    co_return outcome;
}

asio::awaitable<ServiceOutcome> forward_http(IncomingRequest& request, ProxyContext context) {
    Exchange exchange(request, ExchangeRoad::Plain, context);
    ServiceOutcome outcome;

    auto target = absolute_target(request.target());
    if (!target) {
        exchange.set_location("HTTP", "", "");
        outcome.reply = co_await exchange.answer_unusable_target(400, target.error());
        co_return outcome;
    }
    exchange.set_location(target->scheme, target->host, target->path);

    auto body = co_await exchange.read_request_body(request);
    if (!body) co_return ServiceOutcome::failed(body.error());
    co_await exchange.send_created();

    if (target->scheme == "HTTPS") {
        // The same verified TLS as a tunnel, to the target's port (443 when it names none),
        // never clear text.
        UpstreamAddress address = upstream_address(target->host, 443);
        co_return co_await finish_exchange(
            exchange, request, connect_upstream_tls(address.name, address.port, std::move(context.trust)),
            origin_form_target(target->path), target->host);
    }

    UpstreamAddress address = upstream_address(target->host);
    co_return co_await finish_exchange(exchange, request, connect_upstream(address.name, address.port),
                                       origin_form_target(target->path), target->host);
}

}  // namespace nimbrel::proxy
