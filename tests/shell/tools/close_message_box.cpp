// Waits for a message box with a given title, prints its text on standard output (UTF-8) and
// presses its OK button, as a person would. Used by the tests of the Windows program, which
// shows its start-up faults in such a box. Exits 0 once the box was closed, 1 when none came
// within the time given, 2 on wrong arguments.
//   close_message_box TITLE SECONDS

#include "platform/windows_api.h"
//
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/utf16.h"

namespace {

struct Search {
    const wchar_t* title;
    HWND found = nullptr;
};

BOOL CALLBACK consider(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    // A message box is a dialog of the system's dialog class.
    if (std::wcscmp(name, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    if (std::wcscmp(title, search->title) != 0) return TRUE;
    search->found = window;
    return FALSE;
}

// The box's message: its static control with the id the system gives it.
std::wstring message_of(HWND box) {
    constexpr int message_control = 0xFFFF;
    std::wstring text(4096, L'\0');
    text.resize(static_cast<std::size_t>(GetDlgItemTextW(box, message_control, text.data(), 4096)));
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    Search search{argv[1]};
    const ULONGLONG deadline =
        GetTickCount64() + static_cast<ULONGLONG>(std::wcstoul(argv[2], nullptr, 10)) * 1000;
    while (GetTickCount64() < deadline) {
        search.found = nullptr;
        EnumWindows(consider, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            const std::string text = nimbrel::platform::utf8_text(message_of(search.found));
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
            PostMessageW(search.found, WM_COMMAND, IDOK, 0);
            return 0;
        }
        Sleep(200);
    }
    return 1;
}
