#include "proxy/body.h"

#include <gtest/gtest.h>

using nimbrel::model::BodyKind;
using nimbrel::proxy::capture_body;
using namespace std::string_literals;

namespace {

struct BodyCase {
    const char* name;
    std::optional<std::string> content_type;
    std::string body;
    std::uint64_t limit;
    std::string preview;
    BodyKind kind;
};

}  // namespace

TEST(CaptureBody, ClassifiesAndPreviews) {
    const std::vector<BodyCase> cases = {
        {"empty with json type", "application/json", "", 100, "", BodyKind::Empty},
        {"limit zero", "text/plain", "abc", 0, "", BodyKind::Truncated},
        {"json any case", "Application/JSON; charset=UTF-8", "{}", 100, "{}", BodyKind::Json},
        {"json one byte over", "application/json", "{\"a\":1}", 6, "{\"a\":1", BodyKind::Truncated},
        {"upper text/html", "TEXT/HTML", "<p>", 100, "<p>", BodyKind::Text},
        {"bare text type with nul", "text", "a\0b"s, 100, "", BodyKind::Binary},
        {"svg", "image/svg+xml", "<svg/>", 100, "<svg/>", BodyKind::Text},
        {"javascript", "application/javascript", "x()", 100, "x()", BodyKind::Text},
        {"no type hello", std::nullopt, "hello", 100, "hello", BodyKind::Text},
        {"no type with nul", std::nullopt, "he\0lo"s, 100, "", BodyKind::Binary},
        {"text keeps nul", "text/plain", "a\0b"s, 100, "a\0b"s, BodyKind::Text},
        {"png", "image/png", "\x89PNG"s, 100, "", BodyKind::Binary},
        {"png over limit", "image/png", "\x89PNG"s, 2, "", BodyKind::Truncated},
        {"invalid utf8 cut", std::nullopt,
         "abc\xff"
         "def"s,
         100, "abc", BodyKind::Text},
        {"nul before invalid", std::nullopt, "abc\0\xff"s, 100, "", BodyKind::Binary},
        {"cut multibyte", "text/plain", "ab\xe4\xb8\xad", 4, "ab", BodyKind::Truncated},
        {"chinese kept", "text/plain", "\xe4\xb8\xad\xe6\x96\x87", 100, "\xe4\xb8\xad\xe6\x96\x87",
         BodyKind::Text},
        {"octet stream text", "application/octet-stream", "plain", 100, "plain", BodyKind::Text},
        {"form", "application/x-www-form-urlencoded", "a=1", 100, "a=1", BodyKind::Text},
        {"xml", "application/soap+xml", "<a/>", 100, "<a/>", BodyKind::Text},
        {"emptied type", "", "x", 100, "x", BodyKind::Text},
        {"surrogate invalid", std::nullopt, "a\xed\xa0\x80"s, 100, "a", BodyKind::Text},
        {"overlong invalid", std::nullopt, "\xc0\xaf"s, 100, "", BodyKind::Binary},
    };
    for (const auto& c : cases) {
        auto capture =
            capture_body(c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt,
                         c.body, c.limit);
        EXPECT_EQ(capture.preview, c.preview) << c.name;
        EXPECT_EQ(capture.kind, c.kind) << c.name;
        EXPECT_EQ(capture.size, c.body.size()) << c.name;
        EXPECT_EQ(capture.captured, std::min<std::uint64_t>(c.body.size(), c.limit)) << c.name;
    }
}

TEST(CaptureBody, LongValidTextIsScannedWhole) {
    std::string body(1 << 20, 'a');
    body[body.size() - 1] = '\xff';
    auto capture = capture_body("text/plain", body, body.size());
    EXPECT_EQ(capture.preview.size(), body.size() - 1);
    EXPECT_EQ(capture.kind, BodyKind::Text);
}
