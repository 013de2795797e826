// Open descriptors and threads on POSIX systems, as the kernel lists them under /proc (Linux).
#ifndef _WIN32

#include <dirent.h>

#include <string>
#include <string_view>

#include "platform/process_handles.h"

namespace nimbrel::platform {

std::optional<std::size_t> open_handle_count() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return std::nullopt;
    const int own = ::dirfd(dir);
    const std::string own_name = std::to_string(own);
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // The listing's own descriptor is there only while it is read.
        if (name == "." || name == ".." || name == own_name) continue;
        ++count;
    }
    ::closedir(dir);
    return count;
}

std::optional<std::size_t> thread_count() {
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return std::nullopt;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") ++count;
    }
    ::closedir(dir);
    return count;
}

}  // namespace nimbrel::platform

#endif  // !_WIN32
