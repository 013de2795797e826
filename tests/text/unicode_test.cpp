#include "text/unicode.h"

#include <gtest/gtest.h>

namespace nimbrel::text {
namespace {

TEST(UnicodeRules, LowerCase) {
    EXPECT_EQ(to_unicode_lowercase("GET Example.COM"), "get example.com");
    EXPECT_EQ(to_unicode_lowercase("ÄÖÜ ΣΑΣ İ"), "äöü σας i̇");
    EXPECT_EQ(to_unicode_lowercase("already lower"), "already lower");
    EXPECT_EQ(to_unicode_lowercase("\xff"
                                   "A"),
              "\uFFFD"
              "a")
        << "invalid bytes are replaced";
}

TEST(UnicodeRules, Trim) {
    EXPECT_EQ(trim_unicode_white_space(" \t\u3000\u00a0\u2028x y\u0085\n"), "x y");
    EXPECT_EQ(trim_unicode_white_space("\u200bx"), "\u200bx") << "zero width space is not White_Space";
    EXPECT_EQ(trim_unicode_white_space("   "), "");
    EXPECT_EQ(trim_unicode_white_space(" \xff "), "\xff") << "an ill-formed byte is no white space";
}

}  // namespace
}  // namespace nimbrel::text
