#include "platform/files.h"

#include "text/utf8.h"

namespace nimbrel::platform {

namespace {

constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

}  // namespace

Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto content = NIMBREL_TRY(read_file(path));
    if (!text::is_valid_utf8(content)) return make_error(std::string(kInvalidUtf8Text));
    return content;
}

}  // namespace nimbrel::platform
