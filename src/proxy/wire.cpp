#include "proxy/wire.h"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/per_thread.h"
#include "proxy/framing.h"
#include "proxy/target.h"
#include "text/ascii.h"

namespace nimbrel::proxy {

namespace {

using text::equals_ignoring_ascii_case;

void append_header(std::string& out, std::string_view name, std::string_view value) {
    text::append_ascii_lowercase(out, name);
    out += ": ";
    out += value;
    out += "\r\n";
}

}  // namespace

bool is_chunked_coding(const model::HeaderList& headers) {
    std::string_view last;
    for (const auto& header : headers) {
        if (equals_ignoring_ascii_case(header.name, "transfer-encoding"))
            last = last_coding_in(header.value, last);
    }
    return equals_ignoring_ascii_case(last, "chunked");
}

WirePlan plan_reply(const Reply& reply, AnsweredRequest request, std::string_view date) {
    using Method = AnsweredRequest::Method;
    WirePlan plan;
    const bool tunnel_opened = request.method == Method::Connect && reply.status / 100 == 2;
    const bool no_body = request.method == Method::Head || tunnel_opened || reply.status / 100 == 1 ||
                         reply.status == 204 || reply.status == 304;
    // Transfer codings exist from HTTP/1.1 on: an HTTP/1.0 client gets the bytes as they are.
    const bool codings_allowed = request.version >= 11 && !tunnel_opened;
    const bool chunked = codings_allowed && is_chunked_coding(reply.headers);
    bool has_transfer_encoding = false;
    bool has_length = false;
    bool has_date = false;
    for (const auto& header : reply.headers) {
        if (equals_ignoring_ascii_case(header.name, "transfer-encoding"))
            has_transfer_encoding = codings_allowed;
        if (equals_ignoring_ascii_case(header.name, "content-length")) has_length = true;
        if (equals_ignoring_ascii_case(header.name, "date")) has_date = true;
    }

    std::string& head = plan.head;
    head.reserve(128 + reply.headers.size() * 48);
    head += reply.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    char code[8];
    auto [end, ec] = std::to_chars(code, code + sizeof code, reply.status);
    (void)ec;
    head.append(code, end);
    head += ' ';
    head += reason_phrase(reply.status);
    head += "\r\n";

    const std::string length_text = std::to_string(reply.body.size());
    bool length_written = false;
    for (const auto& header : reply.headers) {
        const bool is_coding = equals_ignoring_ascii_case(header.name, "transfer-encoding");
        const bool is_length = equals_ignoring_ascii_case(header.name, "content-length");
        if ((is_coding && !codings_allowed) || (is_length && tunnel_opened)) continue;
        if (!no_body && !chunked && is_length) {
            // A body held whole has one true length; one Content-Length line carries it.
            if (!length_written) append_header(head, header.name, length_text);
            length_written = true;
            continue;
        }
        append_header(head, header.name, header.value);
    }

    if (no_body) {
        plan.framing = BodyFraming::None;
    } else if (chunked) {
        plan.framing = BodyFraming::Chunked;
    } else if (has_transfer_encoding && !has_length) {
        // A coding without chunked framing ends with the connection.
        plan.framing = BodyFraming::Raw;
        plan.close_delimited = true;
    } else {
        if (!has_length) append_header(head, "content-length", length_text);
        plan.framing = BodyFraming::Raw;
    }
    if (!has_date && !date.empty()) append_header(head, "date", date);
    head += "\r\n";
    return plan;
}

WirePlan plan_upstream_request(std::string_view method, std::string_view target,
                               const model::HeaderList& headers, std::string_view host,
                               std::uint64_t body_size) {
    WirePlan plan;
    const bool replace_host = is_valid_header_value(host);
    std::string& head = plan.head;
    head.reserve(64 + target.size() + headers.size() * 48);
    head += method;
    head += ' ';
    head += target;
    head += " HTTP/1.1\r\n";
    bool host_written = false;
    for (const auto& header : headers) {
        if (replace_host && equals_ignoring_ascii_case(header.name, "host")) {
            if (!host_written) append_header(head, "host", host);
            host_written = true;
            continue;
        }
        append_header(head, header.name, header.value);
    }
    if (replace_host && !host_written) append_header(head, "host", host);
    head += "\r\n";

    if (is_chunked_coding(headers)) {
        plan.framing = BodyFraming::Chunked;
    } else {
        plan.framing = body_size > 0 ? BodyFraming::Raw : BodyFraming::None;
    }
    return plan;
}

std::string chunk_size_line(std::uint64_t size) {
    char text[24];
    int length = std::snprintf(text, sizeof text, "%llx\r\n", static_cast<unsigned long long>(size));
    return std::string(text, static_cast<std::size_t>(length));
}

std::string http_date(std::time_t when) {
    const platform::CalendarTime utc = platform::utc_calendar_time(static_cast<std::int64_t>(when));
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    int length =
        std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.weekday % 7],
                      utc.day, months[(utc.month - 1) % 12], utc.year, utc.hour, utc.minute, utc.second);
    return std::string(text, static_cast<std::size_t>(length));
}

std::string current_http_date() {
    // Kept per thread as plain bytes: a thread_local with a destructor is not allowed.
    struct Cached {
        std::time_t second = 0;
        std::size_t length = 0;
        char text[40];
    };
    thread_local platform::PerThread<Cached> cached;
    std::time_t now = std::time(nullptr);
    if (now != cached.second || cached.length == 0) {
        const std::string date = http_date(now);
        cached.second = now;
        cached.length = std::min(date.size(), sizeof cached.text);
        std::memcpy(cached.text, date.data(), cached.length);
    }
    return std::string(cached.text, cached.length);
}

std::string_view reason_phrase(unsigned status) {
    auto known = boost::beast::http::int_to_status(status);
    if (known == boost::beast::http::status::unknown) return {};
    return boost::beast::http::obsolete_reason(known);
}

}  // namespace nimbrel::proxy
