#pragma once
// Who may open a file, as each system records it: the mode bits on POSIX, the access list on
// Windows. For tests only.

#include <filesystem>

#ifdef _WIN32
#include <aclapi.h>
#include <windows.h>

#include <memory>
#include <vector>
#else
#include <sys/stat.h>
#endif

namespace nimbrel::platform::testing {

#ifdef _WIN32
inline std::vector<BYTE> current_user_sid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> info(size);
    GetTokenInformation(token, TokenUser, info.data(), size, &size);
    CloseHandle(token);
    PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    std::vector<BYTE> copy(GetLengthSid(sid));
    CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}
#endif

/// True when the Windows program runs under Wine (never on POSIX).
inline bool running_under_wine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

/// True under Wine, which keeps an access list only as Unix mode bits, and gives a file the
/// access for others of the folder it is in: an access list that grants the current user
/// alone comes back with read access for everyone unless the folder is closed to others.
/// Windows itself keeps the list as set.
inline bool file_access_lists_are_approximated() { return running_under_wine(); }

#ifndef _WIN32
/// The permission bits of `path` itself (a link is not followed); every bit set when it
/// cannot be read, so that no expectation on the bits passes by accident.
inline mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : static_cast<mode_t>(~0u);
}
#endif

/// True when only the current user may open `path`: no group or other mode bits; on Windows
/// an access list that grants the current user and nobody else (the system account and the
/// administrators aside: they can take any file, and Wine lists the system account anyway).
inline bool private_to_current_user(const std::filesystem::path& path) {
#ifdef _WIN32
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    std::unique_ptr<void, decltype(&LocalFree)> release(descriptor, &LocalFree);
    if (dacl == nullptr || dacl->AceCount == 0) return false;
    auto user = current_user_sid();
    bool user_listed = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        GetAce(dacl, i, &entry);
        auto* header = static_cast<ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
        if (EqualSid(sid, user.data())) {
            user_listed = true;
        } else if (!IsWellKnownSid(sid, WinLocalSystemSid) &&
                   !IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
            return false;
        }
    }
    return user_listed;
#else
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && (info.st_mode & 077) == 0;
#endif
}

/// Lets everyone read and write `path` (mode 0777; on Windows an entry for Everyone).
inline bool open_to_everyone(const std::filesystem::path& path) {
#ifdef _WIN32
    EXPLICIT_ACCESS_W everyone{};
    everyone.grfAccessPermissions = GENERIC_ALL;
    everyone.grfAccessMode = SET_ACCESS;
    everyone.grfInheritance = NO_INHERITANCE;
    everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    everyone.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    wchar_t name[] = L"Everyone";
    everyone.Trustee.ptstrName = name;
    PACL old_dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &old_dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    PACL new_dacl = nullptr;
    bool ok =
        SetEntriesInAclW(1, &everyone, old_dacl, &new_dacl) == ERROR_SUCCESS &&
        SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, new_dacl, nullptr) == ERROR_SUCCESS;
    LocalFree(new_dacl);
    LocalFree(descriptor);
    return ok;
#else
    return ::chmod(path.c_str(), 0777) == 0;
#endif
}

}  // namespace nimbrel::platform::testing
