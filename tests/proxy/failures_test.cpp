#include "proxy/failures.h"

#include <gtest/gtest.h>

#include "model/result.h"

namespace nimbrel::proxy {
namespace {

// Replies, records, events and logs show these texts; stored sessions keep them.
TEST(Failures, EachStepKeepsItsText) {
    struct Case {
        std::string_view prefix;
        const char* expected;
    };
    const Case cases[] = {
        {dns_error_prefix, "dns error: why"},
        {connection_error_prefix, "connection error: why"},
        {client_tls_config_error_prefix, "tls config error: why"},
        {sni_error_prefix, "sni error: why"},
        {tls_handshake_error_prefix, "tls handshake error: why"},
        {upstream_connection_error_prefix, "Upstream connection error: why"},
        {load_ca_failed_prefix, "failed to load CA: why"},
        {leaf_cert_failed_prefix, "failed to generate leaf cert: why"},
        {server_tls_config_failed_prefix, "failed to build TLS config: why"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_context(c.prefix, Result<int>(make_error("why"))).error(), c.expected);
    }
    EXPECT_EQ(could_not_resolve_text, "could not resolve host");
}

}  // namespace
}  // namespace nimbrel::proxy
