#include "proxy/target.h"

#include <gtest/gtest.h>

#include "proxy/proxy.h"

using namespace nimbrel::proxy;

TEST(TargetForm, RoutesByForm) {
    struct Case {
        const char* target;
        TargetForm form;
    };
    const std::vector<Case> cases = {
        {"/", TargetForm::Origin},
        {"/cert?x=1", TargetForm::Origin},
        {"*", TargetForm::Asterisk},
        {"http://a/", TargetForm::Absolute},
        {"HTTPS://a", TargetForm::Absolute},
        {"example.com:443", TargetForm::Authority},
        {"ftp+x://h/p", TargetForm::Absolute},
        {"1http://a/", TargetForm::Authority},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_target(c.target), c.form) << c.target;
}

TEST(AbsoluteTarget, SplitsSchemeHostAndPath) {
    struct Case {
        const char* target;
        const char* scheme;
        const char* host;
        const char* path;
    };
    const std::vector<Case> cases = {
        {"http://example.com", "HTTP", "example.com", "/"},
        {"http://example.com:8080/a?b=1", "HTTP", "example.com:8080", "/a?b=1"},
        {"http://example.com:80/", "HTTP", "example.com:80", "/"},
        {"http://example.com:080/", "HTTP", "example.com:80", "/"},
        {"http://user:pw@example.com/x", "HTTP", "example.com", "/x"},
        {"http://a@b@example.com/x", "HTTP", "example.com", "/x"},
        {"http://[::1]:8080/x", "HTTP", "[::1]:8080", "/x"},
        {"http://[::1]/x", "HTTP", "[::1]", "/x"},
        {"https://example.com/", "HTTPS", "example.com", "/"},
        {"hTtP://example.com/", "HTTP", "example.com", "/"},
        {"http://example.com:/", "HTTP", "example.com", "/"},
        {"http://example.com:99999/", "HTTP", "example.com", "/"},
        {"http://example.com?q=1", "HTTP", "example.com", "?q=1"},
    };
    for (const auto& c : cases) {
        auto target = absolute_target(c.target);
        ASSERT_TRUE(target.ok()) << c.target;
        EXPECT_EQ(target->scheme, c.scheme) << c.target;
        EXPECT_EQ(target->host, c.host) << c.target;
        EXPECT_EQ(target->path, c.path) << c.target;
    }
}

TEST(AbsoluteTarget, RefusesTargetsWithoutSchemeOrHost) {
    struct Case {
        const char* target;
        std::string_view error;
    };
    const std::vector<Case> cases = {
        {"example.com:443", missing_scheme_text}, {"/path", missing_scheme_text},
        {"http:///path", missing_host_text},      {"http://", missing_host_text},
        {"http://user@/x", missing_host_text},
    };
    for (const auto& c : cases) {
        auto target = absolute_target(c.target);
        ASSERT_FALSE(target.ok()) << c.target;
        EXPECT_EQ(target.error(), c.error) << c.target;
    }
}

TEST(UpstreamAddress, TakesNameAndPortFromTheHostText) {
    struct Case {
        const char* host;
        const char* name;
        std::uint16_t port;
    };
    const std::vector<Case> cases = {
        {"example.com", "example.com", 80},
        {"example.com:8080", "example.com", 8080},
        {"example.com:", "example.com", 80},
        {"example.com:x", "example.com", 80},
        {"a:1:2", "a", 1},
        // IPv6 literals lose their brackets and keep the port after "]:".
        {"[::1]:8080", "::1", 8080},
        {"[::1]", "::1", 80},
        {"[fe80::1]:x", "fe80::1", 80},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upstream_address(c.host), (UpstreamAddress{c.name, c.port})) << c.host;
    }
}

TEST(OriginForm, BuildsTheUpstreamTargetAndTheHelperPath) {
    EXPECT_EQ(origin_form_target("/a?b"), "/a?b");
    EXPECT_EQ(origin_form_target(""), "/");
    EXPECT_EQ(origin_form_target("?q=1"), "/?q=1");
    EXPECT_EQ(origin_form_target("*"), "*");
    EXPECT_EQ(path_and_query_of("/a?b=1"), "/a?b=1");
    EXPECT_EQ(path_and_query_of("http://other/x?y"), "/x?y");
    EXPECT_EQ(path_and_query_of("http://other"), "/");
    EXPECT_EQ(path_and_query_of("example.com:443"), "/");
    EXPECT_EQ(path_without_query("/cert?x=1"), "/cert");
    EXPECT_EQ(path_without_query("?x"), "/");
    EXPECT_EQ(path_without_query("*"), "*");
}

TEST(HeaderValue, RefusesControlBytesAndDelOnly) {
    EXPECT_TRUE(is_valid_header_value("a\tb"));
    EXPECT_TRUE(is_valid_header_value("caf\xc3\xa9"));
    EXPECT_FALSE(is_valid_header_value("a\rb"));
    EXPECT_FALSE(is_valid_header_value("a\x7f"));
}

TEST(PortText, ReadsDigitsOnly) {
    EXPECT_EQ(parse_port("0"), std::optional<std::uint16_t>(0));
    EXPECT_EQ(parse_port("65535"), std::optional<std::uint16_t>(65535));
    EXPECT_EQ(parse_port("00080"), std::optional<std::uint16_t>(80));
    EXPECT_EQ(parse_port("65536"), std::nullopt);
    EXPECT_EQ(parse_port(""), std::nullopt);
    EXPECT_EQ(parse_port("-1"), std::nullopt);
    EXPECT_EQ(parse_port("8a"), std::nullopt);
}

TEST(FormatHostPort, BracketsOnlyBareIpv6) {
    struct Case {
        const char* host;
        std::uint16_t port;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"0.0.0.0", 8899, "0.0.0.0:8899"},
        {"::", 8899, "[::]:8899"},
        {"[::1]", 8899, "[::1]:8899"},
        {"::ffff:127.0.0.1", 8899, "::ffff:127.0.0.1:8899"},
        {"", 8899, ":8899"},
        {"localhost", 0, "localhost:0"},
        {" ::1 ", 1, "[ ::1 ]:1"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_host_port(c.host, c.port), c.expected) << c.host;
}
