#include "shell/app_context.h"

#include <limits>
#include <optional>
#include <string_view>

namespace nimbrel::shell {

namespace {

constexpr std::string_view invalid_semantic_version_prefix = "invalid semantic version: ";

// The fixed values of the application; the compiler checks the ones that must parse.
constexpr std::string_view app_version = "0.1.0";
constexpr std::string_view development_address = "http://127.0.0.1:1420/";

// One number of a version: decimal digits without a leading zero, within 64 bits.
constexpr std::optional<std::uint64_t> version_number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The parser of parse_semantic_version(), usable by the compiler on the fixed version.
constexpr std::optional<SemanticVersion> semantic_version(std::string_view rest) {
    SemanticVersion version;
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        if (version.build.empty()) return std::nullopt;
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(dash + 1));
        if (version.pre_release.empty()) return std::nullopt;
        rest = rest.substr(0, dash);
    }
    const auto first = rest.find('.');
    const auto second = first == std::string_view::npos ? first : rest.find('.', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
    const auto major = version_number(rest.substr(0, first));
    const auto minor = version_number(rest.substr(first + 1, second - first - 1));
    const auto patch = version_number(rest.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

// An absolute http(s) URL with a host.
constexpr bool is_development_address(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return false;
    const std::string_view scheme = url.substr(0, scheme_end);
    return (scheme == "http" || scheme == "https") && url.size() > scheme_end + 3 &&
           url[scheme_end + 3] != '/';
}

static_assert(semantic_version(app_version).has_value(),
              "the application's version must be a semantic version");
static_assert(is_development_address(development_address),
              "the development address must be an absolute http(s) URL with a host");

// The mark of the interface's logo at 16 pixels: a dark rounded square carrying three white
// strokes and a right-pointing chevron.
WindowIcon draw_window_icon() {
    WindowIcon pixels{};
    constexpr int n = window_icon_size;
    constexpr int radius = 3;
    auto inside_rounded_square = [&](int x, int y) {
        auto corner_distance_ok = [&](int cx, int cy) {
            const int dx = x - cx;
            const int dy = y - cy;
            return dx * dx + dy * dy <= radius * radius;
        };
        const int left = radius, right = n - 1 - radius, top = radius, bottom = n - 1 - radius;
        if (x < left && y < top) return corner_distance_ok(left, top);
        if (x > right && y < top) return corner_distance_ok(right, top);
        if (x < left && y > bottom) return corner_distance_ok(left, bottom);
        if (x > right && y > bottom) return corner_distance_ok(right, bottom);
        return true;
    };
    auto white = [&](int x, int y) {
        // Three strokes of two rows each on the left half.
        const bool stroke = x >= 3 && x <= 7 && (y == 4 || y == 7 || y == 8 || y == 11);
        // The chevron: two pixels wide, from (9,4) out to (12,7) and back to (9,11).
        const int reach = y <= 7 ? y - 4 : 11 - y;  // 0..3
        const bool chevron = y >= 4 && y <= 11 && (x == 9 + reach || x == 10 + reach);
        return stroke || chevron;
    };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            std::uint8_t* p = &pixels[static_cast<std::size_t>((y * n + x) * 4)];
            if (!inside_rounded_square(x, y)) continue;  // transparent corner
            if (white(x, y)) {
                p[0] = p[1] = p[2] = 0xff;
            } else {
                p[0] = 0x11;
                p[1] = 0x18;
                p[2] = 0x27;
            }
            p[3] = 0xff;
        }
    }
    return pixels;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    auto version = semantic_version(text);
    if (!version) return make_error(std::string(invalid_semantic_version_prefix) + std::string(text));
    return std::move(*version);
}

const WindowIcon& default_window_icon() {
    static const WindowIcon icon = draw_window_icon();
    return icon;
}

AppContext build_app_context(EmbeddedAssetTable assets) {
    AppContext context;
    context.config = AppConfig{
        .product_name = "Nimbrel Capture",
        .version = std::string(app_version),
        .identifier = "dev.nimbrel.capture",
        .dev_url = std::string(development_address),
        .frontend_dist = "../dist",
        .icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"},
    };
    context.package = PackageInfo{
        .name = context.config.product_name,
        .version = *semantic_version(app_version),
        .authors = "Nimbrel",
        .description = "Nimbrel Capture desktop app",
        .crate_name = "nimbrel-capture",
    };
    context.grants = GrantTable::main_window();
    context.assets = std::move(assets);
    context.window_icon = &default_window_icon();
    return context;
}

}  // namespace nimbrel::shell
