// CONNECT targets, their authority and the Host text of decrypted requests: pure functions.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "proxy/forward_https.h"
#include "proxy/mitm.h"

namespace nimbrel::proxy {
namespace {

struct AuthorityCase {
    const char* name;
    std::string text;
    std::optional<ConnectAuthority> parsed;
    std::string error;
};

// Table rows print as their names in test listings.
void PrintTo(const AuthorityCase& row, std::ostream* out) { *out << row.name; }

class ParseConnectAuthority : public ::testing::TestWithParam<AuthorityCase> {};

TEST_P(ParseConnectAuthority, GivesHostAndPortOrTheError) {
    const AuthorityCase& c = GetParam();
    auto result = parse_connect_authority(c.text);
    if (c.parsed) {
        ASSERT_TRUE(result.ok()) << c.text << ": " << result.error();
        EXPECT_EQ(result->host, c.parsed->host);
        EXPECT_EQ(result->port, c.parsed->port);
    } else {
        ASSERT_FALSE(result.ok()) << c.text << " parsed as " << result->host << " " << result->port;
        EXPECT_EQ(result.error(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseConnectAuthority,
    ::testing::Values(
        AuthorityCase{"HostAndPort", "example.com:443", ConnectAuthority{"example.com", 443}, ""},
        AuthorityCase{"NoPortMeans443", "example.com", ConnectAuthority{"example.com", 443}, ""},
        AuthorityCase{"OtherPort", "example.com:8443", ConnectAuthority{"example.com", 8443}, ""},
        AuthorityCase{"PlusSignedPort", "example.com:+8443", ConnectAuthority{"example.com", 8443}, ""},
        AuthorityCase{"PortZero", "example.com:0", ConnectAuthority{"example.com", 0}, ""},
        AuthorityCase{"LeadingZeros", "example.com:000443", ConnectAuthority{"example.com", 443}, ""},
        AuthorityCase{"HighestPort", "example.com:65535", ConnectAuthority{"example.com", 65535}, ""},
        AuthorityCase{"CaseKept", "Example.COM:443", ConnectAuthority{"Example.COM", 443}, ""},
        AuthorityCase{"BracketedIpv6WithPort", "[::1]:8443", ConnectAuthority{"::1", 8443}, ""},
        AuthorityCase{"BracketedIpv6", "[::1]", ConnectAuthority{"::1", 443}, ""},
        AuthorityCase{"BareIpv6", "::1", ConnectAuthority{"::1", 443}, ""},
        AuthorityCase{"SeveralColonsAreAllHost", "a:b:8443", ConnectAuthority{"a:b:8443", 443}, ""},
        AuthorityCase{"UserInfoKeptInHost", "user@host:443", ConnectAuthority{"user@host", 443}, ""},
        AuthorityCase{"Empty", "", std::nullopt, "empty authority"},
        AuthorityCase{"TextAfterBrackets", "[::1]x", std::nullopt, "invalid format after IPv6 brackets"},
        AuthorityCase{"EmptyPortAfterBrackets", "[::1]:", std::nullopt, "invalid port"},
        AuthorityCase{"UnclosedBracket", "[::1", std::nullopt, "unclosed IPv6 bracket"},
        AuthorityCase{"EmptyBracketsWithPort", "[]:443", std::nullopt, "empty host in authority"},
        AuthorityCase{"EmptyBrackets", "[]", std::nullopt, "empty host in authority"},
        AuthorityCase{"NoHost", ":443", std::nullopt, "empty host in authority"},
        AuthorityCase{"ColonOnly", ":", std::nullopt, "empty host in authority"},
        AuthorityCase{"EmptyPort", "example.com:", std::nullopt, "invalid port"},
        AuthorityCase{"PortTooLarge", "example.com:65536", std::nullopt, "invalid port"},
        AuthorityCase{"PortOverflow", "example.com:99999999999999999999", std::nullopt, "invalid port"},
        AuthorityCase{"NegativePort", "example.com:-1", std::nullopt, "invalid port"},
        AuthorityCase{"SignOnly", "example.com:+", std::nullopt, "invalid port"},
        AuthorityCase{"TwoSigns", "example.com:++443", std::nullopt, "invalid port"},
        AuthorityCase{"BlankBeforePort", "example.com: 443", std::nullopt, "invalid port"},
        AuthorityCase{"LetterInPort", "example.com:44a", std::nullopt, "invalid port"},
        AuthorityCase{"NonAsciiDigit", "example.com:\xd9\xa3", std::nullopt, "invalid port"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TargetCase {
    const char* name;
    std::string target;
    std::optional<std::string> authority;
};

void PrintTo(const TargetCase& row, std::ostream* out) { *out << row.name; }

class ConnectTargetAuthority : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ConnectTargetAuthority, TakesTheAuthorityOfEveryTargetForm) {
    const TargetCase& c = GetParam();
    auto authority = connect_target_authority(c.target);
    ASSERT_EQ(authority.has_value(), c.authority.has_value()) << c.target;
    if (authority) {
        EXPECT_EQ(std::string(*authority), *c.authority);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectTargetAuthority,
    ::testing::Values(TargetCase{"AuthorityForm", "example.com:443", "example.com:443"},
                      TargetCase{"AuthorityWithoutPort", "example.com", "example.com"},
                      TargetCase{"Ipv6Authority", "[::1]:8443", "[::1]:8443"},
                      TargetCase{"OriginFormRoot", "/", std::nullopt},
                      TargetCase{"OriginFormWithQuery", "/path?x=1", std::nullopt},
                      TargetCase{"Asterisk", "*", std::nullopt}, TargetCase{"Empty", "", std::nullopt},
                      TargetCase{"AbsoluteHttps", "https://example.com:8443/x", "example.com:8443"},
                      TargetCase{"AbsoluteWithQueryNoPath", "http://example.com?q", "example.com"},
                      TargetCase{"AbsoluteWithoutHost", "http:///x", std::nullopt},
                      TargetCase{"SchemeOnly", "http://", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct HostHeaderCase {
    std::string host;
    std::uint16_t port;
    std::string expected;
};

TEST(TunnelHostHeader, CarriesThePortOnlyWhenNot443AndBracketsIPv6) {
    const HostHeaderCase cases[] = {
        {"example.com", 443, "example.com"},   {"example.com", 8443, "example.com:8443"},
        {"example.com", 80, "example.com:80"}, {"::1", 443, "[::1]"},
        {"::1", 8443, "[::1]:8443"},           {"127.0.0.1", 0, "127.0.0.1:0"},
        {"a:b:8443", 443, "[a:b:8443]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tunnel_host_header(c.host, c.port), c.expected) << c.host << " " << c.port;
}

}  // namespace
}  // namespace nimbrel::proxy
