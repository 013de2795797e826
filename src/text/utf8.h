#pragma once
// UTF-8, the program's text: one decoder for every check and conversion. Well-formed means
// as Unicode defines it: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace nimbrel::text {

/// U+FFFD, written in place of what cannot be decoded.
inline constexpr char32_t replacement_character = 0xFFFD;

/// Decodes the sequence at the start of `bytes`: its length (1 to 4) with its code point in
/// `code_point`, or 0 when the bytes there are ill-formed or cut short.
std::size_t decode_utf8(std::string_view bytes, char32_t& code_point);

/// Length of the longest prefix of `bytes` that is well-formed UTF-8.
std::size_t valid_utf8_prefix(std::string_view bytes);

/// True when all of `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

/// The code point at `at` in `text` (at < text.size()), moving `at` past it; an ill-formed
/// sequence gives U+FFFD and moves one byte on.
char32_t next_code_point(std::string_view text, std::size_t& at);

/// Appends `code_point` (at most U+10FFFF) to `out` as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace nimbrel::text
