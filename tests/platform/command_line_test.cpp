#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace nimbrel::platform {
namespace {

struct QuoteCase {
    const char* name;
    std::string argument;
    std::string quoted;
};

void PrintTo(const QuoteCase& row, std::ostream* out) { *out << row.name; }

class QuoteWindowsArgument : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteWindowsArgument, SplitsBackToTheSameArgument) {
    EXPECT_EQ(quote_windows_argument(GetParam().argument), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuoteWindowsArgument,
    ::testing::Values(QuoteCase{"Plain", "-addstore", "-addstore"}, QuoteCase{"Empty", "", "\"\""},
                      QuoteCase{"Blank", "a b", "\"a b\""}, QuoteCase{"Tab", "a\tb", "\"a\tb\""},
                      QuoteCase{"PathWithBlanks", "C:\\Users\\A B\\ca_cert.pem",
                                "\"C:\\Users\\A B\\ca_cert.pem\""},
                      // Backslashes not followed by a quotation mark are literal.
                      QuoteCase{"BackslashesInside", "C:\\x\\y", "C:\\x\\y"},
                      QuoteCase{"TrailingBackslashAlone", "C:\\x\\", "C:\\x\\"},
                      // Inside quotation marks a trailing backslash would escape the closing one.
                      QuoteCase{"TrailingBackslashQuoted", "C:\\a b\\", "\"C:\\a b\\\\\""},
                      QuoteCase{"TwoTrailingBackslashes", "a b\\\\", "\"a b\\\\\\\\\""},
                      QuoteCase{"QuotationMark", "say \"hi\"", "\"say \\\"hi\\\"\""},
                      QuoteCase{"BackslashBeforeQuotationMark", "a\\\"b", "\"a\\\\\\\"b\""},
                      QuoteCase{"OnlyQuotationMark", "\"", "\"\\\"\""},
                      QuoteCase{"NonAscii", "证书 路径", "\"证书 路径\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsCommandLine, ProgramThenEachArgument) {
    EXPECT_EQ(windows_command_line("certutil", {"-user", "-addstore", "Root", "C:\\Temp\\a b\\ca_cert.pem"}),
              "certutil -user -addstore Root \"C:\\Temp\\a b\\ca_cert.pem\"");
    EXPECT_EQ(windows_command_line("C:\\Program Files\\tool.exe", {}), "\"C:\\Program Files\\tool.exe\"");
    EXPECT_EQ(windows_command_line("tool", {""}), "tool \"\"");
}

}  // namespace
}  // namespace nimbrel::platform
