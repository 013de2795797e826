#include <gtest/gtest.h>

#include "sysproxy/recovery_marker.h"
#include "sysproxy/snapshot.h"

namespace nimbrel::sysproxy {
namespace {

const std::optional<std::string> none;

SystemProxySnapshot no_proxy() {
    SystemProxySnapshot s;
    s.windows_raw_proxy_enable = 0;
    s.windows_raw_proxy_server = "";
    return s;
}

SystemProxySnapshot full() {
    SystemProxySnapshot s;
    s.http_enabled = true;
    s.http_server = "a:1";
    s.https_enabled = true;
    s.https_server = "b\"\\:2";
    s.windows_raw_proxy_enable = 4294967295u;
    s.windows_raw_proxy_server = "tab\there\x01 del\x7f 代理/";
    MacosProxyServiceState wifi;
    wifi.service_name = "Wi-Fi";
    wifi.http_enabled = true;
    wifi.http_server = "h";
    wifi.http_port = 8080;
    s.macos_services.push_back(wifi);
    MacosProxyServiceState ethernet;
    ethernet.service_name = "Ethernet";
    ethernet.https_enabled = true;
    ethernet.https_server = "s";
    ethernet.https_port = 65535;
    ethernet.http_port = 0;
    s.macos_services.push_back(ethernet);
    return s;
}

// ---- the file's exact form --------------------------------------------------------------

TEST(MarkerText, NoProxyIsNineLinesWithoutFinalLineFeed) {
    auto text = serialize_recovery_snapshot(no_proxy());
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text,
              "{\n"
              "  \"http_enabled\": false,\n"
              "  \"http_server\": null,\n"
              "  \"https_enabled\": false,\n"
              "  \"https_server\": null,\n"
              "  \"windows_raw_proxy_enable\": 0,\n"
              "  \"windows_raw_proxy_server\": \"\",\n"
              "  \"macos_services\": []\n"
              "}");
}

TEST(MarkerText, ServicesNestedAndTextsEscapedMinimally) {
    auto text = serialize_recovery_snapshot(full());
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text,
              "{\n"
              "  \"http_enabled\": true,\n"
              "  \"http_server\": \"a:1\",\n"
              "  \"https_enabled\": true,\n"
              "  \"https_server\": \"b\\\"\\\\:2\",\n"
              "  \"windows_raw_proxy_enable\": 4294967295,\n"
              "  \"windows_raw_proxy_server\": \"tab\\there\\u0001 del\x7f 代理/\",\n"
              "  \"macos_services\": [\n"
              "    {\n"
              "      \"service_name\": \"Wi-Fi\",\n"
              "      \"http_enabled\": true,\n"
              "      \"http_server\": \"h\",\n"
              "      \"http_port\": 8080,\n"
              "      \"https_enabled\": false,\n"
              "      \"https_server\": null,\n"
              "      \"https_port\": null\n"
              "    },\n"
              "    {\n"
              "      \"service_name\": \"Ethernet\",\n"
              "      \"http_enabled\": false,\n"
              "      \"http_server\": null,\n"
              "      \"http_port\": 0,\n"
              "      \"https_enabled\": true,\n"
              "      \"https_server\": \"s\",\n"
              "      \"https_port\": 65535\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST(MarkerText, EveryControlCharacterEscapedAsJsonDoes) {
    SystemProxySnapshot s;
    s.http_server = std::string("\b\f\n\r\t\x1f\x00", 7);
    auto text = serialize_recovery_snapshot(s);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find(R"("http_server": "\b\f\n\r\t\u001f\u0000",)"), std::string::npos) << *text;
}

// ---- reading back -----------------------------------------------------------------------

TEST(MarkerText, WrittenFormReadsBackTheSameSnapshot) {
    SystemProxySnapshot absent_optionals;
    absent_optionals.http_enabled = true;
    SystemProxySnapshot only_raw;
    only_raw.windows_raw_proxy_enable = 1;
    for (const SystemProxySnapshot& s :
         {no_proxy(), full(), absent_optionals, only_raw, SystemProxySnapshot{}}) {
        auto text = serialize_recovery_snapshot(s);
        ASSERT_TRUE(text.ok());
        auto back = parse_recovery_snapshot(*text);
        ASSERT_TRUE(back.ok()) << back.error() << "\n" << *text;
        EXPECT_EQ(*back, s) << *text;
    }
}

struct GoodCase {
    const char* name;
    std::string text;
    SystemProxySnapshot expected;
};

// Table rows print as their names in test listings.
void PrintTo(const GoodCase& row, std::ostream* out) { *out << row.name; }

