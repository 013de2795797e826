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
