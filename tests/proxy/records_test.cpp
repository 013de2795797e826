#include "proxy/records.h"

#include <gtest/gtest.h>

#include <regex>

#include "model/json.h"
#include "platform/random.h"

using namespace nimbrel;
using namespace nimbrel::proxy;

namespace {

HeadFields make_fields(const std::vector<std::pair<std::string, std::string>>& entries) {
    HeadFields fields;
    for (const auto& [name, value] : entries) fields.push_back({name, value});
    return fields;
}

// What an exchange records from its request head, before its location and bodies.
model::SessionDetail request_record() {
    model::SessionDetail d;
    d.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    d.method = "POST";
    d.startedAt = "05:07:09";
    d.remoteAddress = "127.0.0.1:50000";
    d.requestHeaders = {{"content-type", "application/json"}, {"x-a", "1"}};
    return d;
}

model::SessionDetail first_form(const CapturedBody& request) {
    model::SessionDetail d = request_record();
    set_record_location(d, ExchangeRoad::Plain, "HTTP", "example.com:8080", "/a?b=1");
    set_record_bodies(d, request, CapturedBody{});
    return d;
}

}  // namespace

TEST(HeaderPairs, GroupsRepeatedNamesAtFirstPositionAndLowersNames) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> input;
        model::HeaderList expected;
    };
    const std::vector<Case> cases = {
        {"a b a", {{"a", "1"}, {"b", "2"}, {"a", "3"}}, {{"a", "1"}, {"a", "3"}, {"b", "2"}}},
        {"case folded",
         {{"X-Thing", "1"}, {"x-thing", "2"}, {"Host", "h"}},
         {{"x-thing", "1"}, {"x-thing", "2"}, {"host", "h"}}},
        {"tab kept", {{"a", "x\ty"}}, {{"a", "x\ty"}}},
        {"del emptied", {{"a", "x\x7fy"}}, {{"a", ""}}},
        {"high byte emptied", {{"a", "caf\xc3\xa9"}}, {{"a", ""}}},
        {"empty map", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(header_pairs_from_map(make_fields(c.input)), c.expected) << c.name;
}

TEST(HeaderPairs, WireFormKeepsValuesUnchanged) {
    auto list = wire_header_pairs(make_fields({{"A", "caf\xc3\xa9"}, {"B", "1"}, {"a", "2"}}));
    model::HeaderList expected = {{"a", "caf\xc3\xa9"}, {"a", "2"}, {"b", "1"}};
    EXPECT_EQ(list, expected);
}

TEST(ContentTypeHeader, MatchesOnlyTheExactNameInAnyCase) {
    EXPECT_TRUE(is_content_type_header("content-type"));
    EXPECT_TRUE(is_content_type_header("Content-Type"));
    EXPECT_FALSE(is_content_type_header("content-types"));
    EXPECT_FALSE(is_content_type_header("content_type"));
    model::HeaderList two = {{"x", "1"}, {"content-type", ""}, {"content-type", "text/plain"}};
    EXPECT_EQ(first_content_type(two), std::optional<std::string_view>(""));
    EXPECT_EQ(first_content_type({}), std::nullopt);
}

TEST(SessionRecord, FirstFormDescribesTheRequest) {
    CapturedBody request{"{\"a\":1}", 7, 7, model::BodyKind::Json};
    auto d = first_form(request);
    EXPECT_EQ(
        model::to_compact_json(model::to_json(d)),
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","method":"POST","status":null,"scheme":"HTTP",)"
        R"("host":"example.com:8080","path":"/a?b=1","contentType":"application/json","size":7,)"
        R"("durationMs":null,"startedAt":"05:07:09","decrypted":false,"url":"http://example.com:8080/a?b=1",)"
        R"("remoteAddress":"127.0.0.1:50000","requestHeaders":[{"name":"content-type","value":"application/json"},)"
        R"({"name":"x-a","value":"1"}],"responseHeaders":[],"requestBodyKind":"json","requestBody":"{\"a\":1}",)"
        R"("responseBodyKind":"empty","responseBody":"","error":null})");
}

TEST(SessionRecord, CompletedFormDescribesTheResponse) {
    CapturedBody request{"{}", 2, 2, model::BodyKind::Json};
    CapturedBody response;  // empty response body, no content type
    auto d = request_record();
    set_record_location(d, ExchangeRoad::Plain, "HTTP", "example.com:8080", "/a?b=1");
    d.status = 204;
    d.durationMs = 12;
    d.responseHeaders = {{"x-b", "2"}};
    set_record_bodies(d, request, response);
    EXPECT_EQ(d.contentType, "");
    EXPECT_EQ(d.size, 0u);
    EXPECT_EQ(d.status, std::optional<std::uint16_t>(204));
    EXPECT_EQ(d.durationMs, std::optional<std::uint64_t>(12));
}

TEST(SessionRecord, LastFormTakingThePreviewsOverMatchesTheCopyingOne) {
    CapturedBody request{"{\"a\":1}", 7, 7, model::BodyKind::Json};
    CapturedBody response{"ok", 2, 2, model::BodyKind::Text};
    auto copied = request_record();
    copied.status = 200;
    copied.responseHeaders = {{"content-type", "text/plain"}};
    auto moved = copied;
    set_record_bodies(copied, request, response);
    CapturedBody request_taken = request;
    CapturedBody response_taken = response;
    set_record_bodies(moved, std::move(request_taken), std::move(response_taken));
    EXPECT_EQ(moved, copied);
    EXPECT_EQ(moved.requestBody, "{\"a\":1}");
    EXPECT_EQ(moved.responseBody, "ok");
    EXPECT_EQ(moved.size, 2u);
}

TEST(SessionRecord, ProxyAnswerAndDecryptedForms) {
    CapturedBody request{"x", 1, 1, model::BodyKind::Text};
    CapturedBody empty;
    auto d = request_record();
    set_record_location(d, ExchangeRoad::Decrypted, "HTTP", "example.com", "/a?b=1");
    d.status = 502;
    d.durationMs = 1;
    d.error = "connection error: refused";
    set_record_bodies(d, request, empty);
    EXPECT_EQ(d.scheme, "HTTPS");
    EXPECT_TRUE(d.decrypted);
    EXPECT_EQ(d.url, "https://example.com/a?b=1");
    EXPECT_EQ(d.size, 0u);
    EXPECT_EQ(d.contentType, "");
    EXPECT_EQ(d.responseBodyKind, "empty");
    EXPECT_EQ(d.error, std::optional<std::string>("connection error: refused"));

    auto other = request_record();
    set_record_location(other, ExchangeRoad::Plain, "Web+Thing", "example.com:8080", "/a?b=1");
    EXPECT_EQ(other.url, "web+thing://example.com:8080/a?b=1");
    EXPECT_EQ(other.scheme, "Web+Thing");
    EXPECT_FALSE(other.decrypted);
}

TEST(SessionRecord, PreviewEscapesOnlyWhatJsonRequires) {
    CapturedBody request{std::string("a\n\0\x0b\x7f\"\\\xe4\xb8\xad", 10), 10, 10, model::BodyKind::Text};
    auto d = first_form(request);
    auto json = model::to_compact_json(model::to_json(d));
    EXPECT_NE(json.find(R"("requestBody":"a\n\u0000\u000b)"
                        "\x7f"
                        R"(\"\\)"
                        "\xe4\xb8\xad"
                        "\""),
              std::string::npos)
        << json;
}

TEST(StartedAt, FormatsTheTimeOfDay) {
    struct Case {
        std::int64_t unix_seconds;
        std::optional<std::int64_t> offset;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {5 * 3600 + 7 * 60 + 9, 0, "05:07:09"},
        {5 * 3600 + 7 * 60 + 9, std::nullopt, "05:07:09"},
        {23 * 3600 + 59 * 60 + 59, 3600, "00:59:59"},
        {3600, -7200, "23:00:00"},
        {0, 26 * 3600, "00:00:00"},  // outside ±25:59:59 counts as unavailable
        {1700000000, 8 * 3600, "06:13:20"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_time_of_day(c.unix_seconds, c.offset), c.expected);
    EXPECT_TRUE(std::regex_match(format_started_at(), std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")));
}

TEST(SessionId, IsARandomVersionFourUuid) {
    std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    auto a = platform::uuid_v4();
    auto b = platform::uuid_v4();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, b);
}
