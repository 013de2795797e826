// Files on Windows, through the wide-character file API.
#ifdef _WIN32

#include <optional>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/windows_access.h"

namespace nimbrel::platform {

namespace {

Error last_error() { return make_error(last_os_error_message()); }

// ERROR_STOPPED_ON_SYMLINK, which MinGW-w64's headers do not name: the system's own code for
// an open that stopped at a link.
constexpr long stopped_on_link = 681;

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (valid()) CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    /// Closes now and reports a failure of the close.
    bool close_checked() {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return CloseHandle(handle) != 0;
    }

private:
    HANDLE handle_;
};

bool is_reparse_point(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return false;
    return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The codes under which the system reports that there is no such file; only the first two
// come from a local disk, the others from a path on a drive or share that is not there.
bool is_not_found(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_DRIVE ||
           code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME;
}

}  // namespace

bool path_exists(const std::filesystem::path& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<std::string> read_file(const std::filesystem::path& path) {
    // A directory cannot be opened this way (no FILE_FLAG_BACKUP_SEMANTICS): it fails with
    // ERROR_ACCESS_DENIED, as reading a folder should.
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_error();
    std::string content;
    char buffer[16384];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return last_error();
        if (read == 0) break;
        content.append(buffer, read);
    }
    return content;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view content, FileAccess access,
                        LinkPolicy links) {
    std::optional<windows::OwnerOnlySecurity> security;
    DWORD rights = GENERIC_WRITE;
    if (access == FileAccess::OwnerOnly) {
        NIMBREL_TRY(auto owner_only,
                    windows::OwnerOnlySecurity::for_current_user(windows::Inheritance::None));
        security.emplace(std::move(owner_only));
        // WRITE_OWNER sets the owner and the mandatory label of a file that existed already.
        rights |= READ_CONTROL | WRITE_DAC | WRITE_OWNER;
    }
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of what it points to, so that
    // it can be refused below before anything is truncated or written.
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (links == LinkPolicy::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    FileHandle file(CreateFileW(path.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                security ? security->attributes() : nullptr, OPEN_ALWAYS, flags, nullptr));
    if (!file.valid()) return last_error();
    if (links == LinkPolicy::Refuse && is_reparse_point(file.get())) {
        return make_error(os_error_message(stopped_on_link));
    }
    // An existing file keeps its owner, access list and label when it is opened: a private key
    // must never stay readable by others, so they are replaced before the first byte goes in.
    if (security) {
        if (auto restricted = windows::restrict_to_current_user(file.get(), windows::Inheritance::None);
            !restricted) {
            return restricted;
        }
    }
    if (!SetEndOfFile(file.get())) return last_error();
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file.get(), data, chunk, &written, nullptr)) return last_error();
        data += written;
        left -= written;
    }
    if (!file.close_checked()) return last_error();
    return {};
}

Result<void> remove_file_if_exists(const std::filesystem::path& path) {
    // DeleteFileW never removes a directory (ERROR_ACCESS_DENIED), and on a link it removes
    // the link, not its target.
    if (DeleteFileW(path.c_str())) return {};
    DWORD code = GetLastError();
    if (is_not_found(code)) return {};
    return make_error(os_error_message(static_cast<long>(code)));
}

}  // namespace nimbrel::platform

#endif  // _WIN32
