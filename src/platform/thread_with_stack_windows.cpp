#ifdef _WIN32

#include <process.h>

#include "platform/os_error.h"
#include "platform/thread_with_stack.h"
#include "platform/utf16.h"
#include "platform/windows_api.h"

namespace nimbrel::platform {

namespace {

struct Job {
    const char* name;
    const std::function<void()>* body;
};

unsigned __stdcall thread_body(void* data) {
    auto* job = static_cast<Job*>(data);
    // Named where the system can (Windows 10 1607 and later); a debugger shows it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        if (auto set = reinterpret_cast<SetDescription>(
                reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))) {
            const std::wstring name = wide_text(job->name);
            set(GetCurrentThread(), name.c_str());
        }
    }
    (*job->body)();
    return 0;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                      const std::function<void()>& body) {
    Job job{name, &body};
    // The C runtime's own thread start, so that the body may use it freely; the size is
    // reserved (not committed) as the stack's size.
    const auto handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_body, &job,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) return make_error(os_error_message(static_cast<long>(GetLastError())));
    WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return {};
}

}  // namespace nimbrel::platform

#endif
