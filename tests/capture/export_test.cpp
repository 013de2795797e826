#include <gtest/gtest.h>

#include "capture/capture_fixture.h"
#include "model/session.h"
#include "platform/files.h"
#include "proxy/capture_event.h"

namespace nimbrel::capture::testing {
namespace {

using proxy::CaptureEvent;

class Export : public CaptureTest {
protected:
    Export() {
        auto completed = make_record("id-1", "POST", "api.test", "/v1?q=1", 201, "application/json");
        completed.size = 12;
        completed.url = "http://api.test/v1?q=1";
        completed.requestHeaders = {{"host", "api.test"}, {"x-note", "a\"b\\c"}};
        completed.responseHeaders = {{"content-type", "application/json"}};
        completed.requestBodyKind = "json";
        completed.requestBody = std::string("{\"k\":\"é\x01\x7f\"}");
        completed.responseBodyKind = "text";
        completed.responseBody = "line1\nline2\t";
        first_form_ = make_record("id-2", "GET", "plain.test", "/", std::nullopt, "");
        first_form_.error = "upstream: refused";
        feed_.send(CaptureEvent::created(completed));
        feed_.send(CaptureEvent::created(first_form_));
        EXPECT_TRUE(sink_->wait_for(4));
    }

    Json options(std::vector<std::string> ids, std::string format, std::string path) {
        return Json{{"options", Json{{"ids", ids}, {"format", format}, {"path", path}}}};
    }

    model::SessionDetail first_form_;
    EventFeed feed_{*state_, sink_};
};

// The record of id-2 in its first form, as the file holds it.
constexpr std::string_view first_form_text = R"(    {
      "id": "id-2",
      "method": "GET",
      "status": null,
      "scheme": "HTTP",
      "host": "plain.test",
      "path": "/",
      "contentType": "",
      "size": 0,
      "durationMs": null,
      "startedAt": "10:11:12",
      "decrypted": false,
      "url": "http://plain.test/",
      "remoteAddress": "127.0.0.1:50000",
      "requestHeaders": [],
      "responseHeaders": [],
      "requestBodyKind": "empty",
      "requestBody": "",
      "responseBodyKind": "empty",
      "responseBody": "",
      "error": "upstream: refused"
    })";

constexpr std::string_view completed_text =
    "    {\n"
    "      \"id\": \"id-1\",\n"
    "      \"method\": \"POST\",\n"
    "      \"status\": 201,\n"
    "      \"scheme\": \"HTTP\",\n"
    "      \"host\": \"api.test\",\n"
    "      \"path\": \"/v1?q=1\",\n"
    "      \"contentType\": \"application/json\",\n"
    "      \"size\": 12,\n"
    "      \"durationMs\": 3,\n"
    "      \"startedAt\": \"10:11:12\",\n"
    "      \"decrypted\": false,\n"
    "      \"url\": \"http://api.test/v1?q=1\",\n"
    "      \"remoteAddress\": \"127.0.0.1:50000\",\n"
    "      \"requestHeaders\": [\n"
    "        {\n"
    "          \"name\": \"host\",\n"
    "          \"value\": \"api.test\"\n"
    "        },\n"
    "        {\n"
    "          \"name\": \"x-note\",\n"
    "          \"value\": \"a\\\"b\\\\c\"\n"
    "        }\n"
    "      ],\n"
    "      \"responseHeaders\": [\n"
    "        {\n"
    "          \"name\": \"content-type\",\n"
    "          \"value\": \"application/json\"\n"
    "        }\n"
    "      ],\n"
    "      \"requestBodyKind\": \"json\",\n"
    "      \"requestBody\": \"{\\\"k\\\":\\\"é\\u0001\x7f\\\"}\",\n"
    "      \"responseBodyKind\": \"text\",\n"
    "      \"responseBody\": \"line1\\nline2\\t\",\n"
    "      \"error\": null\n"
    "    }";

