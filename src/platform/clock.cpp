#include "platform/clock.h"

#ifdef _WIN32
#include "platform/windows_api.h"
#else
#include <ctime>
#endif

#include <chrono>

namespace nimbrel::platform {

CalendarTime utc_calendar_time(std::int64_t unix_seconds) {
    using namespace std::chrono;
    const sys_seconds moment{seconds(unix_seconds)};
    const sys_days day = floor<days>(moment);
    const year_month_day date(day);
    const hh_mm_ss time_of_day(moment - day);
    CalendarTime fields;
    fields.year = static_cast<int>(date.year());
    fields.month = static_cast<int>(static_cast<unsigned>(date.month()));
    fields.day = static_cast<int>(static_cast<unsigned>(date.day()));
    fields.hour = static_cast<int>(time_of_day.hours().count());
    fields.minute = static_cast<int>(time_of_day.minutes().count());
    fields.second = static_cast<int>(time_of_day.seconds().count());
    fields.weekday = static_cast<int>(weekday(day).c_encoding());
    return fields;
}

std::optional<std::int64_t> local_utc_offset_seconds(std::int64_t unix_seconds) {
#ifdef _WIN32
    // 100-nanosecond units since 1601-01-01 UTC, converted to local time by the current time
    // zone's rules for that date.
    constexpr std::int64_t file_time_unix_epoch = 116444736000000000LL;
    const std::int64_t ticks = unix_seconds * 10'000'000LL + file_time_unix_epoch;
    if (ticks < 0) return std::nullopt;
    FILETIME utc_file{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    FILETIME local_file{};
    if (!FileTimeToSystemTime(&utc_file, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
        !SystemTimeToFileTime(&local, &local_file)) {
        return std::nullopt;
    }
    const std::int64_t local_ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(local_file.dwHighDateTime) << 32) | local_file.dwLowDateTime);
    return (local_ticks - ticks) / 10'000'000LL;
#else
    const std::time_t moment = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    if (localtime_r(&moment, &local) == nullptr) return std::nullopt;
    return static_cast<std::int64_t>(local.tm_gmtoff);
#endif
}

}  // namespace nimbrel::platform
