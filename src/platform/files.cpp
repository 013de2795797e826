#include "platform/files.h"

#include "text/utf8.h"

namespace nimbrel::platform {

Result<std::string> read_text_file(const std::filesystem::path& path) {
    NIMBREL_TRY(auto content, read_file(path));
    if (!text::is_valid_utf8(content)) return make_error(std::string(invalid_utf8_text));
    return content;
}

}  // namespace nimbrel::platform
