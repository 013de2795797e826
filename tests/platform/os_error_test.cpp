#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#endif

namespace nimbrel::platform {
namespace {

TEST(OsError, TextThenCode) {
    EXPECT_EQ(format_os_error("Access is denied.", 5), "Access is denied. (os error 5)");
#ifdef _WIN32
    // The system's own wording (Wine's differs from Windows'): only its form is checked.
    const std::string denied = os_error_message(ERROR_ACCESS_DENIED);
    EXPECT_EQ(denied, os_error_text(ERROR_ACCESS_DENIED) + " (os error 5)");
    EXPECT_FALSE(os_error_text(ERROR_ACCESS_DENIED).empty());
    EXPECT_NE(os_error_text(ERROR_ACCESS_DENIED).back(), '\n') << "no line break from the system's text";
    EXPECT_EQ(os_error_message(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())),
              os_error_message(ERROR_FILE_NOT_FOUND));
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(last_os_error_message(), denied);
    EXPECT_FALSE(os_error_text(99999).empty());
}
#else
    EXPECT_EQ(os_error_message(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_message(std::error_code(EISDIR, std::system_category())),
              "Is a directory (os error 21)");
    EXPECT_EQ(os_error_message(std::make_error_code(std::errc::permission_denied)),
              "Permission denied (os error 13)");
    errno = EACCES;
    EXPECT_EQ(last_os_error_message(), "Permission denied (os error 13)");
    EXPECT_FALSE(os_error_text(99999).empty());
}
#endif

TEST(OsError, SocketErrorsOfTheSystemInItsFormTheLibrarysOwnByTheirMessage) {
    const boost::system::error_code refused = boost::asio::error::connection_refused;
    EXPECT_EQ(socket_error_message(refused), os_error_message(refused.value()));
    EXPECT_EQ(socket_error_message(boost::asio::error::eof), "End of file");
#ifndef _WIN32
    EXPECT_EQ(socket_error_message(make_error_code(boost::system::errc::permission_denied)),
              "Permission denied (os error 13)");
#endif
}

}  // namespace
}  // namespace nimbrel::platform
