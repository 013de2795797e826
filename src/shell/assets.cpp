#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace nimbrel::shell {

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const EmbeddedAsset& entry, std::string_view k) { return entry.key < k; });
    if (it == entries_.end() || it->key != key) return nullptr;
    return &*it;
}

bool EmbeddedAssetTable::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view key) const {
    const EmbeddedAsset* entry = find(key);
    if (!entry) return std::nullopt;
    return brotli_decompress(entry->compressed);
}

std::vector<std::string> EmbeddedAssetTable::csp_hashes(std::string_view) const { return {}; }

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = 0;
        result =
            BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, nullptr, nullptr);
        // Take what the decoder buffered; this avoids guessing the output size up front.
        std::size_t size = 0;
        while (const std::uint8_t* chunk = BrotliDecoderTakeOutput(state, &size)) {
            if (size == 0) break;
            out.insert(out.end(), chunk, chunk + size);
        }
    }
    // A stream followed by stray bytes, or one that ends early, is as good as corrupt.
    const bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
    BrotliDecoderDestroyInstance(state);
    if (!complete) return std::nullopt;
    return out;
}

std::string request_key(std::string_view path) {
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
    if (path.starts_with('/')) path.remove_prefix(1);
    if (path.ends_with('/')) path.remove_suffix(1);
    if (path.empty()) path = "index.html";
    std::string key;
    key.reserve(path.size() + 1);
    key += '/';
    key += path;
    return key;
}

std::string_view media_type_for(std::string_view key) {
    struct Entry {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Entry types[] = {
        {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},  {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
        {".txt", "text/plain"},
    };
    const auto slash = key.rfind('/');
    const auto dot = key.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const auto extension = key.substr(dot);
        for (const auto& entry : types)
            if (entry.extension == extension) return entry.type;
    }
    return "application/octet-stream";
}

std::vector<std::pair<std::string, std::string>> asset_response_headers(const ServedAsset& asset) {
    return {
        {"Content-Type", asset.media_type},
        {"Content-Length", std::to_string(asset.body.size())},
        {"Cache-Control", "no-store"},
    };
}

std::optional<ServedAsset> serve_asset(const EmbeddedAssetTable& table, std::string_view path) {
    const std::string key = request_key(path);
    const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        // A stream that does not decompress counts as missing and falls through to the next.
        if (auto body = table.get(candidate)) {
            return ServedAsset{candidate, std::move(*body), std::string(media_type_for(candidate))};
        }
    }
    return std::nullopt;
}

}  // namespace nimbrel::shell
