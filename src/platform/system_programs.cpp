#include "platform/system_programs.h"

namespace nimbrel::platform {

std::string windows_program_path(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // GetSystemDirectoryW ends its answer with a backslash only for a drive's root.
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += name;
    path += ".exe";
    return path;
}

}  // namespace nimbrel::platform
