#pragma once
// Paths as UTF-8 text. The program's texts are UTF-8 everywhere; a path's own narrow form is
// not (on Windows it is the ANSI code page, which cannot hold every user name), so every path
// that turns into text, or text that turns into a path, goes through these.

#include <filesystem>
#include <string>
#include <string_view>

namespace nimbrel::platform {

/// The path as UTF-8 text.
std::string path_to_utf8(const std::filesystem::path& path);

/// The path that the UTF-8 text names.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace nimbrel::platform
