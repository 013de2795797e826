#pragma once
// How the length of a message body is decided from its head, and the heads whose framing
// cannot be trusted. A proxy that reads a body one way while its peer reads it another
// lets a client hide a second request inside the first: those heads are refused.

#include <boost/system/error_code.hpp>
#include <string_view>
#include <system_error>

#include "proxy/message_head.h"

namespace nimbrel::proxy {

/// Why the framing of a message head was refused.
enum class FramingError {
    /// A request's Transfer-Encoding does not end in chunked: its length cannot be known.
    TransferCodingNotChunked = 1,
    /// Transfer-Encoding together with Content-Length.
    LengthWithTransferCoding,
    /// Transfer-Encoding in an HTTP/1.0 request, whose peers know no transfer codings.
    TransferCodingInHttp10,
    /// A Transfer-Encoding value that readers may take for chunked or not.
    UnreadableTransferCoding,
};

/// The error category of FramingError values.
const boost::system::error_category& framing_category();

boost::system::error_code make_error_code(FramingError error);

/// Checks the framing headers of a request head (the parser has already refused an invalid
/// Content-Length and differing Content-Length values).
boost::system::error_code check_request_framing(const HeadFields& fields, unsigned version);

/// Checks the framing headers of a response head. A Transfer-Encoding that does not end in
/// chunked is allowed there: the body then lasts until the server closes.
boost::system::error_code check_response_framing(const HeadFields& fields);

/// Checks that the parser's reading of the chunked coding (`parser_says_chunked`) is the
/// one the proxy writes again: a value such as "chunked<byte 0xFE>" must not be chunked
/// for one reader and not for the next.
boost::system::error_code check_chunked_agreement(const HeadFields& fields, bool parser_says_chunked);

/// True for the errors of a head whose body length is in doubt: ours, and the parser's
/// refusals of Content-Length and Transfer-Encoding values.
bool is_framing_error(const boost::system::error_code& error);

/// The last transfer coding named by the Transfer-Encoding values, in order ("" when none).
std::string_view last_transfer_coding(const HeadFields& fields);

/// The last coding of one Transfer-Encoding value, or `previous` when it names none.
std::string_view last_coding_in(std::string_view value, std::string_view previous);

}  // namespace nimbrel::proxy

template <>
struct boost::system::is_error_code_enum<nimbrel::proxy::FramingError> : std::true_type {};
