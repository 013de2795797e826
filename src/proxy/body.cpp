#include "proxy/body.h"

#include <algorithm>

#include "platform/memory.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace nimbrel::proxy {

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool is_text_like(std::string_view lower) {
    return contains(lower, "json") || (lower.size() >= 5 && lower.substr(0, 5) == "text/") ||
           contains(lower, "xml") || contains(lower, "x-www-form-urlencoded");
}

}  // namespace

CapturedBody empty_capture() { return CapturedBody{}; }

std::string copy_preview(std::string_view bytes) {
    // A large block's pages are fresh from the system.
    std::string copy;
    if (bytes.size() >= platform::large_block_bytes) {
        copy.reserve(bytes.size());
        platform::prepare_pages_for_writing(copy.data(), bytes.size());
    }
    copy.assign(bytes);
    return copy;
}

CapturedBody copy_capture(const CapturedBody& capture) {
    CapturedBody copy;
    copy.preview = copy_preview(capture.preview);
    copy.size = capture.size;
    copy.captured = capture.captured;
    copy.kind = capture.kind;
    return copy;
}

CapturedBody capture_body(std::optional<std::string_view> content_type, std::string_view body,
                          std::uint64_t limit) {
    if (body.empty()) return empty_capture();

    CapturedBody result;
    result.size = body.size();
    result.captured = std::min<std::uint64_t>(body.size(), limit);
    std::string_view examined = body.substr(0, static_cast<std::size_t>(result.captured));

    const std::string lower = text::to_ascii_lowercase(content_type.value_or(std::string_view{}));
    const bool readable = is_text_like(lower) || contains(lower, "javascript");

    std::string_view valid = examined.substr(0, text::valid_utf8_prefix(examined));
    if (readable || valid.find('\0') == std::string_view::npos) result.preview = copy_preview(valid);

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
