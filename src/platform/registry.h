#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"
#include "platform/utf16.h"

namespace nimbrel::platform {

/// Registry value types, numbered as the system numbers them.
namespace registry_type {
inline constexpr std::uint32_t none = 0;              ///< REG_NONE
inline constexpr std::uint32_t sz = 1;                ///< REG_SZ
inline constexpr std::uint32_t expand_sz = 2;         ///< REG_EXPAND_SZ
inline constexpr std::uint32_t binary = 3;            ///< REG_BINARY
inline constexpr std::uint32_t dword = 4;             ///< REG_DWORD (little-endian)
inline constexpr std::uint32_t dword_big_endian = 5;  ///< REG_DWORD_BIG_ENDIAN
inline constexpr std::uint32_t multi_sz = 7;          ///< REG_MULTI_SZ
inline constexpr std::uint32_t qword = 11;            ///< REG_QWORD
}  // namespace registry_type

/// Win32 codes the registry layer produces or interprets itself.
namespace win32_error {
inline constexpr long file_not_found = 2;   ///< ERROR_FILE_NOT_FOUND: no such value
inline constexpr long access_denied = 5;    ///< ERROR_ACCESS_DENIED: handle lacks the access
inline constexpr long more_data = 234;      ///< ERROR_MORE_DATA: buffer too small
inline constexpr long bad_database = 1009;  ///< ERROR_BADDB: the key's store is unreadable
}  // namespace win32_error

/// One value as the registry stores it: its type and its raw bytes (REG_SZ as UTF-16LE with
/// the terminating NUL, REG_DWORD as four little-endian bytes).
struct RegistryValue {
    std::uint32_t type = registry_type::none;
    std::vector<std::uint8_t> data;

    bool operator==(const RegistryValue&) const = default;
};

/// How a key is opened: KEY_READ or KEY_WRITE.
enum class RegistryAccess { Read, Write };

/// An open registry key. Destroying it closes the handle, so every path closes it.
/// Every failure is a text in the form "{system message} (os error {code})".
class RegistryKey {
public:
    virtual ~RegistryKey() = default;

    /// The whole value `name`: its type and all of its bytes.
    virtual Result<RegistryValue> query_value(std::string_view name) = 0;
    /// Writes `name` as REG_DWORD holding `value`.
    virtual Status set_dword(std::string_view name, std::uint32_t value) = 0;
    /// Writes `name` as REG_SZ: `utf8_text` stored as UTF-16LE with one terminating NUL.
    virtual Status set_string(std::string_view name, std::string_view utf8_text) = 0;
    /// Removes the value `name`; a missing value is a failure (ERROR_FILE_NOT_FOUND).
    virtual Status delete_value(std::string_view name) = 0;
};

/// The current user's registry, narrowed to the one key this program works on.
class Registry {
public:
    virtual ~Registry() = default;

    /// Opens HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings.
    virtual Result<std::unique_ptr<RegistryKey>> open_internet_settings(RegistryAccess access) = 0;
};

/// The sub-key of HKEY_CURRENT_USER holding the per-user proxy setting.
inline constexpr std::string_view internet_settings_sub_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

/// The registry of this machine: advapi32 on Windows; elsewhere a stand-in that keeps the
/// key's values in a file (see file_registry_path()).
Registry& system_registry();

#ifndef _WIN32
/// Environment variable naming the stand-in's file; meant for tests only.
inline constexpr const char* registry_file_variable = "NIMBREL_REGISTRY_FILE";

/// Where the stand-in keeps the key: $NIMBREL_REGISTRY_FILE when set, else
/// $XDG_CONFIG_HOME (or ~/.config)/nimbrel-capture/internet-settings.json.
Result<std::filesystem::path> file_registry_path();
#endif

/// A stand-in registry kept in `file`; every write replaces the file atomically. On Windows
/// for tests only, which then leave the user's registry alone.
std::unique_ptr<Registry> make_file_registry(std::filesystem::path file);

}  // namespace nimbrel::platform
