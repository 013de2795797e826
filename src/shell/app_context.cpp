#include "shell/app_context.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace nimbrel::shell {

namespace {

std::uint64_t parse_number(std::string_view text, const std::string& whole) {
    std::uint64_t value = 0;
    const bool leading_zero = text.size() > 1 && text.front() == '0';
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || leading_zero || error != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument("invalid semantic version: " + whole);
    return value;
}

void require_url(const std::string& url) {
    // The development address must be an absolute http(s) URL with a host.
    const auto scheme_end = url.find("://");
    const std::string_view scheme = std::string_view(url).substr(0, scheme_end);
    if (scheme_end == std::string::npos || (scheme != "http" && scheme != "https") ||
        url.size() <= scheme_end + 3 || url[scheme_end + 3] == '/')
        throw std::invalid_argument("invalid development address: " + url);
}

void require_window_pattern(const std::string& label) {
    if (label.empty()) throw std::invalid_argument("invalid window pattern");
    for (char c : label) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '/' || c == ':';
        if (!ok) throw std::invalid_argument("invalid window pattern: " + label);
    }
}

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

SemanticVersion parse_semantic_version(const std::string& text) {
    std::string_view rest = text;
    SemanticVersion version;
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        if (version.build.empty()) throw std::invalid_argument("invalid semantic version: " + text);
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(dash + 1));
        if (version.pre_release.empty()) throw std::invalid_argument("invalid semantic version: " + text);
        rest = rest.substr(0, dash);
    }
    const auto first = rest.find('.');
    const auto second = first == std::string_view::npos ? first : rest.find('.', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos)
        throw std::invalid_argument("invalid semantic version: " + text);
    version.major = parse_number(rest.substr(0, first), text);
    version.minor = parse_number(rest.substr(first + 1, second - first - 1), text);
    version.patch = parse_number(rest.substr(second + 1), text);
    return version;
}

const WindowIcon& default_window_icon() {
    static const WindowIcon icon = draw_window_icon();
    return icon;
}

AppContext build_app_context(EmbeddedAssetTable assets) {
    AppContext context;
    context.config = AppConfig{
        .product_name = "Nimbrel Capture",
        .version = "0.1.0",
        .identifier = "dev.nimbrel.capture",
        .dev_url = "http://127.0.0.1:1420/",
        .frontend_dist = "../dist",
        .icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"},
    };
    require_url(context.config.dev_url);
    context.package = PackageInfo{
        .name = context.config.product_name,
        .version = parse_semantic_version(context.config.version),
        .authors = "Nimbrel",
        .description = "Nimbrel Capture desktop app",
        .crate_name = "nimbrel-capture",
    };
    context.grants = GrantTable::main_window();
    for (const auto& grant : context.grants.entries()) require_window_pattern(grant.window);
    context.assets = std::move(assets);
    context.window_icon = &default_window_icon();
    return context;
}

}  // namespace nimbrel::shell
