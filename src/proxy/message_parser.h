#pragma once
// The HTTP/1 parser of every message the proxy reads: Beast's wire-format parser feeding the
// engine's own head (message_head.h) and one buffer for the body (http_body.h).
// - Any head up to max_head_bytes is kept whole, whatever its shape: one field may take
//   nearly all of it.
// - Heads whose body length is in doubt are refused (see framing.h).
// - A body of known length can be read straight into its buffer (body_room()).
// No coroutines here: the parser is exercised by the fuzz targets as well.

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#include "proxy/framing.h"
#include "proxy/http_body.h"
#include "proxy/message_head.h"

namespace nimbrel::proxy {

/// Largest head accepted from a client or an upstream server, in bytes.
inline constexpr std::size_t max_head_bytes = 417'792;

template <bool isRequest>
class MessageParser final : public boost::beast::http::basic_parser<isRequest> {
public:
    using head_type = std::conditional_t<isRequest, RequestHead, ResponseHead>;

    /// The head limit is max_head_bytes; the body has no limit.
    MessageParser() {
        this->header_limit(static_cast<std::uint32_t>(max_head_bytes));
        this->body_limit(boost::none);
    }

    /// The head, once is_header_done(). It may be moved from: the parser no longer reads it.
    head_type& head() { return head_; }
    const head_type& head() const { return head_; }

    /// The body (chunked coding removed, trailers dropped), whole once is_done().
    std::string& body() { return body_.bytes(); }
    const std::string& body() const { return body_.bytes(); }

    /// Body bytes copied on their way into the body: those not read straight into it, and
    /// those moved when its buffer grew.
    std::uint64_t body_bytes_copied() const { return body_.copied(); }

    /// When the rest of the body has a known length: room for up to `most` of its bytes in
    /// the body's own buffer. Read into it, then hand what was read to put() as it lies
    /// there; it is kept without a copy. Empty when the body's length is not known (chunked,
    /// or until the end of the connection), when it is complete, or with `ec` set when the
    /// memory cannot be had.
    boost::asio::mutable_buffer body_room(std::size_t most, boost::beast::error_code& ec) {
        ec = {};
        if (!this->is_header_done() || this->is_done() || this->chunked()) return {};
        auto remaining = this->content_length_remaining();
        if (!remaining || *remaining == 0) return {};
        return body_.room(*remaining, most, ec);
    }

private:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;

    void on_request_impl(boost::beast::http::verb method, string_view method_text, string_view target,
                         int version, error_code& ec) override {
        ec = {};
        if constexpr (isRequest) {
            // "METHOD SP target SP HTTP/1.x CRLF"
            count_head_bytes(method_text.size() + target.size() + 12, ec);
            if (ec) return;
            guarded(ec, [&] {
                head_.method = method;
                head_.method_text.assign(method_text.data(), method_text.size());
                head_.target.assign(target.data(), target.size());
                head_.version = static_cast<unsigned>(version);
            });
        }
    }

    void on_response_impl(int code, string_view reason, int version, error_code& ec) override {
        ec = {};
        if constexpr (!isRequest) {
            // "HTTP/1.x SP 3DIGIT SP reason CRLF"
            count_head_bytes(reason.size() + 15, ec);
            if (ec) return;
            guarded(ec, [&] {
                head_.status = static_cast<unsigned>(code);
                head_.reason.assign(reason.data(), reason.size());
                head_.version = static_cast<unsigned>(version);
            });
        }
    }

    void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                       error_code& ec) override {
        // "name: value CRLF", plus the blank line that will end the head.
        count_head_bytes(name.size() + value.size() + 4, ec);
        if (ec) return;
        guarded(ec, [&] {
            head_.fields.push_back(model::HeaderEntry{std::string(name.data(), name.size()),
                                                      std::string(value.data(), value.size())});
        });
    }

    void on_header_impl(error_code& ec) override {
        if constexpr (isRequest) {
            ec = check_request_framing(head_.fields, head_.version);
        } else {
            // What follows a 1xx, 204 or 304 answer, or the answer to HEAD, is not its body.
            const unsigned status = head_.status;
            const bool bodiless = this->skip() || status / 100 == 1 || status == 204 || status == 304;
            ec = bodiless ? error_code{} : check_response_framing(head_.fields);
            if (bodiless) return;
        }
        if (!ec) ec = check_chunked_agreement(head_.fields, this->chunked());
    }

    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override {
        body_.start(length ? std::optional<std::uint64_t>(*length) : std::nullopt, ec);
    }

    std::size_t on_body_impl(string_view bytes, error_code& ec) override {
        return body_.keep(std::string_view(bytes.data(), bytes.size()), ec);
    }

    void on_chunk_header_impl(std::uint64_t, string_view, error_code& ec) override { ec = {}; }

    std::size_t on_chunk_body_impl(std::uint64_t, string_view bytes, error_code& ec) override {
        return body_.keep(std::string_view(bytes.data(), bytes.size()), ec);
    }

    void on_finish_impl(error_code& ec) override {
        ec = {};
        body_.finish();
    }

    // Beast bounds only the bytes it has not parsed yet, and parses fields as they arrive:
    // a head sent in pieces could grow without end. This counts the whole head as stored
    // (exact for the usual "name: value" lines; extra white space is not stored).
    void count_head_bytes(std::size_t bytes, error_code& ec) {
        head_bytes_ += bytes;
        if (head_bytes_ + 2 > max_head_bytes) ec = boost::beast::http::error::header_limit;
    }

    // An allocation that fails while storing the head ends this message, not the process.
    template <class Step>
    static void guarded(error_code& ec, Step step) {
        try {
            step();
        } catch (const std::exception&) {
            ec = boost::beast::http::error::header_limit;
        }
    }

    head_type head_;
    std::size_t head_bytes_ = 0;
    detail::BodyStore body_;
};

using RequestParser = MessageParser<true>;
using ResponseParser = MessageParser<false>;

}  // namespace nimbrel::proxy
