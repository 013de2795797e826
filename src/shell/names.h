#pragma once
// The framework's rule for the names a page or a grant may use.

#include <string_view>

namespace nimbrel::shell {

/// True for a window label or an event name: at least one character, each an ASCII letter, a
/// digit, '-', '/', ':' or '_'. Such a name can never smuggle anything into a script.
constexpr bool is_framework_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '/' || c == ':' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace nimbrel::shell
