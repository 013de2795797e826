#pragma once

#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>
#include <system_error>

namespace nimbrel::platform {

/// "{text} (os error {code})": the one form in which an operating-system failure is shown
/// inside a message.
std::string format_os_error(std::string_view system_text, long code);

/// The system's own message text for an error code (errno on POSIX, a Win32 code on
/// Windows), without trailing line breaks.
std::string os_error_text(long code);

/// The system's message for `code` in the "{} (os error {})" form.
std::string os_error_message(long code);

/// The same for a std::error_code of the system category (the category's own message is
/// used for any other category).
std::string os_error_message(const std::error_code& error);

/// The calling thread's last error (errno, or GetLastError on Windows) in that form.
std::string last_os_error_message();

/// The error of a socket operation as messages show it: a system error in the
/// "{} (os error {})" form, an error of the I/O library's own (end of file, say) by its
/// message alone.
std::string socket_error_message(const boost::system::error_code& error);

}  // namespace nimbrel::platform
