#include "capture/texts.h"

namespace nimbrel::capture {

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> arguments) {
    std::string out;
    out.reserve(pattern.size() + 32);
    auto next = arguments.begin();
    std::size_t pos = 0;
    while (pos < pattern.size()) {
        std::size_t mark = pattern.find("{}", pos);
        if (mark == std::string_view::npos || next == arguments.end()) {
            out.append(pattern.substr(pos));
            break;
        }
        out.append(pattern.substr(pos, mark - pos));
        out.append(*next++);
        pos = mark + 2;
    }
    return out;
}

std::string command_not_found_text(std::string_view command) {
    return fill(text::command_not_found, {command});
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return fill(text::invalid_args, {key, command, reason});
}

}  // namespace nimbrel::capture
