#include "proxy/forward_core.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <memory>
#include <optional>

#include "platform/diagnostics.h"
#include "platform/ip_address.h"
#include "platform/os_error.h"
#include "platform/random.h"
#include "platform/tcp_connect.h"
#include "platform/use_tuple.h"
#include "proxy/body_buffers.h"
#include "proxy/body_read.h"
#include "proxy/capture_event.h"
#include "proxy/failures.h"
#include "proxy/message_parser.h"
#include "proxy/message_write.h"
#include "proxy/records.h"
#include "proxy/resolve.h"
#include "proxy/upstream_tls.h"
#include "proxy/wire.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace nimbrel::proxy {

namespace {

void report_upstream_failure(const std::string& text) {
    platform::write_diagnostic_line(upstream_connection_error_prefix, text);
}

// The read room of an upstream answer's head: it usually brings the start of the body along.
constexpr std::size_t response_head_room = 16 * 1024;

// The client address as records show it: "1.2.3.4:80" or "[::1]:80".
std::string socket_address_text(const tcp::endpoint& endpoint) {
    return platform::host_port_text(endpoint.address().to_string(), endpoint.port());
}

}  // namespace

// ---- Exchange -------------------------------------------------------------------------

Exchange::Exchange(const IncomingRequest& request, ExchangeRoad road, const ProxyContext& context)
    : road_(road), max_body_bytes_(context.max_body_bytes), events_(context.events) {
    record_.id = platform::uuid_v4();
    record_.startedAt = format_started_at();
    start_ = std::chrono::steady_clock::now();
    record_.requestHeaders = header_pairs_from_map(request.head().fields);
    record_.method = request.method_text();
    record_.remoteAddress = socket_address_text(context.client_addr);
}

Exchange::~Exchange() { keep_body_buffer(request_body_); }

void Exchange::set_location(std::string scheme, std::string host, std::string path) {
    set_record_location(record_, road_, std::move(scheme), std::move(host), std::move(path));
}

