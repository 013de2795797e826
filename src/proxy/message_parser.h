#pragma once
// The HTTP/1 parser of every message the proxy reads: Beast's wire-format parser feeding a
// head and a body held whole. It differs from Beast's own message parser in two ways:
// - Beast's field storage cannot hold a name or value of 65,534 bytes or more and throws
//   from inside the read, where nothing can catch it for this one connection; such a field
//   is refused here with the header-limit error instead, like a head that is too large.
// - Heads whose body length is in doubt are refused (see framing.h).
// No coroutines here: the parser is exercised by the fuzz targets as well.

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <type_traits>

#include "proxy/framing.h"
#include "proxy/http_body.h"

namespace nimbrel::proxy {

/// Largest head accepted from a client or an upstream server, in bytes.
inline constexpr std::size_t max_head_bytes = 417'792;

/// True when Beast's field storage can hold a field of this name and value.
constexpr bool field_fits(std::size_t name_size, std::size_t value_size) {
    constexpr std::size_t limit = std::numeric_limits<std::uint16_t>::max();
    return name_size + 2 <= limit && value_size + 2 <= limit;
}

template <bool isRequest>
class MessageParser final : public boost::beast::http::basic_parser<isRequest> {
public:
    using message_type = boost::beast::http::message<isRequest, detail::GrowingStringBody>;

    /// The head limit is max_head_bytes; the body has no limit.
    MessageParser() {
        this->header_limit(static_cast<std::uint32_t>(max_head_bytes));
        this->body_limit(boost::none);
    }

    message_type& get() { return message_; }
    const message_type& get() const { return message_; }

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
                message_.target(target);
                if (method != boost::beast::http::verb::unknown) {
                    message_.method(method);
                } else {
                    message_.method_string(method_text);
                }
                message_.version(version);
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
                message_.result(static_cast<unsigned>(code));
                message_.version(version);
                message_.reason(reason);
            });
        }
    }

    void on_field_impl(boost::beast::http::field name, string_view name_text, string_view value,
                       error_code& ec) override {
        ec = {};
        if (!field_fits(name_text.size(), value.size())) {
            ec = boost::beast::http::error::header_limit;
            return;
        }
        // "name: value CRLF", plus the blank line that will end the head.
        count_head_bytes(name_text.size() + value.size() + 4, ec);
        if (ec) return;
        guarded(ec, [&] { message_.insert(name, name_text, value); });
    }

    void on_header_impl(error_code& ec) override {
        if constexpr (isRequest) {
            ec = check_request_framing(message_.base(), message_.version());
        } else {
            // What follows a 1xx, 204 or 304 answer, or the answer to HEAD, is not its body.
            const unsigned status = message_.result_int();
            const bool bodiless = this->skip() || status / 100 == 1 || status == 204 || status == 304;
            ec = bodiless ? error_code{} : check_response_framing(message_.base());
            if (bodiless) return;
        }
        if (!ec) ec = check_chunked_agreement(message_.base(), this->chunked());
    }

    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override {
        body_.emplace(message_.base(), message_.body());
        body_->init(length, ec);
    }

    std::size_t on_body_impl(string_view bytes, error_code& ec) override {
        return body_->put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
    }

    void on_chunk_header_impl(std::uint64_t, string_view, error_code& ec) override { ec = {}; }

    std::size_t on_chunk_body_impl(std::uint64_t, string_view bytes, error_code& ec) override {
        return body_->put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
    }

    void on_finish_impl(error_code& ec) override {
        ec = {};
        if (body_) body_->finish(ec);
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

    message_type message_;
    std::size_t head_bytes_ = 0;
    std::optional<detail::GrowingStringBody::reader> body_;
};

using RequestParser = MessageParser<true>;
using ResponseParser = MessageParser<false>;

}  // namespace nimbrel::proxy
