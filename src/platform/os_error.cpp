#include "platform/os_error.h"

#include <cerrno>
#include <string>

#ifdef _WIN32
#include "platform/windows_api.h"
#else
#include <cstring>
#endif

namespace nimbrel::platform {

namespace {

void trim_trailing_line_breaks(std::string& text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
}

#ifndef _WIN32
// strerror_r comes in two shapes; overloads pick whichever the C library declares.
[[maybe_unused]] std::string strerror_result(int result, const char* buffer) {
    return result == 0 ? std::string(buffer) : std::string();
}
[[maybe_unused]] std::string strerror_result(const char* result, const char*) {
    return result ? std::string(result) : std::string();
}
#endif

}  // namespace

std::string format_os_error(std::string_view system_text, long code) {
    std::string message(system_text);
    message += " (os error ";
    message += std::to_string(code);
    message += ')';
    return message;
}

std::string os_error_text(long code) {
#ifdef _WIN32
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer != nullptr) {
        int size =
            WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        if (size > 0) {
            text.resize(static_cast<std::size_t>(size));
            WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size, nullptr,
                                nullptr);
        }
    }
    if (buffer != nullptr) LocalFree(buffer);
    trim_trailing_line_breaks(text);
    if (text.empty()) text = "Unknown error " + std::to_string(code);
    return text;
#else
    char buffer[256] = {};
    std::string text = strerror_result(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
    trim_trailing_line_breaks(text);
    if (text.empty()) text = "Unknown error " + std::to_string(code);
    return text;
#endif
}

std::string os_error_message(long code) { return format_os_error(os_error_text(code), code); }

std::string os_error_message(const std::error_code& error) {
    if (error.category() == std::system_category()) return os_error_message(error.value());
#ifndef _WIN32
    if (error.category() == std::generic_category()) return os_error_message(error.value());
#endif
    return format_os_error(error.message(), error.value());
}

std::string socket_error_message(const boost::system::error_code& error) {
    if (error.category() == boost::system::system_category()) return os_error_message(error.value());
    if (error.category() == boost::system::generic_category())
        return os_error_message(std::error_code(error.value(), std::generic_category()));
    return error.message();
}

std::string last_os_error_message() {
#ifdef _WIN32
    return os_error_message(static_cast<long>(GetLastError()));
#else
    return os_error_message(errno);
#endif
}

}  // namespace nimbrel::platform
