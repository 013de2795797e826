#pragma once

#include <initializer_list>
#include <string_view>

namespace nimbrel::platform {

/// Writes one line to standard error: `parts` in order, then a newline, in one write, so that
/// lines from several threads never interleave. Never fails: a line that cannot be written
/// is lost.
void write_diagnostic_parts(std::initializer_list<std::string_view> parts) noexcept;

/// write_diagnostic_parts() of any texts: `write_diagnostic_line("task ", name, " failed: ", why)`.
template <typename... Parts>
void write_diagnostic_line(const Parts&... parts) noexcept {
    write_diagnostic_parts({std::string_view(parts)...});
}

}  // namespace nimbrel::platform
