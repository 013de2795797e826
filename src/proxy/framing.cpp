#include "proxy/framing.h"

#include <boost/beast/http/error.hpp>
#include <string>

#include "text/ascii.h"

namespace http = boost::beast::http;

namespace nimbrel::proxy {

namespace {

class FramingCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "nimbrel.framing"; }

    std::string message(int value) const override {
        switch (static_cast<FramingError>(value)) {
            case FramingError::TransferCodingNotChunked:
                return "transfer coding does not end in chunked";
            case FramingError::LengthWithTransferCoding:
                return "both Content-Length and Transfer-Encoding";
            case FramingError::TransferCodingInHttp10:
                return "Transfer-Encoding in an HTTP/1.0 request";
            case FramingError::UnreadableTransferCoding:
                return "unreadable Transfer-Encoding";
        }
        return "bad message framing";
    }
};

bool is_list_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_list_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_list_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

const boost::system::error_category& framing_category() {
    static const FramingCategory category;
    return category;
}

boost::system::error_code make_error_code(FramingError error) {
    return {static_cast<int>(error), framing_category()};
}

std::string_view last_coding_in(std::string_view value, std::string_view previous) {
    std::string_view last = previous;
    while (!value.empty()) {
        std::size_t comma = value.find(',');
        std::string_view coding = trim(value.substr(0, comma));
        // Parameters belong to their coding: "gzip;q=1" names gzip.
        if (std::size_t semicolon = coding.find(';'); semicolon != std::string_view::npos) {
            coding = trim(coding.substr(0, semicolon));
        }
        if (!coding.empty()) last = coding;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return last;
}

std::string_view last_transfer_coding(const HeadFields& fields) {
    std::string_view last;
    for (const auto& field : fields) {
        if (text::equals_ignoring_ascii_case(field.name, "transfer-encoding"))
            last = last_coding_in(field.value, last);
    }
    return last;
}

boost::system::error_code check_request_framing(const HeadFields& fields, unsigned version) {
    if (!has_field(fields, "transfer-encoding")) return {};
    if (version < 11) return FramingError::TransferCodingInHttp10;
    if (has_field(fields, "content-length")) return FramingError::LengthWithTransferCoding;
    if (!text::equals_ignoring_ascii_case(last_transfer_coding(fields), "chunked"))
        return FramingError::TransferCodingNotChunked;
    return {};
}

boost::system::error_code check_response_framing(const HeadFields& fields) {
    if (has_field(fields, "transfer-encoding") && has_field(fields, "content-length")) {
        return FramingError::LengthWithTransferCoding;
    }
    return {};
}

boost::system::error_code check_chunked_agreement(const HeadFields& fields, bool parser_says_chunked) {
    if (parser_says_chunked != text::equals_ignoring_ascii_case(last_transfer_coding(fields), "chunked")) {
        return FramingError::UnreadableTransferCoding;
    }
    return {};
}

bool is_framing_error(const boost::system::error_code& error) {
    if (error.category() == framing_category()) return true;
    return error == http::error::bad_transfer_encoding || error == http::error::bad_content_length ||
           error == http::error::multiple_content_length;
}

}  // namespace nimbrel::proxy