TEST_F(Export, FileBytesForBothFormats) {
    for (std::string format : {"json", "har"}) {
        SCOPED_TRACE(format);
        auto path = (scratch() / ("out." + format)).string();
        // Newest first: the file follows the order of the ids, and unknown ids are skipped.
        Json reply = ok("export_sessions", options({"id-2", "missing", "id-1", "id-2"}, format, path));
        EXPECT_EQ(reply, Json(path));
        std::string expected = "{\n  \"format\": \"" + format + "\",\n  \"sessions\": [\n" +
                               std::string(first_form_text) + ",\n" + std::string(completed_text) + ",\n" +
                               std::string(first_form_text) + "\n  ]\n}";
        EXPECT_EQ(read_bytes(path), expected);
    }
    EXPECT_EQ(sink_->size(), 4u) << "export raises no event";
}

TEST_F(Export, NoRecordsGiveFourLines) {
    auto path = scratch() / "empty.json";
    write_bytes(path, std::string(5000, 'x'));  // an existing longer file is replaced whole
    ok("export_sessions", options({}, "har", path.string()));
    EXPECT_EQ(read_bytes(path), "{\n  \"format\": \"har\",\n  \"sessions\": []\n}");
    ok("export_sessions", options({"nobody"}, "json", path.string()));
    EXPECT_EQ(read_bytes(path), "{\n  \"format\": \"json\",\n  \"sessions\": []\n}");
}

TEST_F(Export, RefusalsLeaveTheFileAlone) {
    auto path = scratch() / "kept.json";
    write_bytes(path, "old");
    for (std::string format : {"JSON", "Har", "csv", ""}) {
        EXPECT_EQ(error("export_sessions", options({"id-1"}, format, path.string())),
                  "unsupported export format");
    }
    EXPECT_EQ(read_bytes(path), "old");

    auto missing_folder = (scratch() / "no-such-folder" / "out.json").string();
    // The system's own text for a write into a folder that does not exist.
    auto no_folder = platform::write_file(missing_folder, "");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(error("export_sessions", options({"id-1"}, "json", missing_folder)),
              "failed to write export file " + missing_folder + ": " + no_folder.error());

    const std::string prefix = "invalid args `options` for command `export_sessions`: ";
    struct Case {
        Json options;
        std::string_view error;
    };
    const Case cases[] = {
        {Json{{"format", "json"}, {"path", "x"}}, "missing field `ids`"},
        {Json{{"ids", Json::array()}}, "missing field `format`"},
        {Json{{"ids", Json::array()}, {"format", "json"}}, "missing field `path`"},
        {Json{{"ids", nullptr}, {"format", "json"}, {"path", "x"}},
         "invalid type: null, expected a sequence"},
        {Json{{"ids", Json::array({"a", 2})}, {"format", "json"}, {"path", "x"}},
         "invalid type: integer `2`, expected a string"},
        {Json{{"ids", "a"}, {"format", 1}, {"path", "x"}}, "invalid type: integer `1`, expected a string"},
        {Json::array({Json::array(), "json"}),
         "invalid length 2, expected struct ExportOptions with 3 elements"},
        {Json::array({Json::array(), "json", "x", "y"}),
         "invalid length 4, expected fewer elements in array"},
        {Json(true), "invalid type: boolean `true`, expected struct ExportOptions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(model::to_compact_json(c.options));
        EXPECT_EQ(error("export_sessions", Json{{"options", c.options}}), prefix + std::string(c.error));
    }
}

TEST_F(Export, ArrayFormWritesLikeTheObject) {
    auto path = (scratch() / "array.json").string();
    ok("export_sessions", Json{{"options", Json::array({Json::array({"id-2"}), "json", path})}});
    EXPECT_EQ(read_bytes(path),
              "{\n  \"format\": \"json\",\n  \"sessions\": [\n" + std::string(first_form_text) + "\n  ]\n}");
}

}  // namespace
}  // namespace nimbrel::capture::testing
