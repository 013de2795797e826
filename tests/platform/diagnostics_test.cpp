#include "platform/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace nimbrel {
namespace {

TEST(DiagnosticLine, PartsOfAnyTextTypeMakeOneLine) {
    testing::internal::CaptureStderr();
    const std::string name = "accept loop";
    const std::string_view why = "no more descriptors";
    platform::write_diagnostic_line("task ", name, " failed: ", why);
    platform::write_diagnostic_line(std::string());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "task accept loop failed: no more descriptors\n\n");
}

// Lines written at the same time come out whole, each on its own line.
TEST(DiagnosticLine, LinesFromSeveralThreadsDoNotInterleave) {
    constexpr int threads = 4;
    constexpr int lines = 200;
    const std::string body(300, 'x');
    testing::internal::CaptureStderr();
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&body, t] {
            const std::string tag(1, static_cast<char>('a' + t));
            for (int i = 0; i < lines; ++i) platform::write_diagnostic_line(tag, body, tag);
        });
    }
    for (auto& writer : writers) writer.join();
    const std::string written = testing::internal::GetCapturedStderr();
    std::size_t count = 0;
    for (std::size_t start = 0; start < written.size(); ++count) {
        const std::size_t end = written.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string_view line(written.data() + start, end - start);
        ASSERT_EQ(line.size(), body.size() + 2) << line;
        EXPECT_EQ(line.front(), line.back()) << line;
        EXPECT_EQ(line.substr(1, body.size()), body);
        start = end + 1;
    }
    EXPECT_EQ(count, static_cast<std::size_t>(threads * lines));
}

}  // namespace
}  // namespace nimbrel
