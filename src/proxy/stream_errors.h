#pragma once
// What the proxy makes of the errors its streams end with, on the client side and the
// upstream side alike: a peer's clean close, and the text of a failed TLS handshake.

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>

namespace nimbrel::proxy {

/// Where a stream stands when its peer closes it.
enum class CloseAt {
    /// No message is open (between messages, or no HTTP at all yet, as in a handshake), or
    /// the open message's body lasts until the close.
    Boundary,
    /// Inside a message whose framing says more is coming.
    MidMessage,
};

/// True when `error` is the peer closing its stream in a way that ends it cleanly at `at`.
/// The end of a TCP stream, or a TLS close_notify, always is (whether a message it cuts short
/// was complete is then for the HTTP parser to say). A TLS peer that closes the TCP
/// connection without close_notify (OpenSSL 3's "unexpected eof", Asio's stream_truncated)
/// cannot be told from a third party cutting the connection; many clients and servers close
/// that way all the same, so it counts as a close only at a boundary, where HTTP's own framing
/// shows that nothing was lost. Inside a message it stays an error.
inline bool is_clean_close(const boost::system::error_code& error, CloseAt at) {
    return error == boost::asio::error::eof ||
           (error == boost::asio::ssl::error::stream_truncated && at == CloseAt::Boundary);
}

/// The text of a TLS handshake that ended because the peer closed the connection.
inline constexpr std::string_view tls_handshake_eof_text = "tls handshake eof";

/// How a failed TLS handshake is described in messages: the TLS library's reason, or
/// `tls_handshake_eof_text` when the peer closed in the middle of it.
std::string tls_failure_text(const boost::system::error_code& error);

}  // namespace nimbrel::proxy
