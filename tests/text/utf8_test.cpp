#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrel::text {
namespace {

using namespace std::string_literals;

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::size_t valid_prefix;  ///< bytes.size() when all of it is well-formed
};

void PrintTo(const Utf8Case& row, std::ostream* out) { *out << row.name; }

class Utf8Validation : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validation, FindsTheFirstIllFormedByte) {
    const auto& row = GetParam();
    EXPECT_EQ(valid_utf8_prefix(row.bytes), row.valid_prefix);
    EXPECT_EQ(is_valid_utf8(row.bytes), row.valid_prefix == row.bytes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Validation,
    ::testing::Values(
        Utf8Case{"Empty", "", 0}, Utf8Case{"Plain", "plain", 5}, Utf8Case{"NulIsText", "a\0b"s, 3},
        Utf8Case{"TwoBytes", "\xc3\xa9", 2}, Utf8Case{"ThreeBytes", "\xe4\xb8\xad", 3},
        Utf8Case{"FourBytes", "\xf0\x9f\x98\x80", 4}, Utf8Case{"Mixed", "证书 \xf0\x9f\x94\x92", 11},
        Utf8Case{"LongAsciiRunThenBadByte", "0123456789abcdef\xff", 16}, Utf8Case{"CutSequence", "\xc3", 0},
        Utf8Case{"BadContinuation", "\xc3\x28", 0}, Utf8Case{"Latin1", "caf\xe9", 3},
        Utf8Case{"OverlongTwoBytes", "\xc0\xaf", 0}, Utf8Case{"OverlongThreeBytes", "\xe0\x80\xaf", 0},
        Utf8Case{"OverlongFourBytes", "\xf0\x80\x80\xaf", 0}, Utf8Case{"Surrogate", "\xed\xa0\x80", 0},
        Utf8Case{"AboveUnicode", "\xf4\x90\x80\x80", 0}, Utf8Case{"LargestCodePoint", "\xf4\x8f\xbf\xbf", 4},
        Utf8Case{"LeadF5", "\xf5\x80\x80\x80", 0}, Utf8Case{"LoneContinuation", "a\x80", 1},
        Utf8Case{"InvalidByte", "\xff", 0}),
    [](const auto& info) { return std::string(info.param.name); });

std::u32string decode_all(std::string_view text) {
    std::u32string out;
    for (std::size_t at = 0; at < text.size();) out += next_code_point(text, at);
    return out;
}

TEST(Utf8Decoding, AnIllFormedByteBecomesOneReplacementCharacter) {
    EXPECT_EQ(decode_all("a\u00e9\u4ee3\U0001F600"), U"a\u00e9\u4ee3\U0001F600");
    EXPECT_EQ(decode_all("\xff"
                         "a"),
              U"\uFFFDa");
    EXPECT_EQ(decode_all("\xe6\xa3"), U"\uFFFD\uFFFD") << "a cut sequence, byte by byte";
    EXPECT_EQ(decode_all("\xed\xa0\x80"), U"\uFFFD\uFFFD\uFFFD") << "no encoded surrogates";
}

TEST(Utf8Encoding, EveryLengthReadsBack) {
    for (char32_t code_point :
         {U'\0', U'a', U'\x7f', U'\x80', U'\u07ff', U'\u0800', U'\ufffd', U'\U00010000', U'\U0010FFFF'}) {
        std::string encoded;
        append_utf8(encoded, code_point);
        char32_t decoded = 0;
        EXPECT_EQ(decode_utf8(encoded, decoded), encoded.size()) << static_cast<std::uint32_t>(code_point);
        EXPECT_EQ(decoded, code_point);
    }
}

}  // namespace
}  // namespace nimbrel::text
