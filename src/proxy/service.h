#pragma once
// What the per-connection HTTP/1.1 service (http_connection.h) hands to a handler for each
// request, and what the handler gives back.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "model/message_parts.h"
#include "model/result.h"
#include "proxy/message_head.h"

namespace nimbrel::proxy {

/// One request as the service hands it to a handler: the head as received, and its body,
/// which is read only when the handler asks for it.
class IncomingRequest {
public:
    virtual ~IncomingRequest() = default;

    /// Method, target, version and the fields as received (trailers never appear here).
    const RequestHead& head() const { return head_; }
    /// The method's own text ("GET", or an extension method as received).
    std::string_view method_text() const { return head_.method_text; }
    /// The request target as received.
    std::string_view target() const { return head_.target; }
    /// 10 for HTTP/1.0, 11 for HTTP/1.1.
    unsigned version() const { return head_.version; }

    /// Reads the whole body (chunked coding removed, trailers dropped); answers
    /// `Expect: 100-continue` first. Called at most once. Error: the library's text.
    virtual boost::asio::awaitable<Result<std::string>> read_body() = 0;

    /// Once the body has been read: waits until the client leaves (end of stream, reset or
    /// any other read failure) and records why in departure(). Bytes that arrive meanwhile
    /// are the client's next requests and are kept for them. Ends early when cancelled.
    virtual boost::asio::awaitable<void> watch_departure() = 0;

    /// Why the client left while the request was handled, or empty while it is there.
    const std::string& departure() const { return departure_; }

protected:
    RequestHead head_;
    std::string departure_;
};

/// A reply for the client. Header names are written in lower case and in this order;
/// framing follows the headers (chunked, Content-Length, or a Content-Length added).
struct Reply {
    unsigned status = 200;
    /// 10 or 11.
    unsigned version = 11;
    /// Headers as they go out (values unchanged).
    model::HeaderList headers;
    /// The complete body.
    std::string body;

    /// A reply with the status, the text as its body and no header of its own.
    static Reply text(unsigned status, std::string body);
};

/// What a CONNECT handler that intercepts prepares for the connection (tunnel.h).
struct TunnelStart;

/// The client connection handed over after a CONNECT reply has been written, with the
/// bytes the client sent after the CONNECT head.
struct UpgradedConnection {
    boost::asio::ip::tcp::socket socket;
    boost::beast::flat_buffer buffer;
};

/// A client connection taken over by a CONNECT handler, once its reply was written.
struct Handover {
    /// The connection, or the error text of writing the reply.
    Result<UpgradedConnection> connection;
    /// What the handler prepared for it.
    std::shared_ptr<TunnelStart> tunnel;
};

/// What a handler gives back for one request.
struct ServiceOutcome {
    /// The reply, or the library's error text: then the connection ends without a reply.
    Result<Reply> reply = Reply{};
    /// Set by a CONNECT handler that intercepts: once the reply is written the service ends
    /// and hands the connection over with this. Ignored where no handover is asked for.
    /// (Shared rather than unique: the service knows the type by its name only.)
    std::shared_ptr<TunnelStart> tunnel;

    static ServiceOutcome failed(std::string library_error);
};

/// The handler the service calls for each request, one at a time.
using RequestHandler = std::function<boost::asio::awaitable<ServiceOutcome>(IncomingRequest&)>;

/// The event text of a connection whose handler failed inside the HTTP library.
inline constexpr std::string_view service_failure_text = "error from user's Service";

/// The event text of a client that closed its connection while its request was handled.
inline constexpr std::string_view client_left_text = "connection closed before message completed";

}  // namespace nimbrel::proxy
