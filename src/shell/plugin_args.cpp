#include "shell/plugin_args.h"

#include "capture/texts.h"

namespace nimbrel::shell {

Result<std::string> text_arg(const model::Json& args, std::string_view key, std::string_view command) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return make_error(capture::invalid_args_text(key, command, "expected a string"));
    return it->get<std::string>();
}

Result<std::uint32_t> id_arg(const model::Json& args, std::string_view key, std::string_view command) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xffffffffu)
        return make_error(capture::invalid_args_text(key, command, "expected a non-negative 32-bit integer"));
    return it->get<std::uint32_t>();
}

}  // namespace nimbrel::shell