SystemProxySnapshot flags(bool http, bool https) {
    SystemProxySnapshot s;
    s.http_enabled = http;
    s.https_enabled = https;
    return s;
}

SystemProxySnapshot sample() {
    SystemProxySnapshot s = flags(true, false);
    s.http_server = "h:1";
    s.https_server = "s:2";
    s.windows_raw_proxy_enable = 1;
    s.windows_raw_proxy_server = "http=h:1;https=s:2";
    return s;
}

SystemProxySnapshot with_service(SystemProxySnapshot s, MacosProxyServiceState service) {
    s.macos_services.push_back(std::move(service));
    return s;
}

MacosProxyServiceState service(std::string name, std::optional<std::uint16_t> http_port) {
    MacosProxyServiceState m;
    m.service_name = std::move(name);
    m.http_port = http_port;
    return m;
}

class ParseGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ParseGood, Reads) {
    auto parsed = parse_recovery_snapshot(GetParam().text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseGood,
    ::testing::Values(
        GoodCase{
            "FieldOrder",
            R"({"http_enabled":true,"http_server":"h:1","https_enabled":false,"https_server":"s:2",)"
            R"("windows_raw_proxy_enable":1,"windows_raw_proxy_server":"http=h:1;https=s:2","macos_services":[]})",
            sample()},
        GoodCase{
            "ReverseOrder",
            R"({"macos_services":[],"windows_raw_proxy_server":"http=h:1;https=s:2","windows_raw_proxy_enable":1,)"
            R"("https_server":"s:2","https_enabled":false,"http_server":"h:1","http_enabled":true})",
            sample()},
        GoodCase{"OptionalsMissing", R"({"http_enabled":true,"https_enabled":false,"macos_services":[]})",
                 flags(true, false)},
        GoodCase{"OptionalsNull",
                 R"({"http_enabled":true,"http_server":null,"https_enabled":false,"https_server":null,)"
                 R"("windows_raw_proxy_enable":null,"windows_raw_proxy_server":null,"macos_services":[]})",
                 flags(true, false)},
        GoodCase{"ArrayForm", R"([true,"h:1",false,"s:2",1,"http=h:1;https=s:2",[]])", sample()},
        GoodCase{"ArrayFormNulls", R"([true,null,false,null,null,null,[]])", flags(true, false)},
        GoodCase{"UnknownMembersSkipped",
                 R"({"comment":{"a":[1,-2.5e3,true,null,"x",{}]},"http_enabled":false,"comment":"again",)"
                 R"("HTTP_ENABLED":7,"https_enabled":true,"macos_services":[]})",
                 flags(false, true)},
        GoodCase{"LineFeedAfterBrace",
                 "{\"http_enabled\":false,\"https_enabled\":false,\"macos_services\":[]}\n",
                 flags(false, false)},
        GoodCase{"WhiteSpaceEverywhere",
                 " \t\r\n{ \"http_enabled\" :\ttrue ,\r\n \"https_enabled\" : true , \"macos_services\" : [ "
                 "] } \r\n\t",
                 flags(true, true)},
        GoodCase{
            "Escapes",
            R"({"http_enabled":true,"https_enabled":true,"macos_services":[],"http_server":"a\u00e9\ud83d\ude00\n\/\"\\"})",
            [] {
                SystemProxySnapshot s = flags(true, true);
                s.http_server = "a\u00e9\U0001F600\n/\"\\";
                return s;
            }()},
        GoodCase{
            "LargestRawEnable",
            R"({"http_enabled":true,"https_enabled":true,"macos_services":[],"windows_raw_proxy_enable":4294967295})",
            [] {
                SystemProxySnapshot s = flags(true, true);
                s.windows_raw_proxy_enable = 4294967295u;
                return s;
            }()},
        GoodCase{
            "ServiceObjectSkipsUnknown",
            R"({"http_enabled":true,"https_enabled":true,"macos_services":[)"
            R"({"service_name":"Wi-Fi","http_enabled":false,"https_enabled":false,"http_port":65535,"extra":[1]}]})",
            with_service(flags(true, true), service("Wi-Fi", 65535))},
        GoodCase{
            "ServiceArrayForm",
            R"({"http_enabled":true,"https_enabled":true,"macos_services":[["Wi-Fi",false,null,0,false,null,null]]})",
            with_service(flags(true, true), service("Wi-Fi", 0))}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    std::string text;
    std::string error;
};

// Table rows print as their names in test listings.
void PrintTo(const BadCase& row, std::ostream* out) { *out << row.name; }

