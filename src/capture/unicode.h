#pragma once
// Unicode rules used by the session filter and the mobile host: full default lower-case
// mapping (not only ASCII) and trimming of White_Space characters.

#include <string>
#include <string_view>

namespace nimbrel::capture {

/// The Unicode default lower-case mapping of a UTF-8 text (invalid bytes become U+FFFD).
std::string unicode_lower(std::string_view text);

/// `text` without the characters of the Unicode White_Space property at either end.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace nimbrel::capture
