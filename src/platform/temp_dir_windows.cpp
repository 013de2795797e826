// The temporary directory and private folders on Windows.
#ifdef _WIN32

#include "platform/os_error.h"
#include "platform/path_text.h"
#include "platform/temp_dir.h"
#include "platform/windows_access.h"

namespace nimbrel::platform {

namespace {

using GetTempPath2WFunction = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W (Windows 11, and Windows 10 from build 20348 on) gives processes running as
// SYSTEM a folder of their own; older systems have only GetTempPathW. It is looked up at run
// time so that the program starts on both.
GetTempPath2WFunction get_temp_path2() {
    static const GetTempPath2WFunction function = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "GetTempPath2W") : nullptr;
        return reinterpret_cast<GetTempPath2WFunction>(reinterpret_cast<void*>(found));
    }();
    return function;
}

Error refuse(const std::filesystem::path& dir, std::string_view why) {
    return make_error("Refusing to use " + path_to_utf8(dir) + ": " + std::string(why));
}

/// A folder given relative (under a temporary directory that could not be looked up) would
/// be taken from wherever the process was started.
Result<void> check_absolute(const std::filesystem::path& dir) {
    if (!dir.is_absolute()) return refuse(dir, "it is not an absolute path");
    return {};
}

class FolderHandle {
public:
    explicit FolderHandle(HANDLE handle) : handle_(handle) {}
    ~FolderHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

/// Opens `dir` itself (a link is not followed) to read its attributes and security.
FolderHandle open_folder(const std::filesystem::path& dir) {
    return FolderHandle(CreateFileW(dir.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
}

/// Checks an opened path: a real directory (no link or junction), ours, closed to others.
Result<void> check_private(const std::filesystem::path& dir, const FolderHandle& folder) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(folder.get(), FileAttributeTagInfo, &info, sizeof info))
        return make_error(last_os_error_message());
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return refuse(dir, "it is a symbolic link");
    if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return refuse(dir, "it is not a directory");
    auto checked = windows::check_private_to_current_user(folder.get());
    if (!checked) return refuse(dir, checked.error());
    return {};
}

/// Creates `dir` and its missing parents, each for the current user only.
Result<void> create_folders(const std::filesystem::path& dir) {
    if (GetFileAttributesW(dir.c_str()) != INVALID_FILE_ATTRIBUTES) return {};
    auto parent = dir.parent_path();
    if (!parent.empty() && parent != dir && parent != dir.root_path()) {
        NIMBREL_TRY(create_folders(parent));
    }
    NIMBREL_TRY(auto security,
                windows::OwnerOnlySecurity::for_current_user(windows::Inheritance::FilesAndFolders));
    if (!CreateDirectoryW(dir.c_str(), security.attributes()) && GetLastError() != ERROR_ALREADY_EXISTS)
        return make_error(last_os_error_message());
    return {};
}

/// The temporary directory as the system reports it; an error when the lookup fails, so
/// that no folder of ours is ever placed relative to the current folder instead.
Result<std::filesystem::path> look_up_temp_path() {
    auto function = get_temp_path2();
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (;;) {
        const auto size = static_cast<DWORD>(buffer.size());
        DWORD length =
            function != nullptr ? function(size, buffer.data()) : GetTempPathW(size, buffer.data());
        if (length == 0) return make_error(std::string(temp_path_failed) + last_os_error_message());
        // A buffer too small gives the size it needs, terminating null included.
        if (length < size) {
            buffer.resize(length);
            break;
        }
        buffer.assign(length, L'\0');
    }
    // The system makes TMP and TEMP absolute; a relative folder would be refused by
    // ensure_private_dir all the same.
    return std::filesystem::path(buffer);
}

class SystemTempDir final : public TempDir {
public:
    std::filesystem::path path() const override {
        auto found = look_up_temp_path();
        return found ? *found : std::filesystem::path();
    }

    // The system's temporary directory already belongs to the user alone.
    Result<std::filesystem::path> prepare() const override { return look_up_temp_path(); }
};

}  // namespace

TempDir& system_temp_dir() {
    static SystemTempDir temp_dir;
    return temp_dir;
}

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
    NIMBREL_TRY(check_absolute(dir));
    NIMBREL_TRY(create_folders(dir));
    FolderHandle folder = open_folder(dir);
    if (!folder.valid()) return make_error(last_os_error_message());
    return check_private(dir, folder);
}

Result<void> check_private_dir_if_exists(const std::filesystem::path& dir) {
    NIMBREL_TRY(check_absolute(dir));
    FolderHandle folder = open_folder(dir);
    if (!folder.valid()) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
        return make_error(os_error_message(static_cast<long>(code)));
    }
    return check_private(dir, folder);
}

}  // namespace nimbrel::platform

#endif  // _WIN32
