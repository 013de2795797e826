#pragma once
// The error codes each system gives for the same failure, for tests that check a message
// ending in an operating-system error on POSIX and on Windows alike.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/os_error.h"

namespace nimbrel::platform::testing {

/// One failure as each system numbers it: errno on POSIX, a Win32 code on Windows.
struct OsFailure {
    long posix;
    long windows;
    long code() const {
#ifdef _WIN32
        return windows;
#else
        return posix;
#endif
    }
};

inline constexpr OsFailure no_such_file{2, 2};    // ENOENT, ERROR_FILE_NOT_FOUND
inline constexpr OsFailure no_such_folder{2, 3};  // ENOENT, ERROR_PATH_NOT_FOUND
inline constexpr OsFailure is_a_folder{21, 5};    // EISDIR, ERROR_ACCESS_DENIED
inline constexpr OsFailure is_a_link{40, 681};    // ELOOP, ERROR_STOPPED_ON_SYMLINK

/// Checks a message that ends in an operating-system error: `prefix`, then the system's own
/// text for `failure`, then " (os error N)". The code is what is compared across systems;
/// the text is the system's own (Wine's differ from Windows').
inline ::testing::AssertionResult is_os_failure(const std::string& message, std::string_view prefix,
                                                OsFailure failure) {
    const std::string expected = std::string(prefix) + os_error_message(failure.code());
    if (message == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "message \"" << message << "\" is not \"" << expected << "\"";
}

}  // namespace nimbrel::platform::testing
