#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace nimbrel::shell {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& data, int quality = 11) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(
        BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, data.size(), data.data(), &size, out.data()));
    out.resize(size);
    return out;
}

// A store built the way the generator builds it: sorted keys, each body its own stream.
struct TestStore {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    std::vector<EmbeddedAsset> entries;

    explicit TestStore(std::vector<std::pair<std::string, std::string>> plain) {
        std::sort(plain.begin(), plain.end());
        for (auto& [key, content] : plain) files.emplace_back(key, compress(bytes(content)));
        for (auto& [key, stream] : files) entries.push_back({key, stream});
    }
    EmbeddedAssetTable table() const { return EmbeddedAssetTable(entries); }
};

const TestStore& store() {
    static const TestStore s({
        {"/index.html", "<!doctype html><title>start</title>"},
        {"/assets/index-AAAA.js", "console.log(1)"},
        {"/assets/index-BBBB.css", "body{}"},
        {"/docs.html", "docs page"},
        {"/guide/index.html", "guide index"},
    });
    return s;
}

TEST(BrotliRoundTrip, DecompressesWhatWasCompressed) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> noise(300'000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    std::string repetitive;
    for (int i = 0; i < 20'000; ++i)
        repetitive += "<div class=\"row\">会话 " + std::to_string(i) + "</div>\n";
    const std::vector<std::vector<std::uint8_t>> cases = {{}, bytes("a"), bytes(repetitive), noise};
    for (const auto& original : cases) {
        for (int quality : {1, 5, 11}) {
            auto restored = brotli_decompress(compress(original, quality));
            ASSERT_TRUE(restored.has_value()) << "size " << original.size() << " quality " << quality;
            EXPECT_EQ(*restored, original);
        }
    }
}

TEST(BrotliRoundTrip, CorruptTruncatedOrPaddedStreamsAreRefused) {
    std::string data;
    for (int i = 0; i < 5000; ++i) data += "line " + std::to_string(i) + "\n";
    const auto stream = compress(bytes(data));
    ASSERT_GT(stream.size(), 10u);

    auto truncated = stream;
    truncated.resize(stream.size() / 2);
    EXPECT_FALSE(brotli_decompress(truncated).has_value());

    auto padded = stream;
    padded.push_back(0x42);
    EXPECT_FALSE(brotli_decompress(padded).has_value());

    EXPECT_FALSE(brotli_decompress({}).has_value());
    EXPECT_FALSE(brotli_decompress(bytes("not brotli at all, just text")).has_value());
}

TEST(AssetPaths, RequestKeyNormalisesThePath) {
    struct Case {
        std::string_view path;
        std::string_view key;
    };
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"index.html", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index.html/", "/index.html"},
        {"/assets/a.js?v=1", "/assets/a.js"},
        {"/assets/a.js#frag", "/assets/a.js"},
        {"/assets/a.js?v=1#frag", "/assets/a.js"},
        {"/settings", "/settings"},
        {"/Index.html", "/Index.html"},
        {"/?x=1", "/index.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(request_key(c.path), c.key) << "path " << c.path;
}

TEST(AssetPaths, ServingFollowsTheFallbackOrder) {
    struct Case {
        std::string_view path;
        std::string_view key;      // key that answers
        std::string_view content;  // its decompressed body
        std::string_view type;
    };
    const Case cases[] = {
        {"", "/index.html", "<!doctype html><title>start</title>", "text/html"},
        {"/", "/index.html", "<!doctype html><title>start</title>", "text/html"},
        {"/index.html/", "/index.html", "<!doctype html><title>start</title>", "text/html"},
        {"/assets/index-AAAA.js?x=1", "/assets/index-AAAA.js", "console.log(1)", "text/javascript"},
        {"/assets/index-AAAA.js#top", "/assets/index-AAAA.js", "console.log(1)", "text/javascript"},
        {"/assets/index-BBBB.css", "/assets/index-BBBB.css", "body{}", "text/css"},
        {"/docs", "/docs.html", "docs page", "text/html"},            // path + ".html"
        {"/guide", "/guide/index.html", "guide index", "text/html"},  // path + "/index.html"
        {"/settings", "/index.html", "<!doctype html><title>start</title>", "text/html"},
        {"/Index.html", "/index.html", "<!doctype html><title>start</title>", "text/html"},  // case matters
        {"/assets/missing.js", "/index.html", "<!doctype html><title>start</title>", "text/html"},
    };
    const auto table = store().table();
    for (const auto& c : cases) {
        auto served = serve_asset(table, c.path);
        ASSERT_TRUE(served.has_value()) << c.path;
        EXPECT_EQ(served->key, c.key) << c.path;
        EXPECT_EQ(text(served->body), c.content) << c.path;
        EXPECT_EQ(served->media_type, c.type) << c.path;
    }
}

TEST(AssetPaths, AStreamThatDoesNotDecompressCountsAsMissing) {
    static const std::uint8_t broken[] = {1, 2, 3, 4, 5};
    const auto index = compress(bytes("start page"));
    const EmbeddedAsset entries[] = {{"/broken.html", broken}, {"/index.html", index}};
    const EmbeddedAssetTable table(entries);
    EXPECT_TRUE(table.contains("/broken.html"));
    EXPECT_FALSE(table.get("/broken.html").has_value());
    auto served = serve_asset(table, "/broken.html");
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, "/index.html");
}

TEST(AssetPaths, NothingIsServedWithoutAStartPage) {
    const EmbeddedAssetTable empty;
    EXPECT_FALSE(serve_asset(empty, "/").has_value());
    EXPECT_FALSE(empty.get("/index.html").has_value());
}

TEST(AssetPaths, MediaTypes) {
    EXPECT_EQ(media_type_for("/index.html"), "text/html");
    EXPECT_EQ(media_type_for("/assets/x.js"), "text/javascript");
    EXPECT_EQ(media_type_for("/assets/x.css"), "text/css");
    EXPECT_EQ(media_type_for("/assets.d/noext"), "application/octet-stream");
    EXPECT_EQ(media_type_for("/x.JS"), "application/octet-stream");
}

// The table compiled into the program: the start page, and exactly the files it refers to.
TEST(BuiltInAssets, StartPageAndItsFilesComeFromOneBuild) {
    const auto table = EmbeddedAssetTable::built_in();
    ASSERT_TRUE(table.contains("/index.html"));
    const auto entries = table.entries();
    for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].key, entries[i].key);

    const auto page = table.get("/index.html");
    ASSERT_TRUE(page.has_value());
    const std::string html = text(*page);
    EXPECT_TRUE(html.starts_with("<!doctype html>")) << html.substr(0, 40);
    for (const auto& entry : entries) {
        const auto body = table.get(entry.key);
        ASSERT_TRUE(body.has_value()) << entry.key;
        if (entry.key == "/index.html") continue;
        EXPECT_NE(html.find(std::string(entry.key)), std::string::npos)
            << entry.key << " is not used by the page";
        // Compressed smaller than the file itself.
        EXPECT_LT(entry.compressed.size(), body->size()) << entry.key;
    }
}

}  // namespace
}  // namespace nimbrel::shell
