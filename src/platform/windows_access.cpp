// Owner-only access lists for the program's own files and folders on Windows.
#ifdef _WIN32

#include "platform/windows_access.h"

#include <aclapi.h>

#include <memory>

#include "platform/os_error.h"

namespace nimbrel::platform::windows {

namespace {

using Bytes = std::vector<BYTE>;

Result<Bytes> token_information(TOKEN_INFORMATION_CLASS kind) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return make_error(last_os_error_message());
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    Bytes buffer(size == 0 ? 1 : size);
    BOOL got = GetTokenInformation(token, kind, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
    DWORD error = GetLastError();
    CloseHandle(token);
    if (!got) return make_error(os_error_message(static_cast<long>(error)));
    return buffer;
}

Bytes copy_sid(PSID sid) {
    Bytes copy(GetLengthSid(sid));
    CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

/// The user the process runs as.
Result<Bytes> current_user_sid() {
    NIMBREL_TRY(auto info, token_information(TokenUser));
    return copy_sid(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid);
}

/// The owner the process gives new objects: the user, or for an elevated administrator the
/// Administrators group.
Result<Bytes> default_owner_sid() {
    NIMBREL_TRY(auto info, token_information(TokenOwner));
    return copy_sid(reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner);
}

Error refuse(std::string_view why) { return make_error(std::string(why)); }

}  // namespace

Result<OwnerOnlySecurity> OwnerOnlySecurity::for_current_user(Inheritance inheritance) {
    OwnerOnlySecurity security;
    NIMBREL_TRY(security.user_sid_, current_user_sid());
    PSID sid = security.user_sid_.data();
    DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    acl_size = (acl_size + sizeof(DWORD) - 1) & ~static_cast<DWORD>(sizeof(DWORD) - 1);
    security.acl_.resize(acl_size);
    DWORD inherit =
        inheritance == Inheritance::FilesAndFolders ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
    if (!InitializeAcl(security.access_list(), acl_size, ACL_REVISION) ||
        !AddAccessAllowedAceEx(security.access_list(), ACL_REVISION, inherit, FILE_ALL_ACCESS, sid)) {
        return make_error(last_os_error_message());
    }
    security.link();
    return security;
}

OwnerOnlySecurity::OwnerOnlySecurity(OwnerOnlySecurity&& other) noexcept
    : user_sid_(std::move(other.user_sid_)), acl_(std::move(other.acl_)) {
    link();
}

void OwnerOnlySecurity::link() {
    InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor_, TRUE, access_list(), FALSE);
    // Protected: the parent folder's inheritable entries (other users, groups) stay out.
    SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
}

Result<void> restrict_to_current_user(HANDLE handle, Inheritance inheritance) {
    NIMBREL_TRY(auto security, OwnerOnlySecurity::for_current_user(inheritance));
    DWORD error = SetSecurityInfo(handle, SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, security.access_list(), nullptr);
    if (error != ERROR_SUCCESS) return make_error(os_error_message(static_cast<long>(error)));
    return {};
}

Result<void> check_private_to_current_user(HANDLE handle) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error =
        GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return make_error(os_error_message(static_cast<long>(error)));
    std::unique_ptr<void, decltype(&LocalFree)> release(descriptor, &LocalFree);

    NIMBREL_TRY(auto user, current_user_sid());
    NIMBREL_TRY(auto default_owner, default_owner_sid());
    auto is_us = [&](PSID sid) { return EqualSid(sid, user.data()) || EqualSid(sid, default_owner.data()); };

    if (owner == nullptr || !is_us(owner)) return refuse("it is owned by another user");
    // No access list at all grants everyone everything.
    if (dacl == nullptr) return refuse("it is readable or writable by other users");
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return make_error(last_os_error_message());
        const auto* header = static_cast<ACE_HEADER*>(entry);
        // Deny entries only take access away; inherit-only entries apply to what is created
        // inside, which gets its own access list.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = &allowed->SidStart;
        if (allowed->Mask == 0 || is_us(sid) || IsWellKnownSid(sid, WinLocalSystemSid) ||
            IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
            continue;
        }
        return refuse("it is readable or writable by other users");
    }
    return {};
}

}  // namespace nimbrel::platform::windows

#endif  // _WIN32
