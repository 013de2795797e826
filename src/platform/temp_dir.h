#pragma once
// The user's temporary directory and the private folders the program keeps under it.
//
// On Windows the temporary directory (GetTempPath2W, else GetTempPathW) already belongs to
// the user alone. On a shared POSIX /tmp it does not, so without $TMPDIR the stand-in uses a
// per-user folder of its own, and every folder of ours is checked before use: a directory
// (not a symbolic link), owned by the current user, neither readable nor writable by others.
// A folder that fails the check is refused, never repaired: whoever could write into it
// could have planted a root key there.

#include <filesystem>
#include <memory>
#include <string_view>

#include "model/result.h"

namespace nimbrel::platform {

/// The user's temporary directory, where the program keeps its private folders. Behind an
/// interface so that tests and tools can put it anywhere.
class TempDir {
public:
    virtual ~TempDir() = default;

    /// The directory as a path, without creating or checking anything.
    virtual std::filesystem::path path() const = 0;
    /// The directory, ready for use.
    virtual Result<std::filesystem::path> prepare() const = 0;
    /// path() joined with `folder_name` (for example "nimbrel-capture-ca").
    std::filesystem::path folder_path(std::string_view folder_name) const;
};

/// The start of prepare()'s error when Windows cannot report the temporary directory.
inline constexpr std::string_view temp_path_failed = "Failed to find the user's temporary folder: ";

/// This machine's user's temporary directory, looked up at every call. path(): $TMPDIR when
/// set and not empty, else the per-user folder "/tmp/nimbrel-<uid>"; on Windows what
/// GetTempPath2W (where the system has it) or GetTempPathW reports, which follows TMP, TEMP
/// and USERPROFILE and ends with a backslash, or an empty path when that lookup fails.
/// prepare(): $TMPDIR as given (the user's own choice, not checked), or the per-user folder,
/// created with mode 0700 when missing and checked; on Windows the system's per-user
/// temporary directory as reported, and a failed lookup is an error (temp_path_failed and
/// the system's message), never an empty path.
TempDir& system_temp_dir();

/// A temporary directory at `folder`, taken as given as $TMPDIR is (prepare() creates and
/// checks nothing): for tests and tools.
std::unique_ptr<TempDir> make_temp_dir_at(std::filesystem::path folder);

/// Creates `dir` when missing (mode 0700; missing parents too, the per-user temporary folder
/// included) and checks that it, and the per-user temporary folder when that holds it, are
/// private directories of the current user. On Windows a created folder gets an access list
/// that grants the current user alone, passed on to what is created inside, the user as
/// owner and a label that keeps the user's low-integrity processes out; the check looks at
/// the folder's owner and access list, and a relative `dir` is refused. Errors are texts such as
/// "Refusing to use /tmp/x: it is readable or writable by other users".
Result<void> ensure_private_dir(const std::filesystem::path& dir);

/// The check of `ensure_private_dir` without creating anything: a missing `dir` passes
/// (there is nothing in it to trust); an existing one must be a private directory.
Result<void> check_private_dir_if_exists(const std::filesystem::path& dir);

}  // namespace nimbrel::platform
