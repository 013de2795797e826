#include "platform/diagnostics.h"

#include <cstdio>
#include <string>

namespace nimbrel::platform {

void write_diagnostic_parts(std::initializer_list<std::string_view> parts) noexcept {
    try {
        std::string line;
        std::size_t size = 1;
        for (std::string_view part : parts) size += part.size();
        line.reserve(size);
        for (std::string_view part : parts) line += part;
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
        // No memory for the line: its parts one by one, which another thread's line may split.
        for (std::string_view part : parts) std::fwrite(part.data(), 1, part.size(), stderr);
        std::fputc('\n', stderr);
    }
}

}  // namespace nimbrel::platform
