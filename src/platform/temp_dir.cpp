#include "platform/temp_dir.h"

#include <string>

namespace nimbrel::platform {

std::filesystem::path temp_folder_path(std::string_view folder_name) {
    return temp_dir_path() / std::filesystem::path(std::string(folder_name));
}

}  // namespace nimbrel::platform
