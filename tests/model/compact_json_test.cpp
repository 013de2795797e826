// The text the consumer writes for every event must be byte for byte what the JSON library
// writes for the same record, whatever the record holds.
#include "model/compact_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/json.h"

namespace {

using namespace nimbrel;

struct Case {
    const char* what;
    std::string text;
};

std::vector<Case> awkward_texts() {
    return {
        {"empty", ""},
        {"plain", "GET /index.html?q=1&r=2"},
        {"quote and backslash", "say \"hi\" \\ bye"},
        {"named control characters", "\b\t\n\f\r"},
        {"other control characters", std::string("\x00\x01\x0b\x1f", 4)},
        {"DEL stays",
         "a\x7f"
         "b"},
        {"Chinese text stays UTF-8", "\xe6\x8d\x95\xe8\x8e\xb7\xe4\xbc\x9a\xe8\xaf\x9d"},
        {"four-byte character", "\xf0\x9f\x98\x80"},
        {"lone continuation byte",
         "ab\x80"
         "cd"},
        {"overlong slash", "\xc0\xaf"},
        {"surrogate half", "\xed\xa0\x80"},
        {"cut three-byte character", "x\xe6\x8d"},
        {"above U+10FFFF", "\xf4\x90\x80\x80"},
        {"invalid lead byte", "\xff\xfe"},
        {"broken sequence then control", "\xe6\x8d\n\"end\""},
    };
}

model::SessionDetail record_with(const std::string& text, bool completed) {
    model::SessionDetail d;
    d.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    d.method = text.empty() ? "GET" : text;
    d.scheme = "HTTP";
    d.host = text;
    d.path = "/" + text;
    d.contentType = text;
    d.size = 18446744073709551615ull;
    d.startedAt = "07:07:09";
    d.url = "http://" + text;
    d.remoteAddress = "[::1]:50000";
    d.requestHeaders = {{"x-a", text}, {"x-a", "2"}, {text, ""}};
    d.requestBodyKind = "text";
    d.requestBody = text;
    if (completed) {
        d.status = 502;
        d.durationMs = 0;
        d.decrypted = true;
        d.responseHeaders = {{"content-type", text}};
        d.responseBodyKind = "json";
        d.responseBody = text + text;
        d.error = text;
    } else {
        d.responseBodyKind = "empty";
    }
    return d;
}

TEST(CompactJson, RecordTextMatchesTheJsonLibrary) {
    for (const auto& c : awkward_texts()) {
        for (bool completed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (completed ? " (completed form)" : " (first form)"));
            const model::SessionDetail record = record_with(c.text, completed);
            std::string written;
            model::serialize_session_detail(record, written);
            EXPECT_EQ(written, model::to_compact_json(model::to_json(record)));
        }
    }
}

TEST(CompactJson, StatusTextMatchesTheJsonLibrary) {
    for (const auto& c : awkward_texts()) {
        SCOPED_TRACE(c.what);
        model::AppStatus status;
        status.captureStatus = "running";
        status.proxyStatus = "error";
        status.port = 65535;
        status.sessionCount = 1000;
        status.lastError = c.text;
        std::string written;
        model::serialize_app_status(status, written);
        EXPECT_EQ(written, model::to_compact_json(model::to_json(status)));
    }
    model::AppStatus fresh;
    std::string written;
    model::serialize_app_status(fresh, written);
    EXPECT_EQ(written, model::to_compact_json(model::to_json(fresh)));
}

TEST(CompactJson, AppendsToWhatTheBufferHolds) {
    std::string out = "[";
    model::append_json_string(out, "a\"b");
    out += ",";
    model::append_json_string(out, "\x01");
    EXPECT_EQ(out, "[\"a\\\"b\",\"\\u0001\"");
}

}  // namespace
