#pragma once
// UTF-8, the program's text, to and from UTF-16, the Windows system's text.

#include <string>
#include <string_view>

namespace nimbrel::platform {

/// UTF-8 to UTF-16; an invalid byte sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
/// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

#ifdef _WIN32
/// UTF-8 as the wide text that the system's W functions take.
inline std::wstring wide_text(std::string_view utf8) {
    std::u16string units = utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}
/// A wide text of the system as UTF-8.
inline std::string utf8_text(std::wstring_view wide) {
    return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}
#endif

}  // namespace nimbrel::platform
