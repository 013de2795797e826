#include <gtest/gtest.h>

#include "capture/capture_fixture.h"
#include "model/session.h"
#include "proxy/capture_event.h"

namespace nimbrel::capture::testing {
namespace {

using proxy::CaptureEvent;

class Sessions : public CaptureTest {
protected:
    // Stores records through the real consumer and waits for their events.
    void store(const std::vector<model::SessionDetail>& records, bool completed = false) {
        std::size_t expected = sink_->size() + 2 * records.size();
        for (const auto& record : records) {
            feed_.send(completed ? CaptureEvent::updated(record) : CaptureEvent::created(record));
        }
        ASSERT_TRUE(sink_->wait_for(expected));
    }

    std::vector<std::string> listed_ids(const Json& filter) {
        std::vector<std::string> ids;
        Json rows = ok("list_sessions", Json{{"filter", filter}});
        for (const auto& row : rows) ids.push_back(row.at("id").get<std::string>());
        return ids;
    }

    static Json filter(std::string query = "", std::string method = "", std::string status_group = "",
                       std::string scheme = "", std::string type = "") {
        return Json{{"query", query},
                    {"method", method},
                    {"statusGroup", status_group},
                    {"scheme", scheme},
                    {"type", type}};
    }

    EventFeed feed_{*state_, sink_};
};

TEST_F(Sessions, FilterTable) {
    store({
        make_record("a", "GET", "example.com", "/index.html", 200, "text/html"),
        make_record("b", "POST", "api.example.com", "/v1/items", 404, "Application/JSON", "HTTPS"),
        make_record("c", "GET", "static.example.com", "/logo.png", std::nullopt, ""),
        make_record("d", "PUT", "ÄPFEL.example", "/Straße", 500, "application/json; charset=utf-8", "HTTPS"),
        make_record("e", "DELETE", "10.0.0.200", "/x", 204, ""),
        make_record("f", "GET", "h", "/p", 20, ""),
        make_record("g", "OPTIONS", "h", "/q", 400, "text/plain"),
    });
    struct Case {
        std::string_view name;
        Json filter;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"no restriction", filter(), {"a", "b", "c", "d", "e", "f", "g"}},
        {"query is lower-cased", filter("GET"), {"a", "c", "f"}},
        {"method is exact", filter("", "get"), {}},
        {"method", filter("", "GET"), {"a", "c", "f"}},
        {"query none finds first forms", filter("none"), {"c"}},
        {"query some( finds completed records", filter("some("), {"a", "b", "d", "e", "f", "g"}},
        {"query 200 finds the status text and other fields", filter("200"), {"a", "e"}},
        {"query is not trimmed", filter(" 200"), {}},
        {"query across fields", filter("get example.com /index"), {"a"}},
        {"unicode query", filter("ÄPFEL"), {"d"}},
        {"unicode record", filter("äpfel.example /straße"), {"d"}},
        {"content type in the search text", filter("text/"), {"a", "g"}},
        {"type lower-cases the record only", filter("", "", "", "", "json"), {"b", "d"}},
        {"type itself is not lower-cased", filter("", "", "", "", "JSON"), {}},
        {"status group 4", filter("", "", "4"), {"b", "g"}},
        {"status group 2", filter("", "", "2"), {"a", "e", "f"}},
        {"status group 20", filter("", "", "20"), {"a", "e", "f"}},
        {"status group never passes a first form", filter("", "", "5"), {"d"}},
        {"scheme", filter("", "", "", "HTTPS"), {"b", "d"}},
        {"scheme is exact", filter("", "", "", "https"), {}},
        {"all at once", filter("", "GET", "2", "HTTP"), {"a", "f"}},
        {"nothing passes", filter("zzz"), {}},
        {"type absent is empty",
         Json{{"query", ""}, {"method", ""}, {"statusGroup", ""}, {"scheme", "HTTPS"}},
         {"b", "d"}},
        {"extra key ignored",
         Json{{"query", "put"}, {"method", ""}, {"statusGroup", ""}, {"scheme", ""}, {"x", 1}},
         {"d"}},
        {"array of four", Json::array({"", "", "4", ""}), {"b", "g"}},
        {"array of five", Json::array({"", "", "", "", "json"}), {"b", "d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listed_ids(c.filter), c.ids);
    }
}

TEST_F(Sessions, ListRowsAreSummariesOldestFirst) {
    auto record = make_record("a", "GET", "example.com", "/", 200, "text/html");
    record.error = "boom";
    store({record});
    Json rows = ok("list_sessions", Json{{"filter", filter()}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(
        model::to_compact_json(rows[0]),
        R"({"id":"a","method":"GET","status":200,"scheme":"HTTP","host":"example.com","path":"/","contentType":"text/html","size":0,"durationMs":3,"startedAt":"10:11:12","decrypted":false})");
}

TEST_F(Sessions, FilterArgumentRefusals) {
    const std::string prefix = "invalid args `filter` for command `list_sessions`: ";
    struct Case {
        Json filter;
        std::string_view error;
    };
    const Case cases[] = {
        {Json{{"query", ""}, {"method", ""}, {"statusGroup", ""}}, "missing field `scheme`"},
        {Json{{"scheme", ""}}, "missing field `query`"},
        {Json{{"query", nullptr}, {"method", ""}, {"statusGroup", ""}, {"scheme", ""}},
         "invalid type: null, expected a string"},
        {Json{{"query", ""}, {"method", ""}, {"statusGroup", 4}, {"scheme", ""}, {"type", nullptr}},
         "invalid type: integer `4`, expected a string"},
        {Json{{"query", ""}, {"method", ""}, {"statusGroup", ""}, {"scheme", ""}, {"type", nullptr}},
         "invalid type: null, expected a string"},
        {Json::array({"", "", ""}), "invalid length 3, expected struct SessionFilter with 5 elements"},
        {Json::array({"", "", "", "", "", ""}), "invalid length 6, expected fewer elements in array"},
        {Json::array({"", 1}), "invalid type: integer `1`, expected a string"},
        {Json(5), "invalid type: integer `5`, expected struct SessionFilter"},
        {Json("x"), "invalid type: string \"x\", expected struct SessionFilter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(model::to_compact_json(c.filter));
        EXPECT_EQ(error("list_sessions", Json{{"filter", c.filter}}), prefix + std::string(c.error));
    }
}

TEST_F(Sessions, EventOrderForOneExchange) {
    auto first = make_record("x", "GET", "h", "/", std::nullopt, "");
    auto completed = make_record("x", "GET", "h", "/", 201, "text/plain");
    feed_.send(CaptureEvent::created(first));
    feed_.send(CaptureEvent::updated(completed));
    ASSERT_TRUE(sink_->wait_for(4));
    auto events = sink_->events();
    ASSERT_EQ(events.size(), 4u);
    const std::string status_one =
        R"({"captureStatus":"stopped","proxyStatus":"disabled","certificateStatus":"missing","port":8899,"sessionCount":1,"lastError":null})";
    EXPECT_EQ(events[0].name, "capture://status-changed");
    EXPECT_EQ(events[0].payload, status_one);
    EXPECT_EQ(events[1].name, "capture://session-created");
    EXPECT_EQ(events[1].payload, model::to_compact_json(model::to_json(first)));
    EXPECT_EQ(events[2].name, "capture://status-changed");
    EXPECT_EQ(events[2].payload, status_one);
    EXPECT_EQ(events[3].name, "capture://session-updated");
    EXPECT_EQ(events[3].payload, model::to_compact_json(model::to_json(completed)));
    EXPECT_EQ(ok_text("get_session_detail", Json{{"id", "x"}}), events[3].payload);
}

TEST_F(Sessions, UpdateReplacesInPlaceAndUnknownIdsAreAppended) {
    store({make_record("1", "GET", "h", "/1", std::nullopt, ""),
           make_record("2", "GET", "h", "/2", std::nullopt, ""),
           make_record("3", "GET", "h", "/3", std::nullopt, "")});
    store({make_record("2", "GET", "h", "/2", 200, "")}, true);
    EXPECT_EQ(listed_ids(filter()), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(ok("get_session_detail", Json{{"id", "2"}}).at("status"), 200);
    EXPECT_EQ(ok("get_app_status").at("sessionCount"), 3);

    store({make_record("9", "GET", "h", "/9", 200, "")}, true);
    EXPECT_EQ(listed_ids(filter()), (std::vector<std::string>{"1", "2", "3", "9"}));
    EXPECT_EQ(sink_->events().back().name, "capture://session-updated");
}

TEST_F(Sessions, StoreKeepsTheNewestThousand) {
    std::vector<model::SessionDetail> records;
    for (int i = 0; i < 1000; ++i)
        records.push_back(make_record("s" + std::to_string(i), "GET", "h", "/", 200, ""));
    store(records);
    EXPECT_EQ(ok("get_app_status").at("sessionCount"), 1000);

    // Completing the oldest keeps it in front, so it is still the next one dropped.
    store({make_record("s0", "GET", "h", "/done", 200, "")}, true);
    auto ids = listed_ids(filter());
    ASSERT_EQ(ids.size(), 1000u);
    EXPECT_EQ(ids.front(), "s0");

    store({make_record("s1000", "GET", "h", "/", 200, "")});
    ids = listed_ids(filter());
    ASSERT_EQ(ids.size(), 1000u);
    EXPECT_EQ(ids.front(), "s1");
    EXPECT_EQ(ids.back(), "s1000");
    EXPECT_EQ(error("get_session_detail", Json{{"id", "s0"}}), "session not found");
    auto events = sink_->events();
    EXPECT_EQ(events[events.size() - 2].payload.find("\"sessionCount\":1000,") != std::string::npos, true);
}

TEST_F(Sessions, ErrorEventsSetTheProxyStatusOnly) {
    feed_.send(CaptureEvent::failure("first failure"));
    feed_.send(CaptureEvent::failure("tls handshake: unknown ca"));
    ASSERT_TRUE(sink_->wait_for(2));
    auto events = sink_->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].name, "capture://status-changed");
    EXPECT_EQ(
        events[1].payload,
        R"({"captureStatus":"stopped","proxyStatus":"error","certificateStatus":"missing","port":8899,"sessionCount":0,"lastError":"tls handshake: unknown ca"})");
    EXPECT_EQ(ok("list_sessions", Json{{"filter", filter()}}), Json::array());
}

TEST_F(Sessions, ClearEmitsAndAnExchangeInFlightComesBack) {
    Json cleared = ok("clear_sessions");
    EXPECT_EQ(cleared.at("sessionCount"), 0);
    EXPECT_EQ(sink_->names(), std::vector<std::string>{"capture://status-changed"});

    store({make_record("a", "GET", "h", "/", std::nullopt, ""),
           make_record("b", "GET", "h", "/", std::nullopt, "")});
    sink_->clear();
    EXPECT_EQ(
        ok_text("clear_sessions"),
        R"({"captureStatus":"stopped","proxyStatus":"disabled","certificateStatus":"missing","port":8899,"sessionCount":0,"lastError":null})");
    EXPECT_EQ(sink_->size(), 1u);
    EXPECT_EQ(error("get_session_detail", Json{{"id", "a"}}), "session not found");

    store({make_record("a", "GET", "h", "/", 200, "")}, true);
    EXPECT_EQ(listed_ids(filter()), std::vector<std::string>{"a"});
    EXPECT_EQ(ok("get_app_status").at("sessionCount"), 1);
}

}  // namespace
}  // namespace nimbrel::capture::testing
