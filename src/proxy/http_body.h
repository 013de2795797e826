#pragma once
// Internal to the HTTP code of the proxy engine: a body type for Beast parsers that grows
// as bytes arrive. Beast's string_body reserves the declared Content-Length up front, so a
// request declaring an absurd length would abort the process; this one reserves at most a
// little and turns an allocation failure into an error of that message only.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <new>
#include <string>
#include <system_error>

namespace nimbrel::proxy::detail {

struct GrowingStringBody {
    using value_type = std::string;

    static std::uint64_t size(const value_type& body) { return body.size(); }

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
            ec = {};
            // Reserve for what is plausible now; anything larger grows as it arrives.
            constexpr std::uint64_t up_front = 64 * 1024;
            if (length && *length > 0) {
                try {
                    body_.reserve(static_cast<std::size_t>(*length < up_front ? *length : up_front));
                } catch (const std::bad_alloc&) {
                    ec = std::make_error_code(std::errc::not_enough_memory);
                }
            }
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
            ec = {};
            std::size_t total = 0;
            try {
                for (auto it = boost::asio::buffer_sequence_begin(buffers);
                     it != boost::asio::buffer_sequence_end(buffers); ++it) {
                    boost::asio::const_buffer buffer = *it;
                    body_.append(static_cast<const char*>(buffer.data()), buffer.size());
                    total += buffer.size();
                }
            } catch (const std::bad_alloc&) {
                ec = std::make_error_code(std::errc::not_enough_memory);
            } catch (const std::length_error&) {
                ec = std::make_error_code(std::errc::not_enough_memory);
            }
            return total;
        }

        void finish(boost::beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

}  // namespace nimbrel::proxy::detail
