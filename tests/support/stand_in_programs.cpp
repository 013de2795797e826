#include "support/stand_in_programs.h"

#ifdef _WIN32
#include <vector>

#include "platform/windows_api.h"
#endif

#include "platform/path_text.h"

namespace nimbrel::testing {

Result<std::string> StandInPrograms::locate(std::string_view name) {
    {
        std::lock_guard lock(mutex_);
        if (failure_) return make_error(*failure_);
    }
    return platform::path_to_utf8(path_of(name));
}

std::filesystem::path StandInPrograms::path_of(std::string_view name) const {
    std::string file(name);
#ifdef _WIN32
    file += ".exe";
#endif
    return folder_ / platform::path_from_utf8(file);
}

void StandInPrograms::fail_with(std::string error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

std::filesystem::path test_program_folder() {
#ifdef _WIN32
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return std::filesystem::path(std::wstring(path.data(), length)).parent_path();
#else
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

}  // namespace nimbrel::testing
