// The security of the program's private files and folders on Windows: the descriptor handed
// to CreateFileW and CreateDirectoryW as built in memory (checked on every system), what the
// file system keeps of it, and the folder check's decision on owners and access entries.
#ifdef _WIN32

#include "platform/windows_access.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/temp_dir.h"
#include "support/file_access.h"
#include "support/scratch.h"

namespace nimbrel::platform::windows {
namespace {

using namespace nimbrel::platform::testing;
using namespace nimbrel::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;

Bytes well_known(WELL_KNOWN_SID_TYPE kind) {
    Bytes sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    EXPECT_TRUE(CreateWellKnownSid(kind, nullptr, sid.data(), &size));
    sid.resize(size);
    return sid;
}

/// S-1-5-21-1-2-3-<rid>: a local account that is not the one running the test.
Bytes other_user(DWORD rid = 1001) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    Bytes sid(GetSidLengthRequired(5));
    InitializeSid(sid.data(), &nt, 5);
    const DWORD parts[] = {21, 1, 2, 3, rid};
    for (DWORD i = 0; i < 5; ++i) *GetSidSubAuthority(sid.data(), i) = parts[i];
    return sid;
}

Bytes medium_label() { return well_known(WinMediumLabelSid); }

/// One access entry as raw bytes: the header, the mask, for the object kinds an empty
/// object-type flags word, then the SID.
struct Entry {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    Bytes sid;
};

bool is_object_kind(BYTE type) {
    return type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
           type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

/// An access list holding `entries` in order, built byte by byte so that any kind of entry
/// can be put in, also one the system's helpers would not make.
Bytes access_list(const std::vector<Entry>& entries) {
    Bytes acl(1024);
    EXPECT_TRUE(
        InitializeAcl(reinterpret_cast<PACL>(acl.data()), static_cast<DWORD>(acl.size()), ACL_REVISION_DS));
    for (const auto& entry : entries) {
        Bytes ace(sizeof(ACE_HEADER) + sizeof(ACCESS_MASK));
        if (is_object_kind(entry.type)) ace.resize(ace.size() + sizeof(DWORD));
        ace.insert(ace.end(), entry.sid.begin(), entry.sid.end());
        ace.resize((ace.size() + 3) & ~std::size_t{3});
        ACE_HEADER header{entry.type, entry.flags, static_cast<WORD>(ace.size())};
        std::memcpy(ace.data(), &header, sizeof header);
        std::memcpy(ace.data() + sizeof header, &entry.mask, sizeof entry.mask);
        EXPECT_TRUE(AddAce(reinterpret_cast<PACL>(acl.data()), ACL_REVISION_DS, MAXDWORD, ace.data(),
                           static_cast<DWORD>(ace.size())))
            << "entry kind " << int(entry.type);
    }
    return acl;
}

struct DecisionCase {
    const char* name;
    enum class Owner { User, DefaultOwner, Administrators, System, OtherUser, None } owner;
    std::optional<std::vector<Entry>> entries;  ///< nullopt: no access list at all
    std::string_view refusal;                   ///< empty: the folder is accepted
};

void PrintTo(const DecisionCase& row, std::ostream* out) { *out << row.name; }

const Bytes user = current_user_sid();
// Under Wine the default owner is a group (Domain Users), in an elevated Windows process the
// Administrators group; a made-up SID here keeps the case independent of either.
const Bytes default_owner = other_user(513);
const Bytes everyone = well_known(WinWorldSid);
const Bytes system_account = well_known(WinLocalSystemSid);
const Bytes administrators = well_known(WinBuiltinAdministratorsSid);

constexpr BYTE inherit_only = INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
constexpr BYTE unknown_kind = 0x7f;

using Owner = DecisionCase::Owner;

const DecisionCase decision_cases[] = {
    {"UserAlone", Owner::User, {{{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, user}}}, {}},
    {"DefaultOwnerAsOwner",
     Owner::DefaultOwner,
     {{{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, default_owner}}},
     {}},
    {"MadeByAnElevatedRun",
     Owner::Administrators,
     {{{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, user},
       {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, administrators}}},
     {}},
    {"SystemAccount",
     Owner::System,
     {{{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, system_account},
       {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, user}}},
     {}},
    {"OwnedByAnotherUser",
     Owner::OtherUser,
     {{{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, user}}},
     owned_by_another_user},
    {"NoOwner", Owner::None, {{{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, user}}}, owned_by_another_user},
    {"NoAccessList", Owner::User, std::nullopt, open_to_other_users},
    {"EmptyAccessList", Owner::User, std::vector<Entry>{}, {}},
    {"EveryoneMayRead",
     Owner::User,
     {{{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, user},
       {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_READ, everyone}}},
     open_to_other_users},
    {"AnotherUserMayWrite",
     Owner::User,
     {{{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_WRITE, other_user()}}},
     open_to_other_users},
    {"EntryGrantingNothing", Owner::User, {{{ACCESS_ALLOWED_ACE_TYPE, 0, 0, everyone}}}, {}},
    {"InheritOnlyEntry",
     Owner::User,
     {{{ACCESS_ALLOWED_ACE_TYPE, inherit_only, FILE_ALL_ACCESS, everyone}}},
     {}},
    {"DenyEntries",
     Owner::User,
     {{{ACCESS_DENIED_ACE_TYPE, 0, FILE_ALL_ACCESS, everyone},
       {ACCESS_DENIED_OBJECT_ACE_TYPE, 0, FILE_ALL_ACCESS, everyone},
       {ACCESS_DENIED_CALLBACK_ACE_TYPE, 0, FILE_ALL_ACCESS, everyone},
       {ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE, 0, FILE_ALL_ACCESS, everyone},
       {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, user}}},
     {}},
    // A deny entry ahead does not stop the check from looking at what comes after it.
    {"DenyThenAllowEveryone",
     Owner::User,
     {{{ACCESS_DENIED_ACE_TYPE, 0, FILE_GENERIC_WRITE, everyone},
       {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, everyone}}},
     open_to_other_users},
    // Entries whose conditions or layout the check does not read refuse the folder, even
    // when the SID in them happens to be the user's own.
    {"AllowedObjectEntry",
     Owner::User,
     {{{ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, FILE_ALL_ACCESS, user}}},
     unreadable_access_entry},
    {"AllowedCallbackEntry",
     Owner::User,
     {{{ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, FILE_ALL_ACCESS, user}}},
     unreadable_access_entry},
    {"AllowedCallbackObjectEntry",
     Owner::User,
     {{{ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE, 0, FILE_ALL_ACCESS, user}}},
     unreadable_access_entry},
    {"CompoundEntry",
     Owner::User,
     {{{ACCESS_ALLOWED_COMPOUND_ACE_TYPE, 0, FILE_ALL_ACCESS, user}}},
     unreadable_access_entry},
    {"UnknownEntry",
     Owner::User,
     {{{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, user}, {unknown_kind, 0, FILE_ALL_ACCESS, everyone}}},
     unreadable_access_entry},
    {"UnknownInheritOnlyEntry", Owner::User, {{{unknown_kind, inherit_only, FILE_ALL_ACCESS, everyone}}}, {}},
};

class AccessDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(AccessDecision, OnADescriptorBuiltInMemory) {
    const auto& row = GetParam();
    Bytes owner;
    switch (row.owner) {
        case Owner::User:
            owner = user;
            break;
        case Owner::DefaultOwner:
            owner = default_owner;
            break;
        case Owner::Administrators:
            owner = administrators;
            break;
        case Owner::System:
            owner = system_account;
            break;
        case Owner::OtherUser:
            owner = other_user();
            break;
        case Owner::None:
            break;
    }
    std::optional<Bytes> acl;
    if (row.entries) acl = access_list(*row.entries);
    auto decided = check_owner_and_access_list(
        owner.empty() ? nullptr : owner.data(), acl ? reinterpret_cast<const ACL*>(acl->data()) : nullptr,
        const_cast<BYTE*>(user.data()), const_cast<BYTE*>(default_owner.data()));
    if (row.refusal.empty()) {
        EXPECT_TRUE(decided) << decided.error();
    } else {
        ASSERT_FALSE(decided);
        EXPECT_EQ(decided.error(), row.refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AccessDecision, ::testing::ValuesIn(decision_cases),
                         [](const auto& info) { return std::string(info.param.name); });

/// The owner, access list and label of a descriptor, as read back from it.
struct Parts {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PACL sacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
};

Parts parts_of(PSECURITY_DESCRIPTOR descriptor) {
    Parts parts;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    EXPECT_TRUE(GetSecurityDescriptorOwner(descriptor, &parts.owner, &defaulted));
    EXPECT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &parts.dacl, &defaulted));
    EXPECT_TRUE(GetSecurityDescriptorSacl(descriptor, &present, &parts.sacl, &defaulted));
    DWORD revision = 0;
    EXPECT_TRUE(GetSecurityDescriptorControl(descriptor, &parts.control, &revision));
    return parts;
}

/// The one entry of `acl` as a header and the SID after its mask.
std::pair<const ACE_HEADER*, PSID> only_entry(PACL acl) {
    if (acl == nullptr || acl->AceCount != 1) return {nullptr, nullptr};
    void* entry = nullptr;
    GetAce(acl, 0, &entry);
    return {static_cast<ACE_HEADER*>(entry), &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart};
}

void expect_owner_only(PSECURITY_DESCRIPTOR descriptor, BYTE inherit) {
    auto parts = parts_of(descriptor);
    ASSERT_NE(parts.owner, nullptr) << "an owner left out is the token's default owner";
    EXPECT_TRUE(EqualSid(parts.owner, const_cast<BYTE*>(user.data())));
    EXPECT_NE(parts.control & SE_DACL_PROTECTED, 0) << "nothing inherited from the parent";

    auto [allowed, allowed_sid] = only_entry(parts.dacl);
    ASSERT_NE(allowed, nullptr) << "one entry, for the user alone";
    EXPECT_EQ(allowed->AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->AceFlags, inherit);
    EXPECT_EQ(reinterpret_cast<const ACCESS_ALLOWED_ACE*>(allowed)->Mask, FILE_ALL_ACCESS);
    EXPECT_TRUE(EqualSid(allowed_sid, const_cast<BYTE*>(user.data())));

    auto [label, label_sid] = only_entry(parts.sacl);
    ASSERT_NE(label, nullptr) << "one mandatory label";
    EXPECT_EQ(label->AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
    EXPECT_EQ(label->AceFlags, inherit);
    EXPECT_EQ(
        reinterpret_cast<const SYSTEM_MANDATORY_LABEL_ACE*>(label)->Mask,
        static_cast<ACCESS_MASK>(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP | SYSTEM_MANDATORY_LABEL_NO_READ_UP));
    // Medium: the test runs at medium integrity or above (Wine's token says high).
    EXPECT_TRUE(EqualSid(label_sid, medium_label().data()));
}

TEST(OwnerOnlySecurity, FilesAreOwnedReadableAndLabelledForTheUserAlone) {
    auto security = OwnerOnlySecurity::for_current_user(Inheritance::None);
    ASSERT_TRUE(security) << security.error();
    expect_owner_only(security->attributes()->lpSecurityDescriptor, 0);
}

TEST(OwnerOnlySecurity, FoldersPassAllOfItOnToWhatIsCreatedInside) {
    auto security = OwnerOnlySecurity::for_current_user(Inheritance::FilesAndFolders);
    ASSERT_TRUE(security) << security.error();
    expect_owner_only(security->attributes()->lpSecurityDescriptor,
                      OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    auto moved = std::move(*security);
    expect_owner_only(moved.attributes()->lpSecurityDescriptor, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
}

/// What the file system gives back for `path`: owner, access list and label.
struct Stored {
    std::unique_ptr<void, decltype(&LocalFree)> descriptor{nullptr, &LocalFree};
    Parts parts;
};

std::optional<Stored> stored_security(const fs::path& path) {
    Stored stored;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetNamedSecurityInfoW(
        path.c_str(), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
        &stored.parts.owner, nullptr, &stored.parts.dacl, &stored.parts.sacl, &descriptor);
    if (error != ERROR_SUCCESS) {
        ADD_FAILURE() << "GetNamedSecurityInfoW " << path << ": "
                      << os_error_message(static_cast<long>(error));
        return std::nullopt;
    }
    stored.descriptor.reset(descriptor);
    return stored;
}

/// The descriptor in its text form, for failure messages.
std::string text_of(const Stored& stored) {
    LPSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(
            stored.descriptor.get(), SDDL_REVISION_1,
            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION, &text,
            nullptr)) {
        return "(no text form)";
    }
    std::string copy(text);
    LocalFree(text);
    return copy;
}

using StoredSecurity = ScratchTest;

// On Windows the object keeps the descriptor as built. Wine keeps none of it apart from
// Unix mode bits: it reports the Unix owner as the user, an access list made from the mode
// (the user and the system account, plus read for Everyone when others may read) and no
// label at all. The mode of a file it gives access for others from the folder the file is
// in, whatever the list said: the program's files are private there because its folders
// are. What Wine shows is asserted as such, so that a change in it is noticed.
void expect_stored_owner_only(const fs::path& path) {
    auto stored = stored_security(path);
    ASSERT_TRUE(stored);
    ASSERT_NE(stored->parts.owner, nullptr);
    EXPECT_TRUE(EqualSid(stored->parts.owner, const_cast<BYTE*>(user.data())));
    EXPECT_TRUE(private_to_current_user(path)) << text_of(*stored);
    if (running_under_wine()) {
        EXPECT_EQ(stored->parts.sacl, nullptr) << "Wine keeps no mandatory label";
        return;
    }
    auto [label, label_sid] = only_entry(stored->parts.sacl);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
    EXPECT_EQ(
        reinterpret_cast<const SYSTEM_MANDATORY_LABEL_ACE*>(label)->Mask,
        static_cast<ACCESS_MASK>(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP | SYSTEM_MANDATORY_LABEL_NO_READ_UP));
    EXPECT_TRUE(EqualSid(label_sid, medium_label().data()));
}

TEST_F(StoredSecurity, APrivateFolderAndItsMissingParents) {
    const fs::path dir = scratch() / "a" / "nimbrel-capture-ca";
    ASSERT_TRUE(ensure_private_dir(dir));
    expect_stored_owner_only(dir);
    expect_stored_owner_only(dir.parent_path());
}

TEST_F(StoredSecurity, APrivateFileAsWrittenAndAsRewritten) {
    const fs::path dir = scratch() / "nimbrel-capture-ca";
    ASSERT_TRUE(ensure_private_dir(dir));
    const fs::path key = dir / "ca_key.pem";
    ASSERT_TRUE(write_file(key, "secret", FileAccess::OwnerOnly));
    expect_stored_owner_only(key);

    // A file made without any of it (by hand, or by an older program) gets all of it before
    // the new content goes in.
    const fs::path marker = dir / ".nimbrel-proxy-recovery";
    ASSERT_TRUE(write_file(marker, "{}"));
    ASSERT_TRUE(open_to_everyone(marker));
    ASSERT_TRUE(write_file(marker, "{\n}", FileAccess::OwnerOnly));
    expect_stored_owner_only(marker);
    EXPECT_EQ(read_bytes(marker), "{\n}");
}

}  // namespace
}  // namespace nimbrel::platform::windows

#endif  // _WIN32
