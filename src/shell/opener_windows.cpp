// The opener on Windows: the shell's default verb for a URL or a path.

#include "shell/webview_com.h"  // <windows.h> first: shellapi.h needs it
//
#include <shellapi.h>

#include <filesystem>

#include "platform/os_error.h"
#include "platform/utf16.h"
#include "shell/opener.h"

namespace nimbrel::shell {

namespace {

Result<void> shell_open(const std::wstring& target) {
    // ShellExecute answers a number above 32 on success, an error code at or below it.
    const auto answer = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (answer > 32) return {};
    return make_error(platform::os_error_message(static_cast<long>(answer)));
}

}  // namespace

Result<void> open_url_natively(const std::string& url) { return shell_open(platform::wide_text(url)); }

Result<void> open_path_natively(const std::string& path, bool reveal) {
    std::filesystem::path target(platform::wide_text(path));
    if (reveal && target.has_parent_path()) target = target.parent_path();
    return shell_open(target.wstring());
}

}  // namespace nimbrel::shell
