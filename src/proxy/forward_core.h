#pragma once
// The shared road of a forwarded exchange: the record in its two forms, the upstream
// connection, the request sent in origin form and the response brought back. The plain
// forwarder and the decrypting forwarder differ only in where they connect and whether
// the upstream stream is wrapped in TLS.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.h"
#include "model/session.h"
#include "proxy/body.h"
#include "proxy/context.h"
#include "proxy/events.h"
#include "proxy/records.h"
#include "proxy/service.h"

namespace nimbrel::proxy {

/// One forwarded exchange, from the request head to its last capture event.
class Exchange {
public:
    /// Takes the id, the start time of day, the start instant, the request header list and
    /// the method text, in this order.
    Exchange(const IncomingRequest& request, ExchangeRoad road, const ProxyContext& context);
    /// The request body's buffer is kept for later bodies.
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    /// Where the record says the exchange goes. `scheme` is ignored on the decrypted road.
    void set_location(std::string scheme, std::string host, std::string path);

    /// Reads the whole request body and makes its capture. Error: the library's text; no
    /// event of the exchange has been sent then.
    boost::asio::awaitable<Result<void>> read_request_body(IncomingRequest& request);

    /// Sends the first form (SessionCreated), awaited.
    boost::asio::awaitable<void> send_created();

    /// The proxy's own answer to an unusable target: one record with `status` and `text`
    /// sent as both SessionCreated and SessionUpdated; the request body is not read.
    boost::asio::awaitable<Reply> answer_unusable_target(unsigned status, std::string text);

    /// The proxy's own answer after the first form: SessionUpdated with `status` (502) and
    /// `text` as the error, and a reply with the status and the text.
    boost::asio::awaitable<Reply> answer_failure(unsigned status, std::string text);

    /// Sends the completed form for an upstream response, awaited; the record takes both
    /// previews over. The last form of the exchange, like answer_failure's.
    boost::asio::awaitable<void> send_completed(std::uint16_t status, model::HeaderList response_headers,
                                                CapturedBody response_capture);

    /// The request body read by read_request_body.
    const std::string& request_body() const { return request_body_; }
    const std::string& host() const { return record_.host; }
    const std::string& path() const { return record_.path; }
    const std::string& id() const { return record_.id; }
    /// The preview limit of this exchange's captures.
    std::uint64_t max_body_bytes() const { return max_body_bytes_; }

private:
    /// The record in one of its forms: the first one without `status`, a completed one (with
    /// its duration) with it. The captures are taken over: the last form of an exchange
    /// moves the request's capture in, the first one a copy.
    model::SessionDetail form(std::optional<std::uint16_t> status, model::HeaderList response_headers,
                              std::optional<std::string> error, CapturedBody request_capture,
                              CapturedBody response_capture) const;
    std::uint64_t elapsed_ms() const;

    ExchangeRoad road_;
    /// What the request tells, kept for every form of the record.
    model::SessionDetail record_;
    std::chrono::steady_clock::time_point start_;
    std::uint64_t max_body_bytes_ = 0;
    EventSender events_;
    std::string request_body_;
    CapturedBody request_capture_;
};

/// Resolves `name` (an IP literal without a lookup, a name on the runtime's blocking pool)
/// and opens a TCP connection to the first address only. Error: the detail after
/// dns_error_prefix or connection_error_prefix, or could_not_resolve_text (failures.h).
boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> connect_upstream(std::string name,
                                                                              std::uint16_t port);

/// The upstream half of an exchange, watched as one: `connecting` gives the upstream
/// connection (a 502 reply and record with the failure's text when it fails), then `request` goes out as
/// HTTP/1.1 in origin form (`origin_target`), with the client's headers in lower case and Host set to
/// `host_header` (when it is a valid header value), and the response comes back (interim 1xx skipped, no body
/// for HEAD, 1xx, 204 and 304); the completed form is sent and the reply returned. A failure of the HTTP
/// library returns its error text (the record keeps its first form) and writes "Upstream connection error:
/// {}" to standard error. When the client leaves first, the upstream work stops at once and nothing more is
/// sent or written.
template <class Connection>
boost::asio::awaitable<ServiceOutcome> finish_exchange(Exchange& exchange, IncomingRequest& request,
                                                       boost::asio::awaitable<Result<Connection>> connecting,
                                                       std::string origin_target, std::string host_header);

namespace detail {
template <class T>
boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> work, std::optional<T>& result) {
    result.emplace(co_await std::move(work));
}
}  // namespace detail

/// Runs `work` while watching the client of `request`: its result, or nullopt when the
/// client left first. Then `work` has been cancelled and whatever it held is gone, so an
/// exchange whose client went away holds no upstream connection.
template <class T>
boost::asio::awaitable<std::optional<T>> unless_client_leaves(IncomingRequest& request,
                                                              boost::asio::awaitable<T> work) {
    using namespace boost::asio::experimental::awaitable_operators;
    std::optional<T> result;
    auto first = co_await (detail::store_result(std::move(work), result) || request.watch_departure());
    if (first.index() != 0) co_return std::nullopt;
    co_return result;
}

/// What an exchange answers when its client left while it waited (the connection ends with
/// the client's departure as its error, so this text is never seen).
ServiceOutcome client_left();

}  // namespace nimbrel::proxy
