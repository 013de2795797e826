#include "proxy/helper_pages.h"

#include <utility>

#include "cert/authority.h"

namespace nimbrel::proxy {

namespace {

constexpr std::string_view plain_text_content_type = "text/plain; charset=utf-8";
constexpr std::string_view html_content_type = "text/html; charset=utf-8";
constexpr std::string_view ca_certificate_content_type = "application/x-x509-ca-cert";
constexpr std::string_view ca_certificate_disposition = "attachment; filename=\"nimbrel-ca.crt\"";

}  // namespace

Reply helper_response(unsigned status, std::string_view content_type, std::string body) {
    Reply reply;
    reply.status = status;
    reply.headers.push_back({"content-type", std::string(content_type)});
    reply.body = std::move(body);
    return reply;
}

Reply text_response(unsigned status, std::string_view body) {
    return helper_response(status, plain_text_content_type, std::string(body));
}

std::string escape_html(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string helper_status_page(std::string_view listen_host, std::uint16_t port) {
    // The listen address is whatever the user typed into the settings: escaped, so that it
    // can never become markup or script on a page that phones open.
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Nimbrel Capture</title></head><body>"
           "<h1>Nimbrel Capture proxy is running</h1><p>Download CA certificate: <a "
           "href=\"/cert\">/cert</a></p>"
           "<p>Proxy: " +
           escape_html(listen_host) + ":" + std::to_string(port) + "</p></body></html>";
}

Reply certificate_download(const ProxyContext& context) {
    auto root = cert::load_or_create_root_ca(context.ca_dir);
    if (!root) return text_response(500, std::string(helper_load_ca_failed_prefix) + root.error());
    auto search = cert::first_certificate_der(root->cert_pem);
    if (!search) return text_response(500, std::string(helper_parse_ca_failed_prefix) + search.error());
    if (!search->found) {
        return text_response(
            500, std::string(helper_parse_ca_failed_prefix) + std::string(helper_no_certificate_text));
    }
    // Only the certificate leaves the machine, never the key.
    Reply reply = helper_response(200, ca_certificate_content_type,
                                  std::string(search->der.begin(), search->der.end()));
    reply.headers.push_back({"content-disposition", std::string(ca_certificate_disposition)});
    return reply;
}

boost::asio::awaitable<Reply> serve_helper_page(std::string method, std::string path, ProxyContext context) {
    if (method != "GET") co_return text_response(405, helper_method_not_allowed_text);
    if (path == "/")
        co_return helper_response(200, html_content_type,
                                  helper_status_page(context.listen_host, context.port));
    if (path == "/cert" || path == "/ca.crt" || path == "/cert.pem") co_return certificate_download(context);
    co_return text_response(404, helper_not_found_text);
}

}  // namespace nimbrel::proxy
