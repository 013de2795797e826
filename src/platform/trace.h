#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel::platform {

/// Writes "[nimbrel-startup] {unix ms} {label}\n" to standard output in one write. Takes no
/// lock of the application and touches no state; a missing or failing standard output is
/// ignored.
void startup_trace(std::string label);

/// The trace line for a given time in milliseconds since the Unix epoch.
std::string startup_trace_line(std::uint64_t unix_ms, std::string_view label);

/// Milliseconds since the Unix epoch of a wall-clock reading given as seconds and the
/// sub-second nanoseconds (0..999999999) since the epoch; a reading before the epoch gives 0.
std::uint64_t unix_millis(std::int64_t seconds, std::uint32_t nanoseconds);

/// Milliseconds since the Unix epoch of a Windows file time (100-nanosecond units since
/// 1601-01-01 UTC); a time before the Unix epoch gives 0.
std::uint64_t unix_millis_from_file_time(std::uint64_t file_time);

/// The current wall-clock time as milliseconds since the Unix epoch (0 before the epoch).
std::uint64_t current_unix_millis();

}  // namespace nimbrel::platform
