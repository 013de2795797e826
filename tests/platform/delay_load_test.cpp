// The system DLLs that are not known DLLs are delay-loaded, and the program's own hook loads
// them from the system folder: the runtime's default one would take them by the search order,
// which begins with the program's folder. (Wine has no planted DLLs to show the difference;
// the import tables are checked by tests/platform/known_dlls_only.py.)
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>
#include <string>

// <bcrypt.h> and <delayimp.h> use the types of <windows.h> without including it.
// clang-format off
#include "platform/windows_api.h"
#include <bcrypt.h>
#include <delayimp.h>
// clang-format on

namespace {

std::filesystem::path module_folder(const wchar_t* name) {
    HMODULE module = GetModuleHandleW(name);
    if (module == nullptr) return {};
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

std::wstring lower(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

TEST(DelayLoad, TheProgramsHookIsTheOneLinked) {
    // The MinGW runtime's own definition is empty: a link that took it would leave the
    // search order to LoadLibraryA.
    EXPECT_NE(__pfnDliNotifyHook2, nullptr);
}

TEST(DelayLoad, ADelayLoadedDllComesFromTheSystemFolder) {
    unsigned char bytes[16];
    ASSERT_EQ(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG), 0);
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(lower(module_folder(L"bcrypt.dll").wstring()), lower(std::wstring(system, length)));
}

}  // namespace

#endif  // _WIN32
