#pragma once
// Reading HTTP/1.1 messages from a blocking connection, for the load generators and their
// origin: what a benchmark's origin and the proxy send back (a head, then a body framed by
// Content-Length or chunked, after any interim 1xx answers), and the requests an origin
// gets. Bodies are counted and dropped rather than kept, so that a large one costs no copy
// beyond its reads.

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/per_thread.h"
#include "text/ascii.h"

namespace nimbrel::bench {

/// The value of the first field called `name` (lower case, without the colon) in a response
/// head (its lines up to the blank line), without the spaces around it; empty when absent.
inline std::string_view header_value(std::string_view head, std::string_view name) {
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
        std::string_view line = head.substr(at + 2);
        line = line.substr(0, line.find("\r\n"));
        if (line.size() <= name.size() || line[name.size()] != ':' ||
            !text::equals_ignoring_ascii_case(line.substr(0, name.size()), name))
            continue;
        std::string_view value = line.substr(name.size() + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        return value;
    }
    return {};
}

/// The Content-Length of a response head, 0 when it has none.
inline std::size_t content_length(std::string_view head) {
    return std::strtoull(std::string(header_value(head, "content-length")).c_str(), nullptr, 10);
}

/// What one response was: its final status and the size of its body.
struct ResponseSummary {
    int status = 0;
    std::uint64_t body_bytes = 0;
};

namespace detail {

// Large enough that a body of megabytes takes few reads, as a browser's reads would.
inline constexpr std::size_t scratch_size = 256 * 1024;
inline constexpr std::size_t longest_head = 64 * 1024;

// One per thread, made on first use and kept until the process ends (a per-thread value has
// no destructor: see platform/per_thread.h).
inline char* scratch() {
    thread_local platform::PerThread<char*> buffer = nullptr;
    if (buffer == nullptr) buffer = new char[scratch_size];
    return buffer;
}

// One read appended to `pending`; false on an error or a close.
template <typename Receive>
bool receive_more(Receive& receive, std::string& pending) {
    char* chunk = scratch();
    ssize_t got = receive(chunk, scratch_size);
    if (got <= 0) return false;
    pending.append(chunk, static_cast<std::size_t>(got));
    return true;
}

// Drops the next `count` bytes, those already in `pending` first; a read that goes past them
// leaves the rest in `pending`.
template <typename Receive>
bool skip(Receive& receive, std::string& pending, std::uint64_t count) {
    const auto from_pending = static_cast<std::size_t>(std::min<std::uint64_t>(count, pending.size()));
    pending.erase(0, from_pending);
    count -= from_pending;
    char* chunk = scratch();
    while (count > 0) {
        ssize_t got = receive(chunk, scratch_size);
        if (got <= 0) return false;
        const auto read = static_cast<std::uint64_t>(got);
        if (read > count) {
            pending.append(chunk + count, static_cast<std::size_t>(read - count));
            count = 0;
        } else {
            count -= read;
        }
    }
    return true;
}

// Removes from `pending` everything up to the first occurrence of `end` and returns it
// (without `end`) in `out`, reading more while it is missing.
template <typename Receive>
bool take_until(Receive& receive, std::string& pending, std::string_view end, std::string& out) {
    for (;;) {
        std::size_t at = pending.find(end);
        if (at != std::string::npos) {
            out.assign(pending, 0, at);
            pending.erase(0, at + end.size());
            return true;
        }
        if (pending.size() > longest_head || !receive_more(receive, pending)) return false;
    }
}

template <typename Receive>
bool skip_chunked_body(Receive& receive, std::string& pending, std::uint64_t& body_bytes) {
    std::string line;
    for (;;) {
        if (!take_until(receive, pending, "\r\n", line)) return false;
        char* end = nullptr;
        const std::uint64_t size = std::strtoull(line.c_str(), &end, 16);
        if (end == line.c_str()) return false;
        if (size == 0) break;
        if (!skip(receive, pending, size + 2)) return false;  // the data and its CRLF
        body_bytes += size;
    }
    // Trailer fields, if any, up to the blank line.
    do {
        if (!take_until(receive, pending, "\r\n", line)) return false;
    } while (!line.empty());
    return true;
}

// Drops the body a head announces (by chunks or by length), counting its bytes.
template <typename Receive>
bool skip_body(Receive& receive, std::string& pending, std::string_view head, std::uint64_t& body_bytes) {
    body_bytes = 0;
    if (text::contains_ignoring_ascii_case(header_value(head, "transfer-encoding"), "chunked"))
        return skip_chunked_body(receive, pending, body_bytes);
    body_bytes = content_length(head);
    return skip(receive, pending, body_bytes);
}

}  // namespace detail

/// Reads one response through `receive` (called like recv: a buffer and its size, returning
/// the bytes read, 0 at the end or -1), keeping bytes read past it in `pending`. Interim 1xx
/// answers are passed over. False on an error or a close before its end.
template <typename Receive>
bool read_response(Receive&& receive, std::string& pending, ResponseSummary* summary = nullptr) {
    std::string head;
    int status = 0;
    do {
        if (!detail::take_until(receive, pending, "\r\n\r\n", head)) return false;
        head += "\r\n";
        // "HTTP/1.1 200 OK"
        status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    } while (status >= 100 && status < 200 && status != 101);
    std::uint64_t body_bytes = 0;
    const bool bodiless = status == 204 || status == 304 || (status >= 100 && status < 200);
    if (!bodiless && !detail::skip_body(receive, pending, head, body_bytes)) return false;
    if (summary) *summary = {status, body_bytes};
    return true;
}

/// What one request was: whether it asked for the connection to close, and its body size.
struct RequestSummary {
    bool close = false;
    std::uint64_t body_bytes = 0;
};

/// Reads one request (its head and its body, dropped) through `receive`, as read_response().
template <typename Receive>
bool read_request(Receive&& receive, std::string& pending, RequestSummary& summary) {
    std::string head;
    if (!detail::take_until(receive, pending, "\r\n\r\n", head)) return false;
    head += "\r\n";
    summary.close = text::contains_ignoring_ascii_case(header_value(head, "connection"), "close");
    return detail::skip_body(receive, pending, head, summary.body_bytes);
}

}  // namespace nimbrel::bench
