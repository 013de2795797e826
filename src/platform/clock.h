#pragma once
// Calendar time: UTC fields of a moment, and the local time zone's offset.

#include <cstdint>
#include <optional>

namespace nimbrel::platform {

/// A moment in UTC as calendar fields (proleptic Gregorian calendar).
struct CalendarTime {
    int year = 1970;
    int month = 1;    ///< 1 to 12
    int day = 1;      ///< 1 to 31
    int hour = 0;     ///< 0 to 23
    int minute = 0;   ///< 0 to 59
    int second = 0;   ///< 0 to 59
    int weekday = 4;  ///< 0 (Sunday) to 6 (Saturday)

    bool operator==(const CalendarTime&) const = default;
};

/// The UTC calendar fields of `unix_seconds` (seconds since 1970-01-01 UTC; negative before).
CalendarTime utc_calendar_time(std::int64_t unix_seconds);

/// How far the local time zone is ahead of UTC at `unix_seconds`, in seconds (negative west
/// of Greenwich, daylight saving time included), or nothing when the system cannot tell.
std::optional<std::int64_t> local_utc_offset_seconds(std::int64_t unix_seconds);

}  // namespace nimbrel::platform
