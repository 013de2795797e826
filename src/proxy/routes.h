#pragma once
// The handlers the connection service routes to. The plain forwarder lives here; CONNECT
// interception, the helper pages and the secure road of an https absolute-form target are
// provided by the interception code (mitm, helper_pages, forward_https).

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "proxy/context.h"
#include "proxy/service.h"
#include "proxy/target.h"

namespace nimbrel::platform {
class TempDir;  // platform/temp_dir.h
}

namespace nimbrel::proxy {

class Exchange;

/// Routes one request of a client connection: CONNECT to handle_connect, a target with a
/// scheme or an authority to forward_http, anything else to serve_helper_page.
boost::asio::awaitable<ServiceOutcome> route_request(IncomingRequest& request, ProxyContext context);

/// Forwards an absolute-form request over a fresh upstream connection.
boost::asio::awaitable<ServiceOutcome> forward_http(IncomingRequest& request, ProxyContext context);

// ---- provided by the interception code ------------------------------------------------

/// Answers a CONNECT: 400/500 replies, or 200 with a takeover that starts the tunnel.
boost::asio::awaitable<ServiceOutcome> handle_connect(IncomingRequest& request, ProxyContext context);

/// Answers a request whose target has neither scheme nor authority. `path` is the target
/// without its query ("/" when empty). Never fails.
boost::asio::awaitable<Reply> serve_helper_page(std::string method, std::string path, ProxyContext context);

/// Continues an exchange whose absolute-form target has the scheme https, after its first
/// form was sent: connects to `target`'s host and answers or fails as the forwarders do.
boost::asio::awaitable<ServiceOutcome> forward_absolute_https(Exchange& exchange, IncomingRequest& request,
                                                              AbsoluteTarget target, ProxyContext context);

/// The certificate state of one proxy run: the CA folder and a new, empty host-certificate cache.
struct CertificateRun {
    std::filesystem::path ca_dir;
    std::shared_ptr<cert::HostCertCache> cert_cache;
};
CertificateRun prepare_certificate_run(const platform::TempDir& temp_dir);

}  // namespace nimbrel::proxy
