#include "sysproxy/windows_settings.h"

#include <gtest/gtest.h>

#include "fake_registry.h"
#include "snapshots.h"
#include "test_env.h"

namespace nimbrel::sysproxy {
namespace {

using namespace nimbrel::sysproxy::testing;
namespace type = platform::registry_type;

constexpr const char* proxy_enable_name = "ProxyEnable";
constexpr const char* proxy_server_name = "ProxyServer";
const std::optional<std::string> none;

// ---- reading ----------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    ValueMap values;
    SystemProxySnapshot expected;
};

// Table rows print as their names in test listings.
void PrintTo(const ReadCase& row, std::ostream* out) { *out << row.name; }

class ReadSnapshot : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadSnapshot, ReadsValuesAsTheSystemDoes) {
    FakeRegistry registry;
    registry.values = GetParam().values;
    auto snapshot = read_windows_proxy_snapshot(registry);
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    EXPECT_EQ(*snapshot, GetParam().expected);
    EXPECT_EQ(registry.open_handles, 0);
    EXPECT_EQ(registry.values, GetParam().values) << "reading changed the key";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadSnapshot,
    ::testing::Values(
        ReadCase{"NeitherValue", {}, made_snapshot(0, "", none, none)},
        ReadCase{"EnabledOneServer",
                 {{proxy_enable_name, dword(1)}, {proxy_server_name, wide_string("10.0.0.5:3128")}},
                 made_snapshot(1, "10.0.0.5:3128", "10.0.0.5:3128", "10.0.0.5:3128")},
        ReadCase{"DisabledPerProtocol",
                 {{proxy_enable_name, dword(0)}, {proxy_server_name, wide_string("http=a:1;https=b:2")}},
                 made_snapshot(0, "http=a:1;https=b:2", "a:1", "b:2")},
        ReadCase{"OddNumberKept", {{proxy_enable_name, dword(5)}}, made_snapshot(5, "", none, none)},
        ReadCase{"LargestNumber",
                 {{proxy_enable_name, dword(0xFFFFFFFF)}},
                 made_snapshot(0xFFFFFFFF, "", none, none)},
        ReadCase{"BigEndianDword",
                 {{proxy_enable_name, raw(type::dword_big_endian, {0, 0, 0, 1})}},
                 made_snapshot(1, "", none, none)},
        ReadCase{"BigEndianByteOrder",
                 {{proxy_enable_name, raw(type::dword_big_endian, {0x01, 0x02, 0x03, 0x04})}},
                 made_snapshot(0x01020304, "", none, none)},
        ReadCase{"DwordOfEightBytes",
                 {{proxy_enable_name, raw(type::dword, {1, 0, 0, 0, 0, 0, 0, 0})}},
                 made_snapshot(0, "", none, none)},
        ReadCase{"DwordOfThreeBytes",
                 {{proxy_enable_name, raw(type::dword, {1, 0, 0})}},
                 made_snapshot(0, "", none, none)},
        ReadCase{"Qword",
                 {{proxy_enable_name, raw(type::qword, {1, 0, 0, 0, 0, 0, 0, 0})}},
                 made_snapshot(0, "", none, none)},
        ReadCase{"EnableAsText", {{proxy_enable_name, wide_string("1")}}, made_snapshot(0, "", none, none)},
        ReadCase{"EnableAsBinary",
                 {{proxy_enable_name, raw(type::binary, {1, 0, 0, 0})}},
                 made_snapshot(0, "", none, none)},
        ReadCase{"ExpandStringUnexpanded",
                 {{proxy_server_name, wide_string("%PROXY%:80", type::expand_sz)}},
                 made_snapshot(0, "%PROXY%:80", "%PROXY%:80", "%PROXY%:80")},
        ReadCase{"MultiStringLines",
                 {{proxy_server_name,
                   raw(type::multi_sz, {'a', 0, ':', 0, '1', 0, 0, 0, 'b', 0, ':', 0, '2', 0, 0, 0, 0, 0})}},
                 made_snapshot(0, "a:1\nb:2", "a:1\nb:2", "a:1\nb:2")},
        ReadCase{"ServerAsDword", {{proxy_server_name, dword(1)}}, made_snapshot(0, "", none, none)},
        ReadCase{"ServerEmptyString",
                 {{proxy_server_name, raw(type::sz, {0, 0})}},
                 made_snapshot(0, "", none, none)},
        ReadCase{"ServerNoBytes", {{proxy_server_name, raw(type::sz, {})}}, made_snapshot(0, "", none, none)},
        ReadCase{"ServerWithoutTerminator",
                 {{proxy_server_name, raw(type::sz, {'h', 0, ':', 0, '1', 0})}},
                 made_snapshot(0, "h:1", "h:1", "h:1")},
        ReadCase{"ServerOddLastByteDropped",
                 {{proxy_server_name, raw(type::sz, {'h', 0, ':', 0, '1', 0, 'x'})}},
                 made_snapshot(0, "h:1", "h:1", "h:1")},
        ReadCase{"ServerManyTrailingNuls",
                 {{proxy_server_name, raw(type::sz, {'h', 0, 0, 0, 0, 0, 0, 0})}},
                 made_snapshot(0, "h", "h", "h")},
        ReadCase{"ServerInnerNulKeptForPlainString",
                 {{proxy_server_name, raw(type::sz, {'a', 0, 0, 0, 'b', 0, 0, 0})}},
                 made_snapshot(0, std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3))},
        ReadCase{"ServerUnpairedSurrogate",
                 {{proxy_server_name, raw(type::sz, {'a', 0, 0x00, 0xD8, 'b', 0, 0, 0})}},
                 made_snapshot(0, "a\uFFFDb", "a\uFFFDb", "a\uFFFDb")},
        ReadCase{"ServerSurrogatePair",
                 {{proxy_server_name, raw(type::sz, {0x3D, 0xD8, 0x00, 0xDE, 0, 0})}},
                 made_snapshot(0, "\U0001F600", "\U0001F600", "\U0001F600")},
        ReadCase{"ServerChinese",
                 {{proxy_enable_name, dword(1)}, {proxy_server_name, wide_string("代理:1")}},
                 made_snapshot(1, "代理:1", "代理:1", "代理:1")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadSnapshotFailures, OnlyTheOpenIsAnError) {
    FakeRegistry registry;
    registry.fail_open_read = access_denied;
    auto snapshot = read_windows_proxy_snapshot(registry);
    ASSERT_FALSE(snapshot.ok());
    EXPECT_EQ(snapshot.error(), "Failed to open registry key: Access is denied. (os error 5)");
    EXPECT_EQ(registry.calls, std::vector<std::string>{"open read"});

    FakeRegistry failing_queries;
    failing_queries.values = {{proxy_enable_name, dword(1)}, {proxy_server_name, wide_string("a:1")}};
    failing_queries.fail_query = {{proxy_enable_name, access_denied}, {proxy_server_name, access_denied}};
    auto quiet = read_windows_proxy_snapshot(failing_queries);
    ASSERT_TRUE(quiet.ok()) << quiet.error();
    EXPECT_EQ(*quiet, made_snapshot(0, "", none, none));
    EXPECT_EQ(failing_queries.open_handles, 0);
}

// ---- switching on -----------------------------------------------------------------------

TEST(EnableWindowsProxy, WritesBothValuesAndReturnsTheOldOnes) {
    struct Case {
        std::string listen;
        std::uint16_t port;
        std::string written;
    };
    for (const auto& c : {Case{"0.0.0.0", 8899, "http=127.0.0.1:8899;https=127.0.0.1:8899"},
                          Case{"::", 8899, "http=127.0.0.1:8899;https=127.0.0.1:8899"},
                          Case{"192.168.1.20", 8899, "http=192.168.1.20:8899;https=192.168.1.20:8899"},
                          Case{"::1", 8899, "http=::1:8899;https=::1:8899"},
                          Case{" 10.0.0.1", 0, "http= 10.0.0.1:0;https= 10.0.0.1:0"}}) {
        FakeRegistry registry;
        registry.values = {{proxy_enable_name, dword(0)},
                           {proxy_server_name, wide_string("old:1")},
                           {"ProxyOverride", wide_string("<local>")}};
        auto result = enable_windows_proxy(registry, system_proxy_host(c.listen), c.port);
        ASSERT_TRUE(result.ok()) << result.error().text;
        EXPECT_EQ(*result, made_snapshot(0, "old:1", "old:1", "old:1"));
        EXPECT_EQ(registry.values.at(proxy_enable_name), dword(1));
        EXPECT_EQ(registry.values.at(proxy_server_name), wide_string(c.written)) << c.listen;
        EXPECT_EQ(registry.values.at("ProxyOverride"), wide_string("<local>"));
        EXPECT_EQ(registry.open_handles, 0);
    }
}

struct EnableFailureCase {
    const char* name;
    void (*inject)(FakeRegistry&);
    std::string error;
    bool snapshot_kept;
    ValueMap after;
};

// Table rows print as their names in test listings.
void PrintTo(const EnableFailureCase& row, std::ostream* out) { *out << row.name; }

const ValueMap values_before = {{proxy_enable_name, dword(0)},
                                {proxy_server_name, wide_string("http=old:1")}};

class EnableFailure : public ::testing::TestWithParam<EnableFailureCase> {};

TEST_P(EnableFailure, ReportsTheStepAndKeepsWhatIsNeededToRestore) {
    const auto& c = GetParam();
    FakeRegistry registry;
    registry.values = values_before;
    c.inject(registry);
    auto result = enable_windows_proxy(registry, "127.0.0.1", 8899);
    ASSERT_FALSE(result.ok());
    const EnableProxyFailure& failure = result.error();
    EXPECT_EQ(failure.text, c.error);
    EXPECT_EQ(failure.snapshot.has_value(), c.snapshot_kept);
    EXPECT_EQ(registry.values, c.after);
    EXPECT_EQ(registry.open_handles, 0);

    if (failure.snapshot) {
        // The snapshot that came with the failure puts the old values back.
        registry.fail_set.clear();
        ASSERT_TRUE(restore_windows_proxy(registry, *failure.snapshot).ok());
        EXPECT_EQ(registry.values, values_before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EnableFailure,
    ::testing::Values(
        EnableFailureCase{"OpenForReading", [](FakeRegistry& r) { r.fail_open_read = access_denied; },
                          "Failed to open registry key: Access is denied. (os error 5)", false,
                          values_before},
        EnableFailureCase{"OpenForWriting", [](FakeRegistry& r) { r.fail_open_write = access_denied; },
                          "Failed to open registry key for writing: Access is denied. (os error 5)", false,
                          values_before},
        EnableFailureCase{"SetProxyEnable",
                          [](FakeRegistry& r) { r.fail_set[proxy_enable_name] = access_denied; },
                          "Failed to set ProxyEnable: Access is denied. (os error 5)", false, values_before},
        EnableFailureCase{
            "SetProxyServerAfterEnable",
            [](FakeRegistry& r) { r.fail_set[proxy_server_name] = access_denied; },
            "Failed to set ProxyServer: Access is denied. (os error 5)", true,
            ValueMap{{proxy_enable_name, dword(1)}, {proxy_server_name, wide_string("http=old:1")}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- restoring --------------------------------------------------------------------------

struct RestoreCase {
    const char* name;
    ValueMap before;
    SystemProxySnapshot snapshot;
    ValueMap after;
};

// Table rows print as their names in test listings.
void PrintTo(const RestoreCase& row, std::ostream* out) { *out << row.name; }

SystemProxySnapshot flags_only(bool enabled, std::optional<std::string> http,
                               std::optional<std::string> https) {
    SystemProxySnapshot s;
    s.http_enabled = s.https_enabled = enabled;
    s.http_server = std::move(http);
    s.https_server = std::move(https);
    return s;
}

SystemProxySnapshot with_raw(SystemProxySnapshot s, std::optional<std::uint32_t> enable,
                             std::optional<std::string> server) {
    s.windows_raw_proxy_enable = enable;
    s.windows_raw_proxy_server = std::move(server);
    return s;
}

const ValueMap switched_values = {
    {proxy_enable_name, dword(1)},
    {proxy_server_name, wide_string("http=127.0.0.1:8899;https=127.0.0.1:8899")}};

class Restore : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(Restore, WritesTheSavedValuesBack) {
    const auto& c = GetParam();
    FakeRegistry registry;
    registry.values = c.before;
    Status restored = restore_windows_proxy(registry, c.snapshot);
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_EQ(registry.values, c.after);
    EXPECT_EQ(registry.open_handles, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Restore,
    ::
        testing::Values(RestoreCase{"NothingExistedBefore",
                                    {},
                                    made_snapshot(0, "", none, none),
                                    {{proxy_enable_name, dword(0)}}},
                        RestoreCase{"NothingExistedAfterSwitch",
                                    switched_values,
                                    made_snapshot(0, "", none, none),
                                    {{proxy_enable_name, dword(0)}}},
                        RestoreCase{"RawValuesExactly",
                                    switched_values,
                                    made_snapshot(1, "http=a:1;https=b:2", "a:1", "b:2"),
                                    {{proxy_enable_name, dword(1)},
                                     {proxy_server_name, wide_string("http=a:1;https=b:2")}}},
                        RestoreCase{"OddNumberWrittenAsIs",
                                    switched_values,
                                    made_snapshot(5, "p:1", "p:1", "p:1"),
                                    {{proxy_enable_name, dword(5)}, {proxy_server_name, wide_string("p:1")}}},
                        RestoreCase{
                            "MultiStringBecomesText",
                            switched_values,
                            made_snapshot(0, "a:1\nb:2", "a:1\nb:2", "a:1\nb:2"),
                            {{proxy_enable_name, dword(0)}, {proxy_server_name, wide_string("a:1\nb:2")}}},
                        RestoreCase{
                            "EmptyServerDeleted",
                            {{proxy_enable_name, dword(1)}, {proxy_server_name, raw(type::sz, {0, 0})}},
                            with_raw(flags_only(true, "a:1", "a:1"), 1, ""),
                            {{proxy_enable_name, dword(1)}}},
                        RestoreCase{"EnableThatWasTextBecomesZero",
                                    {{proxy_enable_name, wide_string("1")}},
                                    made_snapshot(0, "", none, none),
                                    {{proxy_enable_name, dword(0)}}},
                        RestoreCase{"FlagsHttpOnly",
                                    switched_values,
                                    flags_only(true, "10.0.0.5:1", none),
                                    {{proxy_enable_name, dword(1)},
                                     {proxy_server_name, wide_string("http=10.0.0.5:1")}}},
                        RestoreCase{"FlagsHttpsOnly",
                                    switched_values,
                                    flags_only(true, none, "10.0.0.6:2"),
                                    {{proxy_enable_name, dword(1)},
                                     {proxy_server_name, wide_string("https=10.0.0.6:2")}}},
                        RestoreCase{"FlagsBothServers",
                                    switched_values,
                                    flags_only(true, "a:1", "b:2"),
                                    {{proxy_enable_name, dword(1)},
                                     {proxy_server_name, wide_string("http=a:1;https=b:2")}}},
                        RestoreCase{
                            "FlagsEmptyServerText",
                            switched_values,
                            flags_only(true, "", none),
                            {{proxy_enable_name, dword(1)}, {proxy_server_name, wide_string("http=")}}},
                        RestoreCase{"FlagsNoServersLeavesServer",
                                    switched_values,
                                    flags_only(true, none, none),
                                    {{proxy_enable_name, dword(1)},
                                     {proxy_server_name, switched_values.at(proxy_server_name)}}},
                        RestoreCase{
                            "OnlyHttpsFlagCountsAsOn",
                            switched_values,
                            [] {
                                SystemProxySnapshot s = flags_only(false, "a:1", none);
                                s.https_enabled = true;
                                return s;
                            }(),
                            {{proxy_enable_name, dword(1)}, {proxy_server_name, wide_string("http=a:1")}}},
                        RestoreCase{"FlagsOffDeletesServer",
                                    switched_values,
                                    flags_only(false, "a:1", "b:2"),
                                    {{proxy_enable_name, dword(0)}}},
                        RestoreCase{"RawZeroWithoutRawServerDeletes",
                                    switched_values,
                                    with_raw(flags_only(true, "a:1", "b:2"), 0, none),
                                    {{proxy_enable_name, dword(0)}}},
                        RestoreCase{"RawServerWithoutRawEnable",
                                    switched_values,
                                    with_raw(flags_only(false, none, none), std::nullopt, "x:1"),
                                    {{proxy_enable_name, dword(0)}, {proxy_server_name, wide_string("x:1")}}},
                        RestoreCase{"OtherValuesUntouched",
                                    {{proxy_enable_name, dword(1)},
                                     {proxy_server_name, wide_string("p:1")},
                                     {"ProxyOverride", wide_string("<local>")},
                                     {"AutoConfigURL", wide_string("http://wpad/")}},
                                    made_snapshot(0, "", none, none),
                                    {{proxy_enable_name, dword(0)},
                                     {"ProxyOverride", wide_string("<local>")},
                                     {"AutoConfigURL", wide_string("http://wpad/")}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RestoreFailureCase {
    const char* name;
    SystemProxySnapshot snapshot;
    void (*inject)(FakeRegistry&);
    std::optional<std::string> error;  // none: success in spite of the injected failure
    ValueMap after;
};

// Table rows print as their names in test listings.
void PrintTo(const RestoreFailureCase& row, std::ostream* out) { *out << row.name; }

class RestoreFailure : public ::testing::TestWithParam<RestoreFailureCase> {};

TEST_P(RestoreFailure, NamesTheStepThatFailed) {
    const auto& c = GetParam();
    FakeRegistry registry;
    registry.values = switched_values;
    c.inject(registry);
    Status restored = restore_windows_proxy(registry, c.snapshot);
    if (c.error) {
        ASSERT_FALSE(restored.ok());
        EXPECT_EQ(restored.error(), *c.error);
    } else {
        EXPECT_TRUE(restored.ok()) << restored.error();
    }
    EXPECT_EQ(registry.values, c.after);
    EXPECT_EQ(registry.open_handles, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RestoreFailure,
    ::testing::Values(
        RestoreFailureCase{"OpenForWriting", made_snapshot(0, "", none, none),
                           [](FakeRegistry& r) { r.fail_open_write = access_denied; },
                           "Failed to open registry key for writing: Access is denied. (os error 5)",
                           switched_values},
        RestoreFailureCase{"SetProxyEnableLeavesServer", made_snapshot(0, "a:1", "a:1", "a:1"),
                           [](FakeRegistry& r) { r.fail_set[proxy_enable_name] = access_denied; },
                           "Failed to set ProxyEnable: Access is denied. (os error 5)", switched_values},
        RestoreFailureCase{
            "SetProxyServer",
            made_snapshot(0, "a:1", "a:1", "a:1"),
            [](FakeRegistry& r) { r.fail_set[proxy_server_name] = access_denied; },
            "Failed to set ProxyServer: Access is denied. (os error 5)",
            {{proxy_enable_name, dword(0)}, {proxy_server_name, switched_values.at(proxy_server_name)}}},
        RestoreFailureCase{"RebuiltServer", flags_only(true, "a:1", none),
                           [](FakeRegistry& r) { r.fail_set[proxy_server_name] = access_denied; },
                           "Failed to set ProxyServer: Access is denied. (os error 5)", switched_values},
        RestoreFailureCase{
            "DeleteFailureIgnored",
            made_snapshot(0, "", none, none),
            [](FakeRegistry& r) { r.fail_delete = access_denied; },
            none,
            {{proxy_enable_name, dword(0)}, {proxy_server_name, switched_values.at(proxy_server_name)}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RestoreOrder, EnableFirstThenServerWithOneHandle) {
    FakeRegistry registry;
    registry.values = switched_values;
    ASSERT_TRUE(restore_windows_proxy(registry, made_snapshot(1, "a:1", "a:1", "a:1")).ok());
    EXPECT_EQ(registry.calls,
              (std::vector<std::string>{"open write", "set ProxyEnable", "set ProxyServer", "close"}));
}

// ---- round trips on this machine's registry: the real one on Windows, else the stand-in ----

struct RoundTripCase {
    const char* name;
    ValueMap before;
    ValueMap after_restore;  // what the restore gives back (same as before unless the type changes)
};

// Table rows print as their names in test listings.
void PrintTo(const RoundTripCase& row, std::ostream* out) { *out << row.name; }

class RoundTrip : public RegistryTest, public ::testing::WithParamInterface<RoundTripCase> {};

void seed(const ValueMap& values) {
    auto key = platform::system_registry().open_internet_settings(platform::RegistryAccess::Write);
    ASSERT_TRUE(key.ok()) << key.error();
    for (const auto& [name, value] : values) {
        if (value.type == type::dword) {
            std::uint32_t n =
                value.data[0] | value.data[1] << 8 | value.data[2] << 16 | std::uint32_t{value.data[3]} << 24;
            ASSERT_TRUE((*key)->set_dword(name, n).ok());
        } else {
            std::u16string units;
            for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
                units += static_cast<char16_t>(value.data[i] | value.data[i + 1] << 8);
            }
            if (!units.empty() && units.back() == u'\0') units.pop_back();
            ASSERT_EQ(value.type, type::sz) << "the stand-in seeds DWORD and REG_SZ only";
            ASSERT_TRUE((*key)->set_string(name, platform::utf16_to_utf8(units)).ok());
        }
    }
}

ValueMap dump(const std::vector<std::string>& names) {
    auto key = platform::system_registry().open_internet_settings(platform::RegistryAccess::Read);
    EXPECT_TRUE(key.ok());
    ValueMap values;
    if (!key) return values;
    for (const auto& name : names) {
        auto value = (*key)->query_value(name);
        if (value) values[name] = *value;
    }
    return values;
}

TEST_P(RoundTrip, SwitchOnThenRestoreGivesTheOldSettingBack) {
    const auto& c = GetParam();
    seed(c.before);
    const std::vector<std::string> names = {proxy_enable_name, proxy_server_name, "ProxyOverride"};

    auto switched = enable_windows_proxy(platform::system_registry(), system_proxy_host("0.0.0.0"), 8899);
    ASSERT_TRUE(switched.ok()) << switched.error().text;
    ValueMap on = dump(names);
    EXPECT_EQ(on.at(proxy_enable_name), dword(1));
    EXPECT_EQ(on.at(proxy_server_name), wide_string("http=127.0.0.1:8899;https=127.0.0.1:8899"));

    ASSERT_TRUE(restore_windows_proxy(platform::system_registry(), *switched).ok());
    EXPECT_EQ(dump(names), c.after_restore);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RoundTrip,
    ::testing::Values(
        RoundTripCase{"NoValues", {}, {{proxy_enable_name, dword(0)}}},
        RoundTripCase{"EnabledOneServer",
                      {{proxy_enable_name, dword(1)}, {proxy_server_name, wide_string("10.0.0.5:3128")}},
                      {{proxy_enable_name, dword(1)}, {proxy_server_name, wide_string("10.0.0.5:3128")}}},
        RoundTripCase{"DisabledPerProtocolList",
                      {{proxy_enable_name, dword(0)},
                       {proxy_server_name, wide_string("http=10.0.0.5:1;https=10.0.0.6:2;ftp=x:3")}},
                      {{proxy_enable_name, dword(0)},
                       {proxy_server_name, wide_string("http=10.0.0.5:1;https=10.0.0.6:2;ftp=x:3")}}},
        RoundTripCase{"OddNumber", {{proxy_enable_name, dword(7)}}, {{proxy_enable_name, dword(7)}}},
        RoundTripCase{"EmptyServerText",
                      {{proxy_enable_name, dword(1)}, {proxy_server_name, wide_string("")}},
                      {{proxy_enable_name, dword(1)}}},
        RoundTripCase{"EnableAsText",
                      {{proxy_enable_name, wide_string("1")}, {proxy_server_name, wide_string("p:1")}},
                      {{proxy_enable_name, dword(0)}, {proxy_server_name, wide_string("p:1")}}},
        RoundTripCase{"ServerOnly",
                      {{proxy_server_name, wide_string("p:1")}},
                      {{proxy_enable_name, dword(0)}, {proxy_server_name, wide_string("p:1")}}},
        RoundTripCase{"OtherValueKept",
                      {{proxy_enable_name, dword(0)}, {"ProxyOverride", wide_string("<local>;*.corp")}},
                      {{proxy_enable_name, dword(0)}, {"ProxyOverride", wide_string("<local>;*.corp")}}},
        RoundTripCase{
            "NonAsciiServer",
            {{proxy_enable_name, dword(1)}, {proxy_server_name, wide_string("代理.example:8080")}},
            {{proxy_enable_name, dword(1)}, {proxy_server_name, wide_string("代理.example:8080")}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbrel::sysproxy
