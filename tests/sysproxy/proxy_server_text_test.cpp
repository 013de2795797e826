#include <gtest/gtest.h>

#include "sysproxy/windows_settings.h"

namespace nimbrel::sysproxy {
namespace {

struct ParseCase {
    const char* name;
    std::string text;
    std::optional<std::string> http;
    std::optional<std::string> https;
};

// Table rows print as their names in test listings.
void PrintTo(const ParseCase& row, std::ostream* out) { *out << row.name; }

class ParseProxyServer : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseProxyServer, GivesBothServers) {
    const auto& c = GetParam();
    ProxyServers servers = parse_proxy_server(c.text);
    EXPECT_EQ(servers.http_server, c.http);
    EXPECT_EQ(servers.https_server, c.https);
}

const std::optional<std::string> none;

INSTANTIATE_TEST_SUITE_P(
    Table, ParseProxyServer,
    ::testing::Values(
        ParseCase{"Empty", "", none, none},
        ParseCase{"OneServerForBoth", "10.0.0.5:3128", "10.0.0.5:3128", "10.0.0.5:3128"},
        ParseCase{"BlanksOnlyUnchanged", "   ", "   ", "   "},
        ParseCase{"NoEqualsNotTrimmed", " 10.0.0.5:3128 ", " 10.0.0.5:3128 ", " 10.0.0.5:3128 "},
        ParseCase{"PerProtocol", "http=10.0.0.5:3128;https=10.0.0.6:3129", "10.0.0.5:3128", "10.0.0.6:3129"},
        ParseCase{"BlanksAndCapitals", "  HTTP=10.0.0.5:1  ", "10.0.0.5:1", none},
        ParseCase{"MixedCaseKey", "hTtPs=h:2", none, "h:2"},
        ParseCase{"OtherKeysIgnored", "ftp=10.0.0.5:21;socks=10.0.0.5:1080", none, none},
        ParseCase{"SocksAlone", "socks=10.0.0.5:1080", none, none},
        ParseCase{"LaterEntryWins", "https=10.0.0.5:1;https=10.0.0.6:2", none, "10.0.0.6:2"},
        ParseCase{"EmptyValue", "http=", "", none},
        ParseCase{"BlankBeforeEquals", "http =10.0.0.5:1;https= 10.0.0.6:2", none, " 10.0.0.6:2"},
        ParseCase{"EmptyEntriesSkipped", ";;http=a:1;;", "a:1", none},
        ParseCase{"EntryWithoutEqualsSkipped", "10.0.0.9:1;https=b:2", none, "b:2"},
        ParseCase{"ValueKeepsLaterEquals", "http=a=b", "a=b", none},
        // U+3000 IDEOGRAPHIC SPACE and U+00A0 NO-BREAK SPACE are White_Space; U+200B is not.
        ParseCase{"UnicodeWhiteSpaceTrimmed", "\u3000http=a:1\u00a0;https=b:2", "a:1", "b:2"},
        ParseCase{"ZeroWidthSpaceKept", "\u200bhttp=a:1", none, none},
        ParseCase{"LineFeedTrimmed", "http=a:1\n;\thttps=b:2\r", "a:1", "b:2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemProxyHost, WildcardsBecomeLoopback) {
    struct Case {
        std::string listen;
        std::string host;
    };
    for (const auto& c :
         {Case{"0.0.0.0", "127.0.0.1"}, Case{"::", "127.0.0.1"}, Case{"192.168.1.20", "192.168.1.20"},
          Case{"::1", "::1"}, Case{" 0.0.0.0", " 0.0.0.0"}, Case{"0.0.0.0 ", "0.0.0.0 "},
          Case{"[::]", "[::]"}, Case{"localhost", "localhost"}}) {
        EXPECT_EQ(system_proxy_host(c.listen), c.host) << c.listen;
    }
}

TEST(ProxyServerText, NamesBothProtocols) {
    EXPECT_EQ(proxy_server_text("127.0.0.1", 8899), "http=127.0.0.1:8899;https=127.0.0.1:8899");
    EXPECT_EQ(proxy_server_text("::1", 8899), "http=::1:8899;https=::1:8899");
    EXPECT_EQ(proxy_server_text(" 10.0.0.1", 0), "http= 10.0.0.1:0;https= 10.0.0.1:0");
}

}  // namespace
}  // namespace nimbrel::sysproxy
