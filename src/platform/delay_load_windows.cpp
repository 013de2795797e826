// The delay-loaded system DLLs (cmake/delay-load.cmake: bcrypt, crypt32, iphlpapi, mswsock),
// loaded from the system folder alone. The MinGW runtime's helper would call LoadLibraryA,
// whose search order starts with the program's own folder and may reach the current folder;
// its notification hook lets the program load each DLL itself first. The hook is a variable
// the helper reads at each first call, so it holds before any code of ours runs, static
// initialisers and other threads included, without a call at start-up.
#ifdef _WIN32

// <delayimp.h> uses the types of <windows.h> without including it.
// clang-format off
#include "platform/windows_api.h"
#include <delayimp.h>
// clang-format on

namespace {

FARPROC WINAPI load_from_system_folder(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary || info == nullptr) return nullptr;
    // The DLL's own imports are taken from the system folder too.
    HMODULE module = LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        // Answering nothing would let the helper fall back to LoadLibraryA and its search
        // order: fail as the helper does for a DLL that cannot be found.
        info->dwLastError = GetLastError();
        ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(info);
        RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1, &argument);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(module);
}

}  // namespace

/// Read by the MinGW runtime's delay-load helper (named by its ABI).
constinit PfnDliHook __pfnDliNotifyHook2 = load_from_system_folder;

#endif  // _WIN32
