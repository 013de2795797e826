#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::shell {

/// One embedded interface file: its absolute key ("/index.html") and its Brotli stream.
struct EmbeddedAsset {
    std::string_view key;
    std::span<const std::uint8_t> compressed;
};

/// The read-only store of the interface files compiled into the program. Keys are sorted
/// byte-wise when the table is generated, so a look-up is a binary search; nothing is ever
/// added or changed at run time, and any number of threads may read it at once.
class EmbeddedAssetTable {
public:
    EmbeddedAssetTable() = default;
    /// `sorted_entries` must be ordered by key (byte-wise) and outlive the table.
    explicit EmbeddedAssetTable(std::span<const EmbeddedAsset> sorted_entries) : entries_(sorted_entries) {}

    /// The table generated from the interface build.
    static EmbeddedAssetTable built_in();

    /// Called once when the application starts; the store needs no preparation.
    void setup() const {}

    /// The whole decompressed file, or nothing when the key is unknown or its stream does not
    /// decompress. Every call decompresses into a fresh buffer; nothing is cached.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

    /// True when the key names a file (no decompression).
    bool contains(std::string_view key) const;

    /// Every entry, in key order.
    std::span<const EmbeddedAsset> entries() const { return entries_; }

    /// Hashes a content-security policy would need for the page `key`; no policy is configured,
    /// so there are none.
    std::vector<std::string> csp_hashes(std::string_view key) const;

private:
    const EmbeddedAsset* find(std::string_view key) const;

    std::span<const EmbeddedAsset> entries_;
};

/// A file answered for a request: the key that was found, its bytes and its media type.
struct ServedAsset {
    std::string key;
    std::vector<std::uint8_t> body;
    std::string media_type;
};

/// The headers a served file is answered with, in every web view: its media type, its length
/// and no caching (the files are decompressed anew for each request).
std::vector<std::pair<std::string, std::string>> asset_response_headers(const ServedAsset& asset);

/// The key a request path starts from: query and fragment dropped, one trailing "/" ignored,
/// the empty path meaning "index.html", and a leading "/" added.
std::string request_key(std::string_view path);

/// Answers one request of the application's origin: the key for the path; failing that the
/// path + ".html", the path + "/index.html", and finally "/index.html". Nothing only when the
/// store holds no start page (or it does not decompress).
std::optional<ServedAsset> serve_asset(const EmbeddedAssetTable& table, std::string_view path);

/// Media type for a key by its extension ("text/html" for .html, "text/javascript" for .js...).
std::string_view media_type_for(std::string_view key);

/// Brotli-decompresses a whole stream; nothing when the stream is corrupt or truncated.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace nimbrel::shell
