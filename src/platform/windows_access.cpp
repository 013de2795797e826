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

Result<Bytes> well_known_sid(WELL_KNOWN_SID_TYPE kind) {
    Bytes sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(kind, nullptr, sid.data(), &size)) return make_error(last_os_error_message());
    sid.resize(size);
    return sid;
}

DWORD last_sub_authority(PSID sid) { return *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1); }

/// The label the program's private objects get: medium integrity, where every ordinary
/// program of the user runs. Not higher when the process runs elevated, so that a later
/// ordinary run can still use them; lower only when the process itself runs lower, since
/// nobody may label an object above its own level.
Result<Bytes> private_label_sid() {
    auto own = token_information(TokenIntegrityLevel);
    if (own) {
        PSID own_sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(own->data())->Label.Sid;
        if (last_sub_authority(own_sid) < SECURITY_MANDATORY_MEDIUM_RID) return copy_sid(own_sid);
    }
    return well_known_sid(WinMediumLabelSid);
}

/// Rounds an access list's size up to the DWORD alignment its entries need.
DWORD aligned_acl_size(DWORD size) {
    return (size + sizeof(DWORD) - 1) & ~static_cast<DWORD>(sizeof(DWORD) - 1);
}

Error refuse(std::string_view why) { return make_error(std::string(why)); }

bool is_denying_entry(BYTE type) {
    return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
           type == ACCESS_DENIED_CALLBACK_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

}  // namespace

Result<OwnerOnlySecurity> OwnerOnlySecurity::for_current_user(Inheritance inheritance) {
    OwnerOnlySecurity security;
    NIMBREL_TRY(security.user_sid_, current_user_sid());
    NIMBREL_TRY(auto label, private_label_sid());
    PSID sid = security.user_sid_.data();
    const DWORD inherit =
        inheritance == Inheritance::FilesAndFolders ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;

    const DWORD acl_size =
        aligned_acl_size(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid));
    security.acl_.resize(acl_size);
    if (!InitializeAcl(security.access_list(), acl_size, ACL_REVISION) ||
        !AddAccessAllowedAceEx(security.access_list(), ACL_REVISION, inherit, FILE_ALL_ACCESS, sid)) {
        return make_error(last_os_error_message());
    }

    // The default label (none, read as medium with no-write-up) still lets a sandboxed
    // process of the same user read the root key: reading up is forbidden explicitly.
    const DWORD label_size = aligned_acl_size(sizeof(ACL) + sizeof(SYSTEM_MANDATORY_LABEL_ACE) -
                                              sizeof(DWORD) + GetLengthSid(label.data()));
    security.label_acl_.resize(label_size);
    if (!InitializeAcl(security.label_list(), label_size, ACL_REVISION) ||
        !AddMandatoryAce(security.label_list(), ACL_REVISION, inherit,
                         SYSTEM_MANDATORY_LABEL_NO_WRITE_UP | SYSTEM_MANDATORY_LABEL_NO_READ_UP,
                         label.data())) {
        return make_error(last_os_error_message());
    }
    security.link();
    return security;
}

OwnerOnlySecurity::OwnerOnlySecurity(OwnerOnlySecurity&& other) noexcept
    : user_sid_(std::move(other.user_sid_)),
      acl_(std::move(other.acl_)),
      label_acl_(std::move(other.label_acl_)) {
    link();
}

void OwnerOnlySecurity::link() {
    InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
    // Without an owner here the token's default owner is taken, which is the Administrators
    // group in an elevated process.
    SetSecurityDescriptorOwner(&descriptor_, owner(), FALSE);
    SetSecurityDescriptorDacl(&descriptor_, TRUE, access_list(), FALSE);
    SetSecurityDescriptorSacl(&descriptor_, TRUE, label_list(), FALSE);
    // Protected: the parent folder's inheritable entries (other users, groups) stay out.
    SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
}

Result<void> restrict_to_current_user(HANDLE handle, Inheritance inheritance) {
    NIMBREL_TRY(auto security, OwnerOnlySecurity::for_current_user(inheritance));
    DWORD error = SetSecurityInfo(handle, SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                      PROTECTED_DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
                                  security.owner(), nullptr, security.access_list(), security.label_list());
    if (error != ERROR_SUCCESS) return make_error(os_error_message(static_cast<long>(error)));
    return {};
}

Result<void> check_owner_and_access_list(PSID owner, const ACL* dacl, PSID user, PSID default_owner) {
    // The system account and the administrators can take any file anyway; a folder that an
    // elevated run made before its owner was set explicitly belongs to the Administrators
    // group, and is as much the user's as one the user made.
    auto is_us = [&](PSID sid) {
        return EqualSid(sid, user) || EqualSid(sid, default_owner) ||
               IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
    };
    if (owner == nullptr || !is_us(owner)) return refuse(owned_by_another_user);
    // No access list at all grants everyone everything.
    if (dacl == nullptr) return refuse(open_to_other_users);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(const_cast<ACL*>(dacl), i, &entry)) return make_error(last_os_error_message());
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Inherit-only entries apply to what is created inside, which gets its own access
        // list; deny entries only take access away.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || is_denying_entry(header->AceType)) continue;
        // Object, callback and compound entries carry conditions or a layout of their own:
        // what cannot be read may let someone in.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return refuse(unreadable_access_entry);
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (allowed->Mask != 0 && !is_us(sid)) return refuse(open_to_other_users);
    }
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
    return check_owner_and_access_list(owner, dacl, user.data(), default_owner.data());
}

}  // namespace nimbrel::platform::windows

#endif  // _WIN32
