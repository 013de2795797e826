// The system's tools on Windows: in the system folder, by their full path.
#ifdef _WIN32

#include <vector>

#include "platform/os_error.h"
#include "platform/system_programs.h"
#include "platform/utf16.h"
#include "platform/windows_api.h"

namespace nimbrel::platform {

namespace {

class SystemFolderPrograms final : public SystemPrograms {
public:
    Result<std::string> locate(std::string_view name) override {
        // The first call learns the length (terminator included), the second fills it in.
        const UINT needed = GetSystemDirectoryW(nullptr, 0);
        if (needed == 0) return make_error(last_os_error_message());
        std::vector<wchar_t> folder(needed);
        const UINT length = GetSystemDirectoryW(folder.data(), needed);
        if (length == 0) return make_error(last_os_error_message());
        if (length >= needed) return make_error(os_error_message(ERROR_INSUFFICIENT_BUFFER));
        return windows_program_path(utf8_text(std::wstring_view(folder.data(), length)), name);
    }
};

}  // namespace

SystemPrograms& system_programs() {
    static SystemFolderPrograms programs;
    return programs;
}

}  // namespace nimbrel::platform

#endif  // _WIN32
