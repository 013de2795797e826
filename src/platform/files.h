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
    OwnerOnly,  ///< mode 0600 on every write, also when the file existed with a wider mode;
                ///< on Windows, likewise, the user as owner, an access list that grants the
                ///< user alone, and a label that keeps the user's low-integrity processes out
};

/// Whether `write_file` goes through a symbolic link (a reparse point on Windows) at the path.
enum class LinkPolicy {
    Refuse,  ///< the program's own files: a link there was not made by the program
    Follow,  ///< a path the user chose, which may well be a link of the user's own
};

/// True when the file system reports metadata for `path` (following symbolic links). A
/// failed query, whatever the reason, counts as absent; a directory of that name counts.
bool path_exists(const std::filesystem::path& path);

/// Reads the whole file. Errors: the I/O error ("Is a directory (os error 21)", ...).
Result<std::string> read_file(const std::filesystem::path& path);

/// Read error for a text file whose bytes are not UTF-8.
inline constexpr std::string_view invalid_utf8_text = "stream did not contain valid UTF-8";

/// Reads the whole file and checks that it is UTF-8. Errors: the I/O error, or
/// invalid_utf8_text.
Result<std::string> read_text_file(const std::filesystem::path& path);

/// Writes `content` in place: created, or truncated and rewritten. With LinkPolicy::Refuse a
/// symbolic link at `path` fails the write ("Too many levels of symbolic links (os error 40)";
/// Win32 code 681 on Windows) and nothing is written through it. With FileAccess::OwnerOnly the
/// access is narrowed before any byte is written (truncating an existing file would otherwise
/// keep its old, possibly wider, access).
Result<void> write_file(const std::filesystem::path& path, std::string_view content,
                        FileAccess access = FileAccess::Default, LinkPolicy links = LinkPolicy::Refuse);

/// Removes the file at `path`. A file that does not exist (or whose folder does not) is no
/// error; a directory of that name is never removed and gives the I/O error ("Is a directory
/// (os error 21)"; on Windows "Access is denied. (os error 5)").
Result<void> remove_file_if_exists(const std::filesystem::path& path);

}  // namespace nimbrel::platform
