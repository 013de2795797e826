// The start-up trace lines the shell writes to standard output while the main window comes up
// and its pages load.
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "platform/trace.h"
#include "shell_harness.h"

namespace nimbrel::shell::testing {
namespace {

// Standard output of the process's own handle (what the trace writes to) goes to a file of
// the test while this lives; the C runtime's stdout, which GoogleTest prints to, stays.
class CapturedOutput {
public:
    explicit CapturedOutput(const std::filesystem::path& file) {
        file_ = CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_ == INVALID_HANDLE_VALUE) throw std::runtime_error("no file for standard output");
        previous_ = GetStdHandle(STD_OUTPUT_HANDLE);
        SetStdHandle(STD_OUTPUT_HANDLE, file_);
    }
    ~CapturedOutput() {
        restore();
        CloseHandle(file_);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    void restore() { SetStdHandle(STD_OUTPUT_HANDLE, previous_); }

    // Everything written so far.
    std::string text() const {
        std::string bytes;
        LARGE_INTEGER size{};
        GetFileSizeEx(file_, &size);
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
        OVERLAPPED from_start{};
        DWORD read = 0;
        if (!bytes.empty())
            ReadFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &read, &from_start);
        bytes.resize(read);
        return bytes;
    }

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    HANDLE previous_ = nullptr;
};

struct TraceLine {
    std::uint64_t unix_ms;
    std::string stage;
};

// Splits the output into trace lines; anything that is not one fails the test.
std::vector<TraceLine> trace_lines(const std::string& output) {
    static const std::regex shape(R"(\[nimbrel-startup\] ([0-9]+) ([^\r\n]+))");
    std::vector<TraceLine> lines;
    std::size_t at = 0;
    while (at < output.size()) {
        const auto end = output.find('\n', at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "output ends without a line feed: " << output.substr(at);
            break;
        }
        const std::string line = output.substr(at, end - at);
        std::smatch parts;
        if (std::regex_match(line, parts, shape)) {
            lines.push_back({std::stoull(parts[1]), parts[2]});
        } else {
            ADD_FAILURE() << "not a trace line: \"" << line << "\"";
        }
        at = end + 1;
    }
    return lines;
}

std::vector<std::string> stages(const std::vector<TraceLine>& lines) {
    std::vector<std::string> names;
    for (const auto& line : lines) names.push_back(line.stage);
    return names;
}

using StartupTrace = ShellTest;

TEST_F(StartupTrace, SetupAndEveryPageLoadAreTraced) {
    auto app = assemble();
    ASSERT_TRUE(app);
    const std::uint64_t before = platform::current_unix_millis();
    CapturedOutput output(scratch() / "stdout.txt");
    std::vector<std::string> at_first_load;
    std::vector<std::string> after_reload;
    const RunEnd end = run(*app, [&](App& running) {
        at_first_load = stages(trace_lines(output.text()));
        EXPECT_TRUE(fake_.navigate_from_page(app_address(L"/index.html")));
        // The page's own trace comes through its command.
        Page page(fake_, running.bridge_token());
        const auto traced =
            page.reply(page.send("startup_trace_from_frontend", Json{{"label", "frontend mounted"}}));
        EXPECT_TRUE(traced && traced->resolved);
        after_reload = stages(trace_lines(output.text()));
    });
    output.restore();
    const std::uint64_t after = platform::current_unix_millis();
    EXPECT_FALSE(end.fault) << *end.fault;

    EXPECT_EQ(at_first_load, (std::vector<std::string>{"setup start", "main built visible",
                                                       "main page load started", "main page load finished"}));
    EXPECT_EQ(after_reload,
              (std::vector<std::string>{"setup start", "main built visible", "main page load started",
                                        "main page load finished", "main page load started",
                                        "main page load finished", "frontend mounted"}));
    for (const auto& line : trace_lines(output.text())) {
        EXPECT_GE(line.unix_ms, before) << line.stage;
        EXPECT_LE(line.unix_ms, after) << line.stage;
    }
}

// A foreign page is never loaded, so it writes no page-load line.
TEST_F(StartupTrace, ARefusedNavigationIsNotALoad) {
    auto app = assemble();
    ASSERT_TRUE(app);
    CapturedOutput output(scratch() / "stdout.txt");
    std::vector<std::string> lines;
    run(*app, [&](App&) {
        EXPECT_FALSE(fake_.navigate_from_page(L"https://example.com/"));
        lines = stages(trace_lines(output.text()));
    });
    output.restore();
    EXPECT_EQ(lines, (std::vector<std::string>{"setup start", "main built visible", "main page load started",
                                               "main page load finished"}));
}

}  // namespace
}  // namespace nimbrel::shell::testing
