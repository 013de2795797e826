#include "platform/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#ifndef _WIN32
#include <unistd.h>

#include "support/scratch.h"
#endif

namespace nimbrel::platform {
namespace {

TEST(StartupTrace, LineFormat) {
    struct Case {
        std::uint64_t ms;
        std::string_view label;
        std::string_view line;
    };
    const Case cases[] = {
        {1'734'400'000'123, "builder start", "[nimbrel-startup] 1734400000123 builder start\n"},
        {0, "setup start", "[nimbrel-startup] 0 setup start\n"},
        {7, "", "[nimbrel-startup] 7 \n"},
        {12, "two  words\nand a line", "[nimbrel-startup] 12 two  words\nand a line\n"},
        {18'446'744'073'709'551'615ull, "max", "[nimbrel-startup] 18446744073709551615 max\n"},
        {42, "界面 ready", "[nimbrel-startup] 42 界面 ready\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(startup_trace_line(c.ms, c.label), c.line);
}

TEST(StartupTrace, ClockBeforeTheEpochGivesZero) {
    EXPECT_EQ(unix_millis(-1, 0), 0u);
    EXPECT_EQ(unix_millis(-1, 999'999'999), 0u);
    EXPECT_EQ(unix_millis(-86'400 * 365, 5), 0u);
    EXPECT_EQ(unix_millis_from_file_time(0), 0u);
    EXPECT_EQ(unix_millis_from_file_time(116'444'736'000'000'000ull - 1), 0u);
}

TEST(StartupTrace, MillisecondsDropTheSubMillisecondPart) {
    EXPECT_EQ(unix_millis(0, 0), 0u);
    EXPECT_EQ(unix_millis(0, 999'999), 0u);
    EXPECT_EQ(unix_millis(0, 1'000'000), 1u);
    EXPECT_EQ(unix_millis(1'734'400'000, 123'999'999), 1'734'400'000'123u);
    EXPECT_EQ(unix_millis_from_file_time(116'444'736'000'000'000ull), 0u);
    EXPECT_EQ(unix_millis_from_file_time(116'444'736'000'000'000ull + 10'000 * 5 + 9'999), 5u);
}

#ifndef _WIN32
// The line written now: a present-day time has 13 digits, no padding or grouping.
TEST(StartupTrace, WritesOneLineToStandardOutput) {
    const nimbrel::testing::ScratchDir scratch;
    const auto file = scratch.path() / "standard-output";
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    FILE* sink = std::fopen(file.c_str(), "w");
    ASSERT_NE(sink, nullptr);
    ::dup2(::fileno(sink), STDOUT_FILENO);
    startup_trace("main page load finished");
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::fclose(sink);

    const std::string written = nimbrel::testing::read_bytes(file);
    EXPECT_TRUE(std::regex_match(
        written, std::regex("\\[nimbrel-startup\\] [1-9][0-9]{12} main page load finished\n")))
        << written;
}
#else
TEST(StartupTrace, WritesOneLineToStandardOutput) {
    GTEST_SKIP() << "redirects descriptor 1 with dup2; the line itself is checked by the format tests above";
}
#endif

}  // namespace
}  // namespace nimbrel::platform
