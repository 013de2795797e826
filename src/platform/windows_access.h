#pragma once
// Access control for the files and folders the program keeps for itself on Windows: created
// so that only the current user can open them, and checked before their content is trusted.
// Internal to the platform layer.
#ifdef _WIN32

#include <filesystem>
#include <string_view>
#include <vector>

#include "model/result.h"
#include "platform/windows_api.h"

namespace nimbrel::platform::windows {

/// Whether the access granted to a folder passes on to what is created inside it.
enum class Inheritance { None, FilesAndFolders };

/// Reasons check_private_to_current_user gives for refusing a folder.
inline constexpr std::string_view owned_by_another_user = "it is owned by another user";
inline constexpr std::string_view open_to_other_users = "it is readable or writable by other users";
inline constexpr std::string_view unreadable_access_entry =
    "its access list has an entry that cannot be checked";

/// A security descriptor for the program's private files and folders: owned by the user the
/// process runs as (also when it runs elevated, whose default owner would be the
/// Administrators group and lock a later ordinary run out); a protected access list that
/// grants that user alone full access, nothing inherited from the parent folder; and a
/// mandatory label, medium integrity (or the process's own level when that is lower), that
/// keeps the user's lower-integrity processes from reading or writing it.
class OwnerOnlySecurity {
public:
    /// Built for the current process's user. Errors: the system's message and code.
    static Result<OwnerOnlySecurity> for_current_user(Inheritance inheritance);

    /// For CreateFileW / CreateDirectoryW.
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
    /// The owner alone, for SetSecurityInfo on an object that already exists.
    PSID owner() { return user_sid_.data(); }
    /// The access list alone, likewise.
    PACL access_list() { return reinterpret_cast<PACL>(acl_.data()); }
    /// The system access list that holds the mandatory label alone, likewise.
    PACL label_list() { return reinterpret_cast<PACL>(label_acl_.data()); }

    OwnerOnlySecurity(OwnerOnlySecurity&& other) noexcept;
    OwnerOnlySecurity& operator=(OwnerOnlySecurity&&) = delete;

private:
    OwnerOnlySecurity() = default;
    void link();

    std::vector<BYTE> user_sid_;
    std::vector<BYTE> acl_;
    std::vector<BYTE> label_acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

/// Gives an open file or folder the owner, access list and label of OwnerOnlySecurity,
/// replacing what it had (the counterpart of fchmod 0600 on a file that existed with a wider
/// mode). The handle needs WRITE_DAC and WRITE_OWNER.
Result<void> restrict_to_current_user(HANDLE handle, Inheritance inheritance);

/// Checks that the open folder `handle` belongs to the current user and that its access list
/// lets nobody else in (the system account and the administrators aside, who can take any
/// file anyway). Gives a reason such as owned_by_another_user when it does not.
Result<void> check_private_to_current_user(HANDLE handle);

/// The decision of check_private_to_current_user on a folder's `owner` and access list
/// `dacl` (null: no list, which lets everyone in), for a process whose user is `user` and
/// whose default owner for new objects is `default_owner`. An allowing entry of a kind it
/// cannot read (object, callback, compound or unknown entries) refuses the folder, since it
/// may let someone in; denying entries are passed over, since they only take access away.
Result<void> check_owner_and_access_list(PSID owner, const ACL* dacl, PSID user, PSID default_owner);

}  // namespace nimbrel::platform::windows

#endif  // _WIN32
