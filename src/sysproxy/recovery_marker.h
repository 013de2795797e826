#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.h"
#include "sysproxy/snapshot.h"

namespace nimbrel::platform {
class TempDir;
}

namespace nimbrel::sysproxy {

/// Folder under the user's temporary directory that holds the recovery marker.
inline constexpr std::string_view recovery_folder_name = "nimbrel-capture-recovery";
/// The marker's file name inside the recovery folder.
inline constexpr std::string_view recovery_marker_name = ".nimbrel-proxy-recovery";

/// Shown in lastError when a marker left by an earlier run is found at start-up.
inline constexpr std::string_view recovery_warning =
    "检测到上次抓包可能未恢复系统代理，请停止抓包或手动检查系统代理设置。";

inline constexpr std::string_view failed_to_serialize_snapshot = "Failed to serialize recovery snapshot: ";
inline constexpr std::string_view failed_to_write_marker = "Failed to write recovery marker: ";
inline constexpr std::string_view failed_to_read_marker = "Failed to read recovery marker: ";
inline constexpr std::string_view failed_to_deserialize_snapshot =
    "Failed to deserialize recovery snapshot: ";
inline constexpr std::string_view failed_to_remove_marker = "Failed to remove recovery marker: ";

/// Why read_recovery_marker took nothing from a marker that is there. The marker stays on
/// disk in every case.
struct MarkerReadError {
    enum class Kind {
        Unreadable,     ///< the file could not be read, or its text is no snapshot
        FolderRefused,  ///< the folder is not the user's alone, so its content is not trusted
    };
    Kind kind;
    /// The whole message: "Failed to read recovery marker: ..." and so on.
    std::string text;
};

/// The message of a MarkerReadError.
inline std::string error_text(const MarkerReadError& error) { return error.text; }

/// The recovery folder: the temporary directory, prepared, joined with recovery_folder_name.
/// Fails only when the temporary directory cannot be prepared.
Result<std::filesystem::path> recovery_folder_path(const platform::TempDir& temp_dir);

/// The marker file inside `folder`.
std::filesystem::path recovery_marker_path(const std::filesystem::path& folder);

/// Creates `folder` (and missing parents) private to the current user, or checks an existing
/// one is ours and closed to others. The error is the file system's own message, without
/// any prefix.
Status create_recovery_folder(const std::filesystem::path& folder);

/// Writes `snapshot` as the marker in `folder`, creating or truncating the file. The folder
/// must exist already.
Status write_recovery_marker(const std::filesystem::path& folder, const SystemProxySnapshot& snapshot);

/// The snapshot in the marker of `folder`; no value when there is no marker. A marker that
/// cannot be read or parsed, or that lies in a folder others could have written to, is an
/// error and stays on disk untouched.
Result<std::optional<SystemProxySnapshot>, MarkerReadError> read_recovery_marker(
    const std::filesystem::path& folder);

/// Deletes the marker of `folder`; no marker is success.
Status remove_recovery_marker(const std::filesystem::path& folder);

/// The exact file content written for `snapshot` (pretty JSON, two-space indent, no final
/// line feed). The error is the whole "Failed to serialize recovery snapshot: ..." text.
Result<std::string> serialize_recovery_snapshot(const SystemProxySnapshot& snapshot);

}  // namespace nimbrel::sysproxy
