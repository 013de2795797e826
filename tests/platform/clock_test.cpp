#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/trace.h"

namespace nimbrel::platform {
namespace {

TEST(Clock, UtcCalendarFields) {
    struct Row {
        std::int64_t seconds;
        CalendarTime fields;
    };
    const Row rows[] = {
        {0, {1970, 1, 1, 0, 0, 0, 4}},
        {951782400, {2000, 2, 29, 0, 0, 0, 2}},  // a leap day
        {1700000000, {2023, 11, 14, 22, 13, 20, 2}},
        {4102444799, {2099, 12, 31, 23, 59, 59, 4}},
        {-1, {1969, 12, 31, 23, 59, 59, 3}},  // before the epoch
    };
    for (const auto& row : rows) EXPECT_EQ(utc_calendar_time(row.seconds), row.fields) << row.seconds;
}

TEST(Clock, LocalOffsetIsWithinAnyTimeZone) {
    auto offset = local_utc_offset_seconds(1700000000);
    ASSERT_TRUE(offset);
    EXPECT_LE(*offset, 14 * 3600);
    EXPECT_GE(*offset, -12 * 3600);
    EXPECT_EQ(*offset % 60, 0) << "zones are whole minutes";
}

TEST(Clock, WallClockAgreesWithTheStandardLibrary) {
    // The platform reads the system's precise clock (GetSystemTimePreciseAsFileTime on
    // Windows); it must tell the same time as time().
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    const std::uint64_t now = current_unix_millis();
    const auto after = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_GE(now / 1000, before);
    EXPECT_LE(now / 1000, after);
}

}  // namespace
}  // namespace nimbrel::platform
