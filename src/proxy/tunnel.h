#pragma once
// The task of one intercepted tunnel: TLS with the client on the handed-over connection,
// then HTTP/1.1 served inside it, each request forwarded over its own upstream TLS
// connection.

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "model/result.h"
#include "proxy/context.h"
#include "proxy/failures.h"
#include "proxy/service.h"

namespace boost::asio::ssl {
class context;
}

namespace nimbrel::cert {
struct ServerIdentity;
}

namespace nimbrel::proxy {

/// What a tunnel starts from, prepared by the CONNECT handler before its 200 goes out.
struct TunnelStart {
    /// The server settings of the handshake with the client.
    std::shared_ptr<boost::asio::ssl::context> tls;
    /// The host certificate put on the connection; when empty, `tls` holds the certificate.
    std::shared_ptr<const cert::ServerIdentity> identity;
    /// The context of the tunnel's exchanges.
    TunnelContext tunnel;
};

/// Body of one tunnel task, on the client connection handed over after the 200 (with the
/// bytes the client sent behind the CONNECT head) or the error of that hand-over. The
/// handshake uses the prepared server settings, then each decrypted request is forwarded by
/// forward_https. Ends on its own when the client closes; failures become one capture event.
boost::asio::awaitable<void> intercept_tunnel(Handover handover);

}  // namespace nimbrel::proxy
