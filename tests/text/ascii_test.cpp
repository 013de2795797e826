#include "text/ascii.h"

#include <gtest/gtest.h>

namespace nimbrel::text {
namespace {

TEST(AsciiCase, OnlyLettersAToZChange) {
    EXPECT_EQ(to_ascii_lowercase("Content-Type: TEXT/Html; Q=0.5"), "content-type: text/html; q=0.5");
    EXPECT_EQ(to_ascii_lowercase("ÄÖÜ İ"), "ÄÖÜ İ") << "UTF-8 bytes stay as they are";
    std::string out = "x-";
    append_ascii_lowercase(out, "CHUNKED");
    EXPECT_EQ(out, "x-chunked");
}

TEST(AsciiCase, UpperCasingChangesOnlyLettersAToZ) {
    std::string text = "https+Ssl-1.x \xc3\xa4{`}";
    for (char& c : text) c = to_ascii_uppercase(c);
    EXPECT_EQ(text, "HTTPS+SSL-1.X \xc3\xa4{`}") << "ä and the neighbours of a-z stay";
}

TEST(AsciiClasses, LettersAndDigitsAreAsciiOnly) {
    for (char c : std::string_view("AZaz")) EXPECT_TRUE(is_ascii_alpha(c)) << c;
    for (char c : std::string_view("09")) EXPECT_TRUE(is_ascii_digit(c)) << c;
    for (char c : std::string_view("Az09")) EXPECT_TRUE(is_ascii_alphanumeric(c)) << c;
    // The bytes on either side of each range, a UTF-8 lead byte and a feminine ordinal (Latin-1).
    for (char c : std::string_view("@[`{/:+-. \xc3\xaa")) {
        EXPECT_FALSE(is_ascii_alpha(c)) << static_cast<int>(c);
        EXPECT_FALSE(is_ascii_digit(c)) << static_cast<int>(c);
        EXPECT_FALSE(is_ascii_alphanumeric(c)) << static_cast<int>(c);
    }
}

TEST(AsciiCase, ComparisonsIgnoreOnlyAsciiCase) {
    EXPECT_TRUE(equals_ignoring_ascii_case("Transfer-Encoding", "transfer-encoding"));
    EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
    EXPECT_FALSE(equals_ignoring_ascii_case("chunked", "chunked "));
    EXPECT_FALSE(equals_ignoring_ascii_case("[", "{")) << "0x5B is not the upper case of 0x7B";
    EXPECT_FALSE(equals_ignoring_ascii_case("\xc3\x84", "\xc3\xa4")) << "Ä and ä are not ASCII";
    EXPECT_TRUE(contains_ignoring_ascii_case("Keep-Alive, CLOSE", "close"));
    EXPECT_TRUE(contains_ignoring_ascii_case("close", ""));
    EXPECT_FALSE(contains_ignoring_ascii_case("clos", "close"));
    EXPECT_TRUE(is_ascii("plain text\x7f"));
    EXPECT_FALSE(is_ascii("caf\xc3\xa9"));
}

}  // namespace
}  // namespace nimbrel::text
