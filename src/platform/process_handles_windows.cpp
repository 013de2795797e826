// Open handles and threads on Windows. GetProcessHandleCount is the system's own count. Wine (8.0)
// answers it with success and 0, which no running Windows process has (it holds its current
// folder at least); then each handle value is asked about in turn. Wine gives out the lowest
// free value, so the handles in use lie below the first long run of free values. (Wine's list
// of every open handle in the system, NtQuerySystemInformation's, has them too, but asking
// for it while other programs started left some of those programs waiting forever.)
#ifdef _WIN32

#include "platform/process_handles.h"
#include "platform/windows_api.h"
// After windows.h.
#include <tlhelp32.h>

namespace nimbrel::platform {

namespace {

// Far more than the holes that closing handles leaves among those still open, and quick to
// ask about (one call to the Wine server each).
constexpr ULONG_PTR free_values_after_the_last = 1024;

std::size_t count_handle_values_in_use() {
    std::size_t count = 0;
    ULONG_PTR free_in_a_row = 0;
    // Handle values are multiples of 4, from 4 on.
    for (ULONG_PTR value = 4; free_in_a_row < free_values_after_the_last; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
            free_in_a_row = 0;
        } else {
            ++free_in_a_row;
        }
    }
    return count;
}

}  // namespace

std::optional<std::size_t> open_handle_count() {
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count)) return std::nullopt;
    if (count > 0) return count;
    return count_handle_values_in_use();
}

std::optional<std::size_t> thread_count() {
    // The snapshot lists the threads of every process: ours are those with our process id.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
    const DWORD own = GetCurrentProcessId();
    std::size_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == own) ++count;
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return count;
}

}  // namespace nimbrel::platform

#endif  // _WIN32
