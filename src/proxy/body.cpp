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

std::size_t valid_utf8_prefix(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        // Skip runs of ASCII eight bytes at a time: previews are mostly ASCII.
        while (i + 8 <= size) {
            std::uint64_t word;
            std::copy_n(data + i, 8, reinterpret_cast<unsigned char*>(&word));
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= size) break;
        unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;  // no UTF-16 surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return i;
        }
        if (i + length > size) return i;
        if (data[i + 1] < low || data[i + 1] > high) return i;
        for (std::size_t k = 2; k < length; ++k) {
            if (data[i + k] < 0x80 || data[i + k] > 0xBF) return i;
        }
        i += length;
    }
    return size;
}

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
