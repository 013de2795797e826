#include "text/utf8.h"

#include <algorithm>
#include <cstdint>

namespace nimbrel::text {

std::size_t decode_utf8(std::string_view bytes, char32_t& code_point) {
    if (bytes.empty()) return 0;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    // The second byte's range rules out overlong forms, surrogates and code points above
    // U+10FFFF before anything is computed.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    value = (value << 6) | (byte(1) & 0x3F);
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
        value = (value << 6) | (byte(k) & 0x3F);
    }
    code_point = value;
    return length;
}

std::size_t valid_utf8_prefix(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        // Runs of ASCII go eight bytes at a time: bodies and previews are mostly ASCII.
        while (i + 8 <= size) {
            std::uint64_t word;
            std::copy_n(data + i, 8, reinterpret_cast<unsigned char*>(&word));
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= size) break;
        if (data[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t ignored;
        const std::size_t length = decode_utf8(bytes.substr(i), ignored);
        if (length == 0) return i;
        i += length;
    }
    return size;
}

bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

char32_t next_code_point(std::string_view text, std::size_t& at) {
    char32_t code_point = replacement_character;
    const std::size_t length = decode_utf8(text.substr(at), code_point);
    at += length == 0 ? 1 : length;
    return length == 0 ? replacement_character : code_point;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace nimbrel::text
