#include "sysproxy/recovery_marker.h"

#include <exception>
#include <string>

#include "model/json.h"
#include "platform/files.h"
#include "platform/temp_dir.h"

namespace nimbrel::sysproxy {

Result<std::filesystem::path> recovery_folder_path(const platform::TempDir& temp_dir) {
    NIMBREL_TRY(const std::filesystem::path temp, temp_dir.prepare());
    return temp / std::string(recovery_folder_name);
}

std::filesystem::path recovery_marker_path(const std::filesystem::path& folder) {
    return folder / std::string(recovery_marker_name);
}

Status create_recovery_folder(const std::filesystem::path& folder) {
    return platform::ensure_private_dir(folder);
}

Result<std::string> serialize_recovery_snapshot(const SystemProxySnapshot& snapshot) {
    try {
        return model::to_pretty_json(to_json(snapshot));
    } catch (const std::exception& e) {
        return make_error(std::string(failed_to_serialize_snapshot) + e.what());
    }
}

Status write_recovery_marker(const std::filesystem::path& folder, const SystemProxySnapshot& snapshot) {
    NIMBREL_TRY(auto text, serialize_recovery_snapshot(snapshot));
    // Written in place, without a temporary file: the marker only has to outlive a crash
    // of this process, and a torn write is reported at the next start like any bad marker.
    return with_context(failed_to_write_marker, platform::write_file(recovery_marker_path(folder), text,
                                                                     platform::FileAccess::OwnerOnly));
}

Result<std::optional<SystemProxySnapshot>, MarkerReadError> read_recovery_marker(
    const std::filesystem::path& folder) {
    using Kind = MarkerReadError::Kind;
    auto failed = [](Kind kind, std::string text) {
        return make_error(MarkerReadError{kind, std::move(text)});
    };
    auto marker = recovery_marker_path(folder);
    if (!platform::path_exists(marker)) return std::optional<SystemProxySnapshot>();
    // Whatever the marker holds is written into the registry at the next stop or exit, so it
    // is only taken from a folder that nobody else can write to.
    if (auto checked = platform::check_private_dir_if_exists(folder); !checked) {
        return failed(Kind::FolderRefused, std::string(failed_to_read_marker) + checked.error());
    }
    auto text = platform::read_text_file(marker);
    if (!text) return failed(Kind::Unreadable, std::string(failed_to_read_marker) + text.error());
    auto snapshot = parse_recovery_snapshot(*text);
    if (!snapshot) {
        return failed(Kind::Unreadable, std::string(failed_to_deserialize_snapshot) + snapshot.error());
    }
    return std::optional<SystemProxySnapshot>(std::move(snapshot).release_value());
}

Status remove_recovery_marker(const std::filesystem::path& folder) {
    auto marker = recovery_marker_path(folder);
    if (!platform::path_exists(marker)) return {};
    return with_context(failed_to_remove_marker, platform::remove_file_if_exists(marker));
}

}  // namespace nimbrel::sysproxy
