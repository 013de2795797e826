#pragma once
// The pages served on the proxy port to requests that name neither a scheme nor an
// authority, as when a phone's browser opens the proxy's address: a status page and the
// root certificate for download. Nothing here is recorded.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "proxy/context.h"
#include "proxy/failures.h"
#include "proxy/service.h"

namespace nimbrel::proxy {

/// A reply with `status`, the one header Content-Type and `body`.
Reply helper_response(unsigned status, std::string_view content_type, std::string body);

/// A plain-text reply (Content-Type "text/plain; charset=utf-8").
Reply text_response(unsigned status, std::string_view body);

/// `text` with the five HTML-special characters written as character references.
std::string escape_html(std::string_view text);

/// The status page: the proxy's configured listen address (escaped: it is user-entered text)
/// and port, and a link to the certificate download.
std::string helper_status_page(std::string_view listen_host, std::uint16_t port);

/// The root certificate download: the first CERTIFICATE section of the root's PEM as DER,
/// creating the root when the CA folder lacks it. Failures are 500 replies.
Reply certificate_download(const ProxyContext& context);

/// Answers one helper request: GET only; "/" the status page; "/cert", "/ca.crt" and
/// "/cert.pem" the root certificate; anything else 404. `path` excludes the query. Never fails.
boost::asio::awaitable<Reply> serve_helper_page(std::string method, std::string path, ProxyContext context);

}  // namespace nimbrel::proxy
