#pragma once
// Whole-file reads and writes with the error texts the program shows: the system's message
// followed by " (os error N)".

#include <filesystem>
#include <string>
#include <string_view>

#include "model/result.h"

namespace nimbrel::platform {

/// Who may read a file written by `write_file`.
enum class FileAccess {
    Default,    ///< created with mode 0644 (less the umask); an existing file keeps its mode
    OwnerOnly,  ///< mode 0600 on every write, also when the file existed with a wider mode
};

/// True when the file system reports metadata for `path` (following symbolic links). A
/// failed query, whatever the reason, counts as absent; a directory of that name counts.
bool path_exists(const std::filesystem::path& path);

/// Reads the whole file. Errors: the I/O error ("Is a directory (os error 21)", ...).
Result<std::string> read_file(const std::filesystem::path& path);

/// Reads the whole file and checks that it is UTF-8. Errors: the I/O error, or
/// "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

/// Writes `content` in place: created, or truncated and rewritten. Does not follow a symbolic
/// link at `path`. With FileAccess::OwnerOnly the mode is set to 0600 before any byte is
/// written (truncating an existing file would otherwise keep its old, possibly wider, mode).
Result<void> write_file(const std::filesystem::path& path, std::string_view content,
                        FileAccess access = FileAccess::Default);

/// Removes the file at `path`. A file that does not exist (or whose folder does not) is no
/// error; a directory of that name is never removed and gives the I/O error.
Result<void> remove_file_if_exists(const std::filesystem::path& path);

/// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace nimbrel::platform
