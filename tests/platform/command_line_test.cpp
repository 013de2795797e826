#include "platform/command_line.h"

#include <gtest/gtest.h>

#include "platform/system_programs.h"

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

TEST(WindowsCommandLine, QuotedProgramThenEachArgument) {
    EXPECT_EQ(windows_command_line("C:\\Windows\\system32\\certutil.exe",
                                   {"-user", "-addstore", "Root", "C:\\Temp\\a b\\ca_cert.pem"}),
              "\"C:\\Windows\\system32\\certutil.exe\" -user -addstore Root \"C:\\Temp\\a b\\ca_cert.pem\"");
    EXPECT_EQ(windows_command_line("C:\\Program Files\\tool.exe", {}), "\"C:\\Program Files\\tool.exe\"");
    // An empty argument stays one.
    EXPECT_EQ(windows_command_line("C:\\tool.exe", {""}), "\"C:\\tool.exe\" \"\"");
}

// The system's tools are started by their full path in the system folder, never by a name
// that the search order would resolve (the program's own folder and the current folder come
// first there).
TEST(WindowsProgramPath, TheToolInTheFolderByItsFullPath) {
    EXPECT_EQ(windows_program_path("C:\\Windows\\system32", "certutil"),
              "C:\\Windows\\system32\\certutil.exe");
    EXPECT_EQ(windows_program_path("C:\\", "certutil"), "C:\\certutil.exe");
    EXPECT_EQ(windows_program_path("D:\\Win Dir\\System32\\", "certutil"),
              "D:\\Win Dir\\System32\\certutil.exe");
    EXPECT_EQ(windows_program_path("\\\\server\\share\\System32", "certutil"),
              "\\\\server\\share\\System32\\certutil.exe");
}

}  // namespace
}  // namespace nimbrel::platform
