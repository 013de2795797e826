#include "shell/ipc.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

namespace nimbrel::shell {
namespace {

// The origin differs per web view (a scheme of our own under WebKitGTK, a host under https
// under WebView2); the rule around it is the same.
TEST(BridgeOrigin, OnlyTheApplicationsOwnOrigin) {
    const std::string origin(app_origin);
    std::string shouted = origin;
    for (auto& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string uri;
        bool own;
    };
    const Case cases[] = {
        {origin + "/index.html", true},
        {origin + "/", true},
        {origin, true},
        {origin + "/settings?x=1", true},
        {origin + "?x", true},
        {origin + "#top", true},
        {origin + ".evil.example/", false},
        {origin + ":8080/", false},
        {origin + "evil/", false},
        {"nimbrel://evil/", false},
        {"http://localhost/", false},
        {"https://localhost/", false},
        {"https://" + origin + "/", false},
        {"about:blank", false},
        {"", false},
        {shouted + "/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_app_uri(c.uri), c.own) << c.uri;
    EXPECT_EQ(app_uri("index.html"), origin + "/index.html");
    EXPECT_EQ(app_uri("/index.html"), origin + "/index.html");
}

TEST(BridgeToken, RandomPerCall) {
    std::set<std::string> tokens;
    for (int i = 0; i < 50; ++i) {
        auto token = make_bridge_token();
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        tokens.insert(token);
    }
    EXPECT_EQ(tokens.size(), 50u);
}

TEST(BridgeScript, CarriesTheTokenAndTheHandlerOnce) {
    const auto script = bridge_script("0123456789abcdef0123456789abcdef", "nimbrel");
    EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);
    EXPECT_EQ(script.find("@HANDLER@"), std::string::npos);
    const auto first = script.find("\"0123456789abcdef0123456789abcdef\"");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(script.find("0123456789abcdef0123456789abcdef", first + 34), std::string::npos);
    EXPECT_NE(script.find("__NIMBREL_IPC__"), std::string::npos);
    EXPECT_NE(script.find("window.top !== window"), std::string::npos);
    // The token is never put on a global.
    EXPECT_EQ(script.find("window.token"), std::string::npos);
}

TEST(PageMessages, Parsing) {
    const std::string token = "t0k3n";
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"t":"t0k3n","d":"doc","c":"get_app_status","a":{},"r":1,"e":2})", true},
        {R"({"t":"t0k3n","d":"doc","c":"get_app_status","r":1,"e":2})", true},
        {R"({"t":"t0k3n","d":"doc","c":"get_app_status","a":null,"r":1,"e":2})", true},
        {R"({"t":"wrong","d":"doc","c":"get_app_status","a":{},"r":1,"e":2})", false},
        {R"({"d":"doc","c":"get_app_status","a":{},"r":1,"e":2})", false},
        {R"({"t":"t0k3n","d":"doc","a":{},"r":1,"e":2})", false},
        {R"({"t":"t0k3n","c":"x","a":{},"r":1,"e":2})", false},
        {R"({"t":"t0k3n","d":"doc","c":"x","a":{},"r":0,"e":2})", false},
        {R"({"t":"t0k3n","d":"doc","c":"x","a":{},"r":-1,"e":2})", false},
        {R"({"t":"t0k3n","d":"doc","c":"x","a":{},"r":1.5,"e":2})", false},
        {R"({"t":"t0k3n","d":"doc","c":"x","a":{},"r":4294967296,"e":2})", false},
        {R"({"t":"t0k3n","d":"doc","c":"x","a":{},"r":1})", false},
        {R"({"t":1,"d":"doc","c":"x","a":{},"r":1,"e":2})", false},
        {R"(["t0k3n"])", false},
        {"not json", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_page_message(c.text, token).ok(), c.accepted) << c.text;

    auto parsed = parse_page_message(
        R"({"t":"t0k3n","d":"abc-1","c":"list_sessions","a":{"filter":{"query":"x"}},"r":11,"e":12})", token);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->document, "abc-1");
    EXPECT_EQ(parsed->command, "list_sessions");
    EXPECT_EQ(parsed->args["filter"]["query"], "x");
    EXPECT_EQ(parsed->resolve, 11u);
    EXPECT_EQ(parsed->reject, 12u);

    auto without_args = parse_page_message(R"({"t":"t0k3n","d":"d","c":"x","r":1,"e":2})", token);
    ASSERT_TRUE(without_args.ok());
    EXPECT_TRUE(without_args->args.is_object());
    EXPECT_TRUE(without_args->args.empty());
}

