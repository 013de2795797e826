// Child processes on Windows, through CreateProcessW.
#ifdef _WIN32

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/child_process_os.h"
#include "platform/command_line.h"
#include "platform/os_error.h"
#include "platform/utf16.h"
#include "platform/windows_api.h"

namespace nimbrel::platform::detail {

namespace {

/// Inheritable copies of this process's standard handles, for the child alone: the
/// originals may not be inheritable, and marking them so would hand them to every other
/// child as well.
class StandardHandles {
public:
    StandardHandles() {
        const DWORD kinds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (int i = 0; i < 3; ++i) {
            HANDLE original = GetStdHandle(kinds[i]);
            if (original == nullptr || original == INVALID_HANDLE_VALUE) continue;
            HANDLE copy = nullptr;
            if (DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, TRUE,
                                DUPLICATE_SAME_ACCESS)) {
                copies_[i] = copy;
            }
        }
    }
    ~StandardHandles() {
        for (HANDLE copy : copies_) {
            if (copy != nullptr) CloseHandle(copy);
        }
    }
    StandardHandles(const StandardHandles&) = delete;
    StandardHandles& operator=(const StandardHandles&) = delete;

    HANDLE input() const { return copies_[0]; }
    HANDLE output() const { return copies_[1]; }
    HANDLE error() const { return copies_[2]; }
    /// The copies that exist, each once.
    std::vector<HANDLE> list() const {
        std::vector<HANDLE> handles;
        for (HANDLE copy : copies_) {
            if (copy != nullptr) handles.push_back(copy);
        }
        return handles;
    }

private:
    HANDLE copies_[3] = {nullptr, nullptr, nullptr};
};

/// A process attribute list naming the only handles the child may inherit.
class InheritedHandleList {
public:
    explicit InheritedHandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
    ~InheritedHandleList() {
        if (initialized_) DeleteProcThreadAttributeList(list());
    }
    InheritedHandleList(const InheritedHandleList&) = delete;
    InheritedHandleList& operator=(const InheritedHandleList&) = delete;

    /// Builds the list; false (with the thread's last error set) when the system refuses.
    bool build() {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return false;
        initialized_ = true;
        return UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
    }
    LPPROC_THREAD_ATTRIBUTE_LIST list() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    bool initialized_ = false;
};

}  // namespace

Result<ChildId> start_child(const std::string& program, const std::vector<std::string>& arguments) {
    // The program is named by its full path, as the application name: given a bare name,
    // CreateProcessW would search the program's own folder and the current folder before the
    // system folder, and a relative path would be taken from the current folder.
    const std::wstring application = wide_text(program);
    if (!std::filesystem::path(application).is_absolute())
        return make_error(os_error_message(ERROR_BAD_PATHNAME));
    // CreateProcessW may write into the command line, so it gets a buffer of its own.
    std::wstring line = wide_text(windows_command_line(program, arguments));
    std::vector<wchar_t> command(line.begin(), line.end());
    command.push_back(L'\0');

    StandardHandles standard;
    std::vector<HANDLE> inherited = standard.list();
    InheritedHandleList handle_list(inherited);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    // A console tool started from a windowed program would open a console window of its own.
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    BOOL inherit = FALSE;
    if (!inherited.empty()) {
        if (!handle_list.build()) return make_error(last_os_error_message());
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = standard.input();
        startup.StartupInfo.hStdOutput = standard.output();
        startup.StartupInfo.hStdError = standard.error();
        startup.lpAttributeList = handle_list.list();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
        inherit = TRUE;
    }

    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, inherit, flags, nullptr,
                        nullptr, &startup.StartupInfo, &process)) {
        return make_error(last_os_error_message());
    }
    CloseHandle(process.hThread);
    return reinterpret_cast<ChildId>(process.hProcess);
}

Result<int> wait_for_child(ChildId child) {
    HANDLE process = reinterpret_cast<HANDLE>(child);
    std::unique_ptr<void, decltype(&CloseHandle)> release(process, &CloseHandle);
    if (WaitForSingleObject(process, INFINITE) == WAIT_FAILED) return make_error(last_os_error_message());
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return make_error(last_os_error_message());
    return static_cast<int>(code);
}

}  // namespace nimbrel::platform::detail

#endif  // _WIN32
