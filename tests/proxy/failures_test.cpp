#include "proxy/failures.h"

#include <gtest/gtest.h>

using nimbrel::proxy::failure_text;
using nimbrel::proxy::FailureKind;
using nimbrel::proxy::ProxyError;

namespace {

// Replies, records, events and logs show these texts; stored sessions keep them.
TEST(Failures, EachKindKeepsItsText) {
    struct Case {
        FailureKind kind;
        const char* expected;
    };
    const Case cases[] = {
        {FailureKind::Dns, "dns error: why"},
        {FailureKind::Unresolved, "could not resolve host"},
        {FailureKind::Connection, "connection error: why"},
        {FailureKind::UpstreamTlsConfig, "tls config error: why"},
        {FailureKind::Sni, "sni error: why"},
        {FailureKind::UpstreamHandshake, "tls handshake error: why"},
        {FailureKind::UpstreamBroken, "Upstream connection error: why"},
        {FailureKind::LoadCa, "failed to load CA: why"},
        {FailureKind::LeafCert, "failed to generate leaf cert: why"},
        {FailureKind::ServerTlsConfig, "failed to build TLS config: why"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_text(c.kind, "why"), c.expected);
        EXPECT_EQ(error_text(ProxyError{c.kind, "why"}), c.expected);
    }
}

}  // namespace
