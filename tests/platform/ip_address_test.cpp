#include "platform/ip_address.h"

#include <gtest/gtest.h>

namespace nimbrel::platform {
namespace {

struct Ipv4Case {
    std::string text;
    std::optional<std::array<std::uint8_t, 4>> bytes;
};

TEST(IpAddressLiteral, Ipv4OnlyFourDottedDecimals) {
    const std::optional<std::array<std::uint8_t, 4>> none;
    const Ipv4Case cases[] = {
        {"192.168.1.20", std::array<std::uint8_t, 4>{192, 168, 1, 20}},
        {"0.0.0.0", std::array<std::uint8_t, 4>{0, 0, 0, 0}},
        {"255.255.255.255", std::array<std::uint8_t, 4>{255, 255, 255, 255}},
        {"256.1.1.1", none},
        {"1.2.3", none},
        {"1.2.3.4.5", none},
        {"0x7f.0.0.1", none},
        {"127.1", none},
        {" 1.2.3.4", none},
        {"1.2.3.4 ", none},
        {"1.2.3.4:80", none},
        {std::string("1.2.3.4\0junk", 11), none},
        {"", none},
        {"example.com", none},
    };
    for (const auto& row : cases) EXPECT_EQ(parse_ipv4_literal(row.text), row.bytes) << row.text;
}

TEST(IpAddressLiteral, Ipv6UsualFormsWithoutBracketsPortOrZone) {
    auto loopback = parse_ipv6_literal("::1");
    ASSERT_TRUE(loopback);
    EXPECT_EQ((*loopback)[15], 1);
    EXPECT_EQ(std::count(loopback->begin(), loopback->end(), 0), 15);

    auto full = parse_ipv6_literal("2001:DB8:0:0:0:0:0:1");
    ASSERT_TRUE(full);
    EXPECT_EQ((*full)[0], 0x20);
    EXPECT_EQ((*full)[1], 0x01);
    EXPECT_EQ((*full)[2], 0x0d);
    EXPECT_EQ((*full)[3], 0xb8);
    EXPECT_EQ(parse_ipv6_literal("2001:db8::1"), full);

    auto mapped = parse_ipv6_literal("::ffff:192.0.2.1");
    ASSERT_TRUE(mapped);
    EXPECT_EQ((*mapped)[12], 192);
    EXPECT_EQ((*mapped)[15], 1);

    for (const char* text : {"[::1]", "[::1]:443", "fe80::1%eth0", "fe80::1%1", "1.2.3.4", "::1::", ":::", "",
                             "example.com", "::1 "}) {
        EXPECT_FALSE(parse_ipv6_literal(text)) << text;
    }
}

TEST(HostPort, BracketsAHostWithAColonUnlessItIsBracketedAlready) {
    struct Case {
        const char* host;
        const char* expected;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1:8080"},
        {"example.com", "example.com:8080"},
        {"::1", "[::1]:8080"},
        {"::ffff:192.0.2.1", "[::ffff:192.0.2.1]:8080"},
        {"fe80::1%eth0", "[fe80::1%eth0]:8080"},
        {"[::1]", "[::1]:8080"},
        {"", ":8080"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host_port_text(c.host, 8080), c.expected) << c.host;
        const std::string_view expected(c.expected);
        EXPECT_EQ(authority_host(c.host), expected.substr(0, expected.rfind(':'))) << c.host;
    }
}

}  // namespace
}  // namespace nimbrel::platform