// The smallest complete record: 62 bytes.
const std::string minimal = R"({"http_enabled":true,"https_enabled":true,"macos_services":[]})";
// minimal up to and including the "[" of macos_services: 60 bytes.
const std::string services_open = R"({"http_enabled":true,"https_enabled":true,"macos_services":[)";

class ParseBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(ParseBad, NamesTheFaultAndWhere) {
    auto parsed = parse_recovery_snapshot(GetParam().text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseBad,
    ::testing::Values(
        BadCase{"Empty", "", "EOF while parsing a value at line 1 column 0"},
        BadCase{"OnlyWhiteSpace", "  \n", "EOF while parsing a value at line 2 column 0"},
        BadCase{"ByteOrderMark", "\xEF\xBB\xBF" + minimal, "expected value at line 1 column 1"},
        BadCase{"TrailingText", minimal + "x", "trailing characters at line 1 column 63"},
        BadCase{"SecondValue", minimal + "\n}", "trailing characters at line 2 column 1"},
        BadCase{"TrailingNul", minimal + std::string(1, '\0'), "trailing characters at line 1 column 63"},
        BadCase{"TruncatedAfterComma", R"({"http_enabled":true,)",
                "EOF while parsing an object at line 1 column 21"},
        BadCase{"TruncatedLiteral", R"({"http_enabled":tr)", "EOF while parsing a value at line 1 column 18"},
        BadCase{"TruncatedAfterKey", R"({"http_enabled")", "EOF while parsing an object at line 1 column 15"},
        BadCase{"TruncatedInKey", R"({"http_ena)", "EOF while parsing a string at line 1 column 10"},
        BadCase{"TruncatedInList", services_open, "EOF while parsing a list at line 1 column 60"},
        BadCase{"DuplicateField",
                R"({"http_enabled":true,"http_enabled":false,"https_enabled":true,"macos_services":[]})",
                "duplicate field `http_enabled` at line 1 column 35"},
        BadCase{"DuplicateOptionalField", R"({"http_server":null,"http_server":"a"})",
                "duplicate field `http_server` at line 1 column 33"},
        BadCase{"MissingServices", R"({"http_enabled":true,"https_enabled":true})",
                "missing field `macos_services` at line 1 column 42"},
        BadCase{"MissingBothFlagsNamesFirst", R"({"macos_services":[]})",
                "missing field `http_enabled` at line 1 column 21"},
        BadCase{"MissingHttps", R"({"http_enabled":true,"macos_services":[]})",
                "missing field `https_enabled` at line 1 column 41"},
        BadCase{"EmptyObject", "{}", "missing field `http_enabled` at line 1 column 2"},
        BadCase{"FieldNamesCaseSensitive",
                R"({"HTTP_ENABLED":true,"https_enabled":true,"macos_services":[]})",
                "missing field `http_enabled` at line 1 column 62"},
        BadCase{"FlagAsNumber", R"({"http_enabled":1})",
                "invalid type: integer `1`, expected a boolean at line 1 column 17"},
        BadCase{"FlagAsText", R"({"http_enabled":"true"})",
                "invalid type: string \"true\", expected a boolean at line 1 column 22"},
        BadCase{"FlagNull", R"({"http_enabled":null})",
                "invalid type: null, expected a boolean at line 1 column 20"},
        BadCase{"ServerAsNumber", R"({"http_server":5})",
                "invalid type: integer `5`, expected a string at line 1 column 16"},
        BadCase{"ServerAsList", R"({"http_server":[]})",
                "invalid type: sequence, expected a string at line 1 column 16"},
        BadCase{"RawEnableNegative", R"({"windows_raw_proxy_enable":-1})",
                "invalid value: integer `-1`, expected u32 at line 1 column 30"},
        BadCase{"RawEnableTooLarge", R"({"windows_raw_proxy_enable":4294967296})",
                "invalid value: integer `4294967296`, expected u32 at line 1 column 38"},
        BadCase{"RawEnableHuge", R"({"windows_raw_proxy_enable":123456789012345678901234567890})",
                "invalid value: integer `123456789012345678901234567890`, expected u32 at line 1 column 58"},
        BadCase{"RawEnableFraction", R"({"windows_raw_proxy_enable":1.0})",
                "invalid type: floating point `1.0`, expected u32 at line 1 column 31"},
        BadCase{"RawEnableText", R"({"windows_raw_proxy_enable":"1"})",
                "invalid type: string \"1\", expected u32 at line 1 column 31"},
        BadCase{"RawEnableBoolean", R"({"windows_raw_proxy_enable":true})",
                "invalid type: boolean `true`, expected u32 at line 1 column 32"},
        BadCase{"LeadingZero", R"({"windows_raw_proxy_enable":01})", "invalid number at line 1 column 30"},
        BadCase{"ServicesNull", R"({"macos_services":null})",
                "invalid type: null, expected a sequence at line 1 column 22"},
        BadCase{"ServicesObject", R"({"macos_services":{}})",
                "invalid type: map, expected a sequence at line 1 column 19"},
        BadCase{"TopLevelBoolean", "true",
                "invalid type: boolean `true`, expected struct SystemProxySnapshot at line 1 column 4"},
        BadCase{"TopLevelString", R"("x")",
                "invalid type: string \"x\", expected struct SystemProxySnapshot at line 1 column 3"},
        BadCase{"TopLevelNull", "null",
                "invalid type: null, expected struct SystemProxySnapshot at line 1 column 4"},
        BadCase{"TopLevelNumber", "12",
                "invalid type: integer `12`, expected struct SystemProxySnapshot at line 1 column 2"},
        BadCase{"ArrayOfSix", R"([false,null,false,null,0,""])",
                "invalid length 6, expected struct SystemProxySnapshot with 7 elements at line 1 column 28"},
        BadCase{"ArrayOfEight", R"([false,null,false,null,0,"",[],1])",
                "invalid length 8, expected struct SystemProxySnapshot with 7 elements at line 1 column 33"},
        BadCase{"EmptyArray", "[]",
                "invalid length 0, expected struct SystemProxySnapshot with 7 elements at line 1 column 2"},
        BadCase{"ArrayWrongType", R"([false,null,false,null,0,"",null])",
                "invalid type: null, expected a sequence at line 1 column 32"},
        BadCase{"ServiceMissingName", services_open + R"({"http_enabled":true,"https_enabled":true}]})",
                "missing field `service_name` at line 1 column 102"},
        BadCase{"ServiceDuplicate", services_open + R"({"service_name":"a","service_name":"b"}]})",
                "duplicate field `service_name` at line 1 column 94"},
        BadCase{"ServicePortTooLarge",
                services_open +
                    R"({"service_name":"s","http_enabled":true,"https_enabled":false,"http_port":70000}]})",
                "invalid value: integer `70000`, expected u16 at line 1 column 139"},
        BadCase{
            "ServiceArrayOfSix", services_open + R"(["s",true,null,null,false,null]]})",
            "invalid length 6, expected struct MacosProxyServiceState with 7 elements at line 1 column 91"},
        BadCase{"ServiceNotRecord", services_open + "1]}",
                "invalid type: integer `1`, expected struct MacosProxyServiceState at line 1 column 61"},
        BadCase{"TrailingCommaInObject", R"({"http_enabled":true,})", "trailing comma at line 1 column 22"},
        BadCase{"TrailingCommaInArray", R"([false,null,false,null,0,"",[],])",
                "trailing comma at line 1 column 32"},
        BadCase{"MissingComma", R"({"http_enabled":true "https_enabled":true})",
                "expected `,` or `}` at line 1 column 22"},
        BadCase{"MissingCommaInArray", R"([false null])", "expected `,` or `]` at line 1 column 8"},
        BadCase{"UnquotedKey", R"({http_enabled:true})", "key must be a string at line 1 column 2"},
        BadCase{"MissingColon", R"({"http_enabled" true})", "expected `:` at line 1 column 17"},
        BadCase{"SingleQuotes", R"({'http_enabled':true})", "key must be a string at line 1 column 2"},
        BadCase{"BadLiteral", R"({"http_enabled":True})", "expected value at line 1 column 17"},
        BadCase{"MisspeltLiteral", R"({"http_enabled":ture})", "expected ident at line 1 column 18"},
        BadCase{"RawTabInString", "{\"http_server\":\"a\tb\"}",
                "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
        BadCase{"InvalidEscape", R"({"http_server":"\x"})", "invalid escape at line 1 column 18"},
        BadCase{"LoneLeadingSurrogate", R"({"http_server":"\ud800"})",
                "unexpected end of hex escape at line 1 column 22"},
        BadCase{"LoneTrailingSurrogate", R"({"http_server":"\udc00"})",
                "lone leading surrogate in hex escape at line 1 column 22"},
        BadCase{"InvalidUtf8InString", "{\"http_server\":\"\xff\"}",
                "invalid unicode code point at line 1 column 17"},
        BadCase{"PositionOnLaterLine", "{\n  \"http_enabled\": 1\n}",
                "invalid type: integer `1`, expected a boolean at line 2 column 19"},
        BadCase{"DeepNestingRefused", "{\"comment\":" + std::string(200, '[') + std::string(200, ']') + "}",
                "recursion limit exceeded at line 1 column 139"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbrel::sysproxy
