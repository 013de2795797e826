#include "proxy/stream_errors.h"

#include <openssl/err.h>

namespace asio = boost::asio;

namespace nimbrel::proxy {

std::string tls_failure_text(const boost::system::error_code& error) {
    // A handshake carries no HTTP message: a peer that closes in the middle of it has simply
    // gone, whether with a plain end of stream or without close_notify.
    if (is_clean_close(error, CloseAt::Boundary)) return std::string(tls_handshake_eof_text);
    if (error.category() == asio::error::get_ssl_category()) {
        if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(error.value())))
            return reason;
    }
    return error.message();
}

}  // namespace nimbrel::proxy
