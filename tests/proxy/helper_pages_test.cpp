// The helper routes on the proxy port: the status page and the root certificate download.

#include "proxy/helper_pages.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <string>

#include "cert/authority.h"
#include "cert/trust_anchors.h"
#include "proxy/capture_event.h"
#include "proxy/https_harness.h"
#include "support/tls_peers.h"

namespace nimbrel::proxy {
namespace {

namespace asio = boost::asio;
using testing::ScopedTempDir;

Reply serve(const std::string& method, const std::string& path, const ProxyContext& context) {
    asio::io_context io;
    auto future = asio::co_spawn(io, serve_helper_page(method, path, context), asio::use_future);
    io.run();
    return future.get();
}

std::string header_of(const Reply& reply, std::string_view name) {
    for (const auto& header : reply.headers) {
        if (header.name == name) return header.value;
    }
    return "(absent)";
}

class HelperPages : public ::testing::Test {
protected:
    ProxyContext context() const {
        ProxyContext context;
        context.listen_host = "0.0.0.0";
        context.port = 8899;
        context.ca_dir = temp_.ca_dir();
        return context;
    }
    ScopedTempDir temp_;
};

struct RouteCase {
    std::string method;
    std::string path;
    unsigned status;
    std::string body;  // empty: not compared
};

TEST_F(HelperPages, AnswersEveryRouteAsTheTableSays) {
    const RouteCase cases[] = {
        {"HEAD", "/", 405, "Only GET is supported for direct proxy helper routes"},
        {"POST", "/cert", 405, "Only GET is supported for direct proxy helper routes"},
        {"OPTIONS", "*", 405, "Only GET is supported for direct proxy helper routes"},
        {"get", "/", 405, "Only GET is supported for direct proxy helper routes"},
        {"GET", "/cert/", 404,
         "Nimbrel proxy helper route not found. Use /cert to download the CA certificate."},
        {"GET", "/CERT", 404,
         "Nimbrel proxy helper route not found. Use /cert to download the CA certificate."},
        {"GET", "/index.html", 404,
         "Nimbrel proxy helper route not found. Use /cert to download the CA certificate."},
        {"GET", "", 404, "Nimbrel proxy helper route not found. Use /cert to download the CA certificate."},
        {"GET", "/", 200, ""},
        {"GET", "/cert", 200, ""},
        {"GET", "/ca.crt", 200, ""},
        {"GET", "/cert.pem", 200, ""},
    };
    for (const auto& c : cases) {
        Reply reply = serve(c.method, c.path, context());
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        if (!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body) << c.method << " " << c.path;
            ASSERT_EQ(reply.headers.size(), 1u);
            EXPECT_EQ(header_of(reply, "content-type"), "text/plain; charset=utf-8");
        }
    }
}

TEST_F(HelperPages, StatusPageNamesTheConfiguredAddressAndPort) {
    Reply reply = serve("GET", "/", context());
    EXPECT_EQ(reply.status, 200u);
    ASSERT_EQ(reply.headers.size(), 1u);
    EXPECT_EQ(header_of(reply, "content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(
        reply.body,
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Nimbrel Capture</title></head><body>"
        "<h1>Nimbrel Capture proxy is running</h1><p>Download CA certificate: <a href=\"/cert\">/cert</a></p>"
        "<p>Proxy: 0.0.0.0:8899</p></body></html>");
}

TEST_F(HelperPages, StatusPageEscapesAHostileListenAddress) {
    ProxyContext hostile = context();
    hostile.listen_host = "<script>alert('x')</script>&\"";
    Reply reply = serve("GET", "/", hostile);
    EXPECT_EQ(reply.body.find("<script>"), std::string::npos);
    EXPECT_NE(
        reply.body.find("<p>Proxy: &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;:8899</p>"),
        std::string::npos)
        << reply.body;
    EXPECT_EQ(escape_html("fe80::1%eth0"), "fe80::1%eth0");
}

TEST_F(HelperPages, DownloadCreatesTheRootAndServesItsCertificateAsDer) {
    ASSERT_FALSE(std::filesystem::exists(temp_.ca_dir() / "ca_cert.pem"));
    Reply first = serve("GET", "/cert", context());
    ASSERT_EQ(first.status, 200u) << first.body;
    ASSERT_TRUE(std::filesystem::exists(temp_.ca_dir() / "ca_cert.pem"));
    ASSERT_TRUE(std::filesystem::exists(temp_.ca_dir() / "ca_key.pem"));
    ASSERT_EQ(first.headers.size(), 2u);
    EXPECT_EQ(first.headers[0].name, "content-type");
    EXPECT_EQ(first.headers[0].value, "application/x-x509-ca-cert");
    EXPECT_EQ(first.headers[1].name, "content-disposition");
    EXPECT_EQ(first.headers[1].value, "attachment; filename=\"nimbrel-ca.crt\"");

    // The body is the DER of the certificate in ca_cert.pem, and never the key.
    const unsigned char* der = reinterpret_cast<const unsigned char*>(first.body.data());
    X509* parsed = d2i_X509(nullptr, &der, static_cast<long>(first.body.size()));
    ASSERT_NE(parsed, nullptr);
    X509_free(parsed);
    auto on_disk =
        cert::first_certificate_der(testing::read_file_text((temp_.ca_dir() / "ca_cert.pem").string()));
    ASSERT_TRUE(on_disk.ok());
    EXPECT_EQ(first.body, std::string(on_disk->der.begin(), on_disk->der.end()));
    EXPECT_EQ(first.body.find("PRIVATE KEY"), std::string::npos);

    // Every route name serves the same root, read again from the folder.
    for (const char* path : {"/ca.crt", "/cert.pem", "/cert"}) {
        Reply again = serve("GET", path, context());
        EXPECT_EQ(again.status, 200u) << path;
        EXPECT_EQ(again.body, first.body) << path;
    }
}

TEST_F(HelperPages, AnUnusableCaFolderGivesA500WithTheReason) {
    // A plain file where the CA folder should be: the root can be neither read nor created.
    { std::ofstream(temp_.ca_dir()) << "not a folder"; }
    Reply reply = serve("GET", "/cert", context());
    EXPECT_EQ(reply.status, 500u);
    EXPECT_EQ(reply.body.rfind("Failed to load CA certificate: ", 0), 0u) << reply.body;
    ASSERT_EQ(reply.headers.size(), 1u);
    EXPECT_EQ(header_of(reply, "content-type"), "text/plain; charset=utf-8");
}

TEST(HelperPagesOnThePort, ServeThroughTheProxyWithoutEvents) {
    ScopedTempDir temp;
    testing::EngineUnderTest engine(cert::builtin_trust_anchors());
    struct Case {
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"GET /cert?download=1 HTTP/1.1\r\nHost: phone.example\r\n\r\n", 200},
        {"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {"GET /missing HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 200},
    };
    auto connection = testing::TestSocket::connect(engine.port());
    ASSERT_TRUE(connection.valid());
    for (const auto& c : cases) {
        ASSERT_TRUE(connection.send(c.request));
        bool head = c.request.rfind("HEAD", 0) == 0;
        auto reply = connection.read_message(head ? testing::MessageKind::ResponseToHead
                                                  : testing::MessageKind::Response);
        ASSERT_TRUE(reply.has_value()) << c.request;
        EXPECT_EQ(reply->status, c.status) << c.request;
    }
    connection.close();
    engine.stop();
    EXPECT_TRUE(engine.wait_closed());
    EXPECT_TRUE(engine.events().empty());
}

}  // namespace
}  // namespace nimbrel::proxy
