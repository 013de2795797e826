#pragma once
// How messages go out on the wire. The proxy writes its own heads so that header names
// are exactly lower case and in the received order, and so that framing matches the
// complete body it holds.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "model/message_parts.h"
#include "proxy/service.h"

namespace nimbrel::proxy {

/// How a body follows its head.
enum class BodyFraming { None, Raw, Chunked };

/// A message ready to be written: the head, then the body with its framing.
struct WirePlan {
    std::string head;
    BodyFraming framing = BodyFraming::None;
    /// The reader cannot tell where the body ends except by the connection closing.
    bool close_delimited = false;
};

/// True when the Transfer-Encoding values' last coding is "chunked" (any ASCII case).
bool is_chunked_coding(const model::HeaderList& headers);

/// What a reply answers, as far as its framing depends on the request.
struct AnsweredRequest {
    /// HEAD: no body follows, whatever the headers say. CONNECT: a 2xx opens a tunnel and
    /// carries neither a body nor a length.
    enum class Method { Other, Head, Connect };
    Method method = Method::Other;
    /// The request's version: 10 for HTTP/1.0, whose peers know no chunked coding.
    unsigned version = 11;
};

/// The head and framing of a reply. A Content-Length is added when the headers frame
/// nothing and a body may follow, a Content-Length that disagrees with the body is
/// corrected, and `date` is added as the Date header when the reply has none. An HTTP/1.0
/// client gets the body with its length instead of any transfer coding.
WirePlan plan_reply(const Reply& reply, AnsweredRequest request, std::string_view date);

/// The head and framing of a request sent upstream: HTTP/1.1, origin-form `target`, the
/// wire headers lower-cased with every Host value replaced by `host` at the first Host's
/// place (appended when there was none), unless `host` is not a valid header value.
WirePlan plan_upstream_request(std::string_view method, std::string_view target,
                               const model::HeaderList& headers, std::string_view host,
                               std::uint64_t body_size);

/// The chunk-size line of a body sent in one chunk: "{hex}\r\n".
std::string chunk_size_line(std::uint64_t size);

/// The IMF-fixdate text of `when`, as the Date header carries it.
std::string http_date(std::time_t when);

/// The Date text for now, refreshed once a second.
std::string current_http_date();

/// The status line's reason for a code ("" for codes without one).
std::string_view reason_phrase(unsigned status);

}  // namespace nimbrel::proxy