TEST(Listeners, RegistrationAndRemoval) {
    ListenerRegistry registry;
    const auto a = registry.listen("capture://status-changed", 1, "doc1", 100);
    const auto b = registry.listen("capture://status-changed", 1, "doc1", 101);
    const auto c = registry.listen("capture://session-created", 1, "doc1", 102);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(registry.size(), 3u);

    auto status = registry.listeners("capture://status-changed");
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].callback, 100u);
    EXPECT_EQ(status[1].callback, 101u);

    EXPECT_TRUE(registry.unlisten("capture://status-changed", a));
    EXPECT_FALSE(registry.unlisten("capture://status-changed", a));
    EXPECT_FALSE(registry.unlisten("capture://session-created", b));  // id of another event
    EXPECT_EQ(registry.listeners("capture://status-changed").size(), 1u);
    EXPECT_TRUE(registry.listeners("capture://none").empty());
}

TEST(Listeners, AReplacedDocumentLosesItsListeners) {
    ListenerRegistry registry;
    registry.listen("e", 1, "old", 1);
    registry.listen("e", 1, "new", 2);
    registry.listen("e", 2, "other-view", 3);
    registry.keep_only_document(1, "new");
    auto left = registry.listeners("e");
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].document, "new");
    EXPECT_EQ(left[1].document, "other-view");
    registry.forget_view(2);
    EXPECT_EQ(registry.size(), 1u);
    registry.forget_view(1);
    EXPECT_EQ(registry.size(), 0u);
}

TEST(Delivery, OneScriptPerBatchInOrder) {
    DeliveryBatch batch;
    EXPECT_TRUE(batch.empty());
    batch.add_callback("doc", 5, R"({"captureStatus":"running"})");
    batch.add_event("doc", "capture://session-created", R"({"id":"x","q":"it's \\ here"})", {{7, 1}, {8, 2}});
    batch.add_callback("doc", 6, "\"session not found\"");
    EXPECT_EQ(batch.entries(), 3u);
    const auto script = batch.take_script();
    EXPECT_TRUE(batch.empty());
    const std::string head = "window.__NIMBREL_IPC_DELIVER__&&window.__NIMBREL_IPC_DELIVER__(JSON.parse('";
    const std::string tail = "'));";
    ASSERT_TRUE(script.starts_with(head)) << script;
    ASSERT_TRUE(script.ends_with(tail)) << script;
    // Undo the string-literal escaping: what JSON.parse receives.
    const auto literal = script.substr(head.size(), script.size() - head.size() - tail.size());
    std::string parsed_text;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '\\') {
            ASSERT_LT(i + 1, literal.size());
            ASSERT_TRUE(literal[i + 1] == '\\' || literal[i + 1] == '\'') << literal;
            ++i;
        } else {
            ASSERT_NE(literal[i], '\'') << "unescaped quote in " << literal;
        }
        parsed_text += literal[i];
    }
    const Json entries = Json::parse(parsed_text);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], Json::parse(R"({"d":"doc","c":5,"v":{"captureStatus":"running"}})"));
    EXPECT_EQ(entries[1]["e"], "capture://session-created");
    EXPECT_EQ(entries[1]["p"]["q"], "it's \\ here");
    EXPECT_EQ(entries[1]["l"], Json::parse("[[7,1],[8,2]]"));
    EXPECT_EQ(entries[2]["v"], "session not found");
}

TEST(Delivery, NonAsciiIsEscaped) {
    EXPECT_EQ(ascii_json(R"({"a":"plain"})"), R"({"a":"plain"})");
    EXPECT_EQ(ascii_json("\"检测\""), R"("\u68c0\u6d4b")");
    EXPECT_EQ(ascii_json("\"\xF0\x9F\x98\x80\""), R"("\ud83d\ude00")");  // outside the BMP: a surrogate pair
    EXPECT_EQ(ascii_json("\"\xE2\x80\xA8\""), R"("\u2028")");            // a JS line terminator
    EXPECT_EQ(ascii_json("\"\xFF\""), R"("\ufffd")");                    // invalid byte
    EXPECT_EQ(ascii_json("\"\xE6\xA3\""), R"("\ufffd\ufffd")");          // cut sequence
    EXPECT_EQ(ascii_json("\"\xED\xA0\x80\""), R"("\ufffd\ufffd\ufffd")");  // encoded surrogate
    // Round trip: the same value.
    const std::string original = model::to_compact_json(Json{{"text", "会话 ✓ 😀 ok"}});
    EXPECT_EQ(Json::parse(ascii_json(original)), Json::parse(original));
}

TEST(Delivery, TextsAreEscaped) {
    EXPECT_EQ(json_string("a\"b\\c\n"), R"("a\"b\\c\n")");
    EXPECT_EQ(json_string("</script>"), R"("</script>")");
    EXPECT_EQ(json_string("检测到"), "\"检测到\"");
    // Invalid UTF-8 is replaced instead of failing the delivery.
    EXPECT_NO_THROW(json_string(std::string("\xff\xfe", 2)));
}

}  // namespace
}  // namespace nimbrel::shell
