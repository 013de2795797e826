#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace nimbrel::platform {
namespace {

TEST(OsError, TextThenCode) {
    EXPECT_EQ(format_os_error("Access is denied.", 5), "Access is denied. (os error 5)");
    EXPECT_EQ(os_error_message(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_message(std::error_code(EISDIR, std::system_category())),
              "Is a directory (os error 21)");
    EXPECT_EQ(os_error_message(std::make_error_code(std::errc::permission_denied)),
              "Permission denied (os error 13)");
    errno = EACCES;
    EXPECT_EQ(last_os_error_message(), "Permission denied (os error 13)");
    EXPECT_FALSE(os_error_text(99999).empty());
}

}  // namespace
}  // namespace nimbrel::platform