std::uint64_t Exchange::elapsed_ms() const {
    auto elapsed = std::chrono::steady_clock::now() - start_;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

model::SessionDetail Exchange::form(std::optional<std::uint16_t> status, model::HeaderList response_headers,
                                    std::optional<std::string> error, CapturedBody request_capture,
                                    CapturedBody response_capture) const {
    model::SessionDetail filled = record_;
    filled.status = status;
    if (status) filled.durationMs = elapsed_ms();
    filled.responseHeaders = std::move(response_headers);
    filled.error = std::move(error);
    set_record_bodies(filled, std::move(request_capture), std::move(response_capture));
    return filled;
}

asio::awaitable<Result<void>> Exchange::read_request_body(IncomingRequest& request) {
    NIMBREL_CO_TRY(request_body_, co_await request.read_body());
    auto type = first_content_type(record_.requestHeaders);
    request_capture_ = capture_body(type, request_body_, max_body_bytes_);
    co_return Result<void>{};
}

asio::awaitable<void> Exchange::send_created() {
    static const CapturedBody empty;
    co_await events_.send(
        CaptureEvent::created(form(std::nullopt, {}, std::nullopt, copy_capture(request_capture_), empty)));
}

asio::awaitable<Reply> Exchange::answer_unusable_target(unsigned status, std::string text) {
    static const CapturedBody empty;
    model::SessionDetail record = form(static_cast<std::uint16_t>(status), {}, text, empty, empty);
    co_await events_.send(CaptureEvent::created(record));
    co_await events_.send(CaptureEvent::updated(std::move(record)));
    co_return Reply::text(status, std::move(text));
}

asio::awaitable<Reply> Exchange::answer_failure(unsigned status, std::string text) {
    static const CapturedBody empty;
    co_await events_.send(CaptureEvent::updated(
        form(static_cast<std::uint16_t>(status), {}, text, std::move(request_capture_), empty)));
    co_return Reply::text(status, std::move(text));
}

asio::awaitable<void> Exchange::send_completed(std::uint16_t status, model::HeaderList response_headers,
                                               CapturedBody response_capture) {
    // The last form: the request's preview is not needed again.
    co_await events_.send(
        CaptureEvent::updated(form(status, std::move(response_headers), std::nullopt,
                                   std::move(request_capture_), std::move(response_capture))));
}

// ---- upstream -------------------------------------------------------------------------

asio::awaitable<Result<tcp::socket>> connect_upstream(std::string name, std::uint16_t port) {
    NIMBREL_CO_TRY(auto addresses,
                   with_context(dns_error_prefix, co_await resolve_host(std::move(name), port)));
    if (addresses.empty()) co_return make_error(std::string(could_not_resolve_text));

    auto executor = co_await asio::this_coro::executor;
    tcp::socket socket(executor);
    NIMBREL_CO_TRY(
        with_context(connection_error_prefix, co_await platform::connect_tcp(socket, addresses.front())));
    co_return std::move(socket);
}

namespace {

// The upstream's answer as the client gets it, and the header list the record shows.
struct UpstreamAnswer {
    Reply reply;
    model::HeaderList record_headers;
};

// Why the upstream half of an exchange brought no answer: the client is answered 502 when
// the connection could not be made, while a connection broken by the HTTP library ends the
// client's connection too.
struct UpstreamFailure {
    enum class Kind { Unreachable, Broken };
    Kind kind = Kind::Broken;
    /// Unreachable: what kept the connection from being made (failures.h); Broken: the
    /// library's error.
    std::string text;
};

inline std::string error_text(const UpstreamFailure& failure) { return failure.text; }

tcp::socket& stream_of(tcp::socket& socket) { return socket; }
UpstreamTlsStream& stream_of(UpstreamTls& connection) { return *connection.stream; }

// The request out and the response in over `upstream`. Only I/O happens here, so that it
// can be abandoned at any point when the client leaves.
template <class UpstreamStream>
asio::awaitable<Result<UpstreamAnswer>> fetch_response(UpstreamStream& upstream, const WirePlan& plan,
                                                       const std::string& body, bool asked_head) {
    if (auto error = co_await write_message(upstream, plan, body)) co_return make_error(error.message());

    beast::flat_buffer buffer;
    buffer.reserve(response_head_room);
    std::optional<ResponseParser> parser;
    for (;;) {
        parser.emplace();
        // The answer to HEAD announces a body it does not carry.
        if (asked_head) parser->skip(true);
        auto [error, read] = co_await http::async_read_header(upstream, buffer, *parser, platform::use_tuple);
        (void)read;
        if (error) co_return make_error(error.message());
        const unsigned status = parser->head().status;
        // Interim answers (100 Continue, 103 Early Hints) come before the real one.
        if (status / 100 == 1 && status != 101) continue;
        break;
    }

    UpstreamAnswer answer;
    Reply& reply = answer.reply;
    const ResponseHead& head = parser->head();
    reply.status = head.status;
    reply.version = head.version == 10 ? 10 : 11;
    // Taken before the body is read, so trailers never join the headers.
    reply.headers = wire_header_pairs(head.fields);
    answer.record_headers = header_pairs_from_map(head.fields);

    if (!parser->is_done()) {
        if (auto error = co_await read_message_body(upstream, buffer, *parser)) {
            co_return make_error(error.message());
        }
    }
    reply.body = std::move(parser->body());
    co_return answer;
}

// `spent` receives the connection once it has brought a whole answer; any other way out
// closes it on the spot.
template <class Connection>
asio::awaitable<Result<UpstreamAnswer, UpstreamFailure>> reach_and_fetch(
    asio::awaitable<Result<Connection>> connecting, WirePlan plan, const std::string& body, bool asked_head,
    std::optional<Connection>& spent) {
    using Kind = UpstreamFailure::Kind;
    Result<Connection> connection = co_await std::move(connecting);
    if (!connection)
        co_return make_error(UpstreamFailure{Kind::Unreachable, std::move(connection).release_error()});
    Result<UpstreamAnswer> answer =
        co_await fetch_response(stream_of(connection.value()), plan, body, asked_head);
    if (!answer) co_return make_error(UpstreamFailure{Kind::Broken, std::move(answer).release_error()});
    spent.emplace(std::move(connection.value()));
    co_return std::move(answer).release_value();
}

// Closing a connection sends its end to the server there and then, tens of microseconds
// (more after a large body) spent before the client's reply could go out. A connection that
// has brought its answer is closed by the worker's next turn instead: the reply is written
// before this task gives the worker up.
template <class Connection>
void close_after_reply(std::optional<Connection>& spent, const asio::any_io_executor& executor) {
    if (!spent) return;
    asio::post(executor, [held = std::move(*spent)]() mutable { (void)held; });
    spent.reset();
}

}  // namespace

ServiceOutcome client_left() { return ServiceOutcome::failed(std::string(client_left_text)); }

template <class Connection>
asio::awaitable<ServiceOutcome> finish_exchange(Exchange& exchange, IncomingRequest& request,
                                                asio::awaitable<Result<Connection>> connecting,
                                                std::string origin_target, std::string host_header) {
    const bool asked_head = request.head().method == http::verb::head;
    WirePlan plan =
        plan_upstream_request(request.method_text(), origin_target, wire_header_pairs(request.head().fields),
                              host_header, exchange.request_body().size());
    // One watch over the whole upstream half: the client is read from once per exchange.
    std::optional<Connection> spent;
    auto outcome = co_await unless_client_leaves(
        request,
        reach_and_fetch(std::move(connecting), std::move(plan), exchange.request_body(), asked_head, spent));
    if (!outcome) co_return client_left();

    ServiceOutcome result;
    if (!*outcome) {
        UpstreamFailure failure = std::move(*outcome).release_error();
        if (failure.kind == UpstreamFailure::Kind::Unreachable) {
            result.reply = co_await exchange.answer_failure(502, std::move(failure.text));
            co_return result;
        }
        report_upstream_failure(failure.text);
        co_return ServiceOutcome::failed(std::move(failure.text));
    }
    UpstreamAnswer& answer = outcome->value();
    CapturedBody response_capture =
        capture_body(first_content_type(answer.record_headers), answer.reply.body, exchange.max_body_bytes());
    co_await exchange.send_completed(static_cast<std::uint16_t>(answer.reply.status),
                                     std::move(answer.record_headers), std::move(response_capture));
    result.reply = std::move(answer.reply);
    // Last: nothing between here and the reply's write waits on the worker.
    close_after_reply(spent, co_await asio::this_coro::executor);
    co_return result;
}

template asio::awaitable<ServiceOutcome> finish_exchange<tcp::socket>(Exchange&, IncomingRequest&,
                                                                      asio::awaitable<Result<tcp::socket>>,
                                                                      std::string, std::string);
template asio::awaitable<ServiceOutcome> finish_exchange<UpstreamTls>(Exchange&, IncomingRequest&,
                                                                      asio::awaitable<Result<UpstreamTls>>,
                                                                      std::string, std::string);

}  // namespace nimbrel::proxy
