#include "proxy/body.h"

#include <algorithm>

namespace nimbrel::proxy {

namespace {

std::string ascii_lower(std::string_view text) {
    std::string copy(text);
    for (char& c : copy) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return copy;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool is_text_like(std::string_view lower) {
    return contains(lower, "json") || (lower.size() >= 5 && lower.substr(0, 5) == "text/") ||
           contains(lower, "xml") || contains(lower, "x-www-form-urlencoded");
}

}  // namespace

CapturedBody empty_capture() { return CapturedBody{}; }

CapturedBody capture_body(std::optional<std::string_view> content_type, std::string_view body,
                          std::uint64_t limit) {
    if (body.empty()) return empty_capture();

    CapturedBody result;
    result.size = body.size();
    result.captured = std::min<std::uint64_t>(body.size(), limit);
    std::string_view examined = body.substr(0, static_cast<std::size_t>(result.captured));

    const std::string lower = ascii_lower(content_type.value_or(std::string_view{}));
    const bool readable = is_text_like(lower) || contains(lower, "javascript");

    std::string_view valid = examined.substr(0, valid_utf8_prefix(examined));
    if (readable || valid.find('\0') == std::string_view::npos) result.preview.assign(valid);

    if (result.size > limit) {
        result.kind = model::BodyKind::Truncated;
    } else if (result.preview.empty()) {
        result.kind = model::BodyKind::Binary;
    } else if (contains(lower, "json")) {
        result.kind = model::BodyKind::Json;
    } else {
        result.kind = model::BodyKind::Text;
    }
    return result;
}

}  // namespace nimbrel::proxy
