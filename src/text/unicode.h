#pragma once
// Unicode rules through ICU, for what people type and read: the full default lower-case
// mapping (not only ASCII) and the White_Space property.

#include <string>
#include <string_view>

namespace nimbrel::text {

/// The Unicode default lower-case mapping of a UTF-8 text (root locale, so no language's own
/// rules; context-sensitive final sigma included). Invalid bytes become U+FFFD.
std::string to_unicode_lowercase(std::string_view text);

/// `text` without the characters of the Unicode White_Space property at either end; an
/// ill-formed byte is no white space.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace nimbrel::text
