#pragma once
// Access control for the files and folders the program keeps for itself on Windows: created
// so that only the current user can open them, and checked before their content is trusted.
// Internal to the platform layer.
#ifdef _WIN32

#include <filesystem>
#include <vector>

#include "model/result.h"
#include "platform/windows_api.h"

namespace nimbrel::platform::windows {

/// Whether the access granted to a folder passes on to what is created inside it.
enum class Inheritance { None, FilesAndFolders };

/// A security descriptor whose protected access list grants the current user alone full
/// access; nothing is inherited from the parent folder.
class OwnerOnlySecurity {
public:
    /// Built for the current process's user. Errors: the system's message and code.
    static Result<OwnerOnlySecurity> for_current_user(Inheritance inheritance);

    /// For CreateFileW / CreateDirectoryW.
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
    /// The access list alone, for SetSecurityInfo on an object that already exists.
    PACL access_list() { return reinterpret_cast<PACL>(acl_.data()); }

    OwnerOnlySecurity(OwnerOnlySecurity&& other) noexcept;
    OwnerOnlySecurity& operator=(OwnerOnlySecurity&&) = delete;

private:
    OwnerOnlySecurity() = default;
    void link();

    std::vector<BYTE> user_sid_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

/// Gives an open file or folder the owner-only access list, replacing what it had (the
/// counterpart of fchmod 0600 on a file that existed with a wider mode).
Result<void> restrict_to_current_user(HANDLE handle, Inheritance inheritance);

/// Checks that the open folder `handle` belongs to the current user and that its access list
/// lets nobody else in (the system account and the administrators aside, who can take any
/// file anyway). Gives a reason such as "it is owned by another user" when it does not.
Result<void> check_private_to_current_user(HANDLE handle);

}  // namespace nimbrel::platform::windows

#endif  // _WIN32
