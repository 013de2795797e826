// The save-file dialog on Windows: the system's IFileSaveDialog, shown on a thread of its own
// so that the main thread's loop, and with it every command and event, runs on while the user
// chooses. The dialog is modal to the window that asked for it; one is open at a time, and its
// thread is ended and joined before that window goes, so that it never outlives the program.

#include <shobjidl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "platform/utf16.h"
#include "shell/dialog.h"
#include "shell/webview_com.h"
#include "shell/window.h"
#include "shell/window_windows.h"

namespace nimbrel::shell {

namespace {

struct WideFilter {
    std::wstring name;
    std::wstring patterns;  ///< "*.json;*.JSON"
};

std::vector<WideFilter> wide_filters(const std::vector<SaveDialogFilter>& filters) {
    std::vector<WideFilter> wide;
    for (const auto& filter : filters) {
        WideFilter entry{platform::wide_text(filter.name), {}};
        for (const auto& extension : filter.extensions) {
            if (!entry.patterns.empty()) entry.patterns += L';';
            entry.patterns += extension == "*" ? L"*" : L"*." + platform::wide_text(extension);
        }
        wide.push_back(std::move(entry));
    }
    return wide;
}

// Runs the dialog and answers; on the dialog's own thread.
Json choose(HWND owner, const SaveDialogOptions& options) {
    ComPtr<IFileSaveDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                                reinterpret_cast<void**>(dialog.put()))))
        return nullptr;
    dialog->SetTitle(platform::wide_text(options.title).c_str());
    FILEOPENDIALOGOPTIONS flags = 0;
    dialog->GetOptions(&flags);
    dialog->SetOptions(flags | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM);

    const auto filters = wide_filters(options.filters);
    std::vector<COMDLG_FILTERSPEC> specs;
    for (const auto& filter : filters) specs.push_back({filter.name.c_str(), filter.patterns.c_str()});
    if (!specs.empty()) dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
    // The chosen type's extension is added to a name typed without one.
    if (!options.filters.empty() && options.filters.front().extensions.front() != "*")
        dialog->SetDefaultExtension(platform::wide_text(options.filters.front().extensions.front()).c_str());

    if (options.default_path) {
        const std::filesystem::path path(platform::wide_text(*options.default_path));
        if (path.has_parent_path() && path.is_absolute()) {
            ComPtr<IShellItem> folder;
            if (SUCCEEDED(SHCreateItemFromParsingName(path.parent_path().c_str(), nullptr, IID_IShellItem,
                                                      reinterpret_cast<void**>(folder.put()))))
                dialog->SetFolder(folder.get());
        }
        if (path.has_filename()) dialog->SetFileName(path.filename().c_str());
    }

    if (FAILED(dialog->Show(owner))) return nullptr;  // cancelled, or the dialog failed
    ComPtr<IShellItem> result;
    if (FAILED(dialog->GetResult(result.put())) || !result) return nullptr;
    LPWSTR chosen = nullptr;
    if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &chosen))) return nullptr;
    return take_co_text(chosen);
}

// The dialog that is open, and its thread. Main thread only, but for `thread_id` and `ended`,
// which the dialog's thread sets.
struct OpenDialog {
    HWND owner = nullptr;
    std::thread thread;
    std::atomic<DWORD> thread_id{0};
    std::atomic<bool> cancelled{false};
    HANDLE ended = nullptr;  ///< set once the dialog is over, just before the page is answered

    ~OpenDialog() {
        if (ended) CloseHandle(ended);
    }
};

// A plain pointer: nothing at the process's end may join (or terminate on) a thread that is
// still in the system's dialog.
OpenDialog* open_dialog = nullptr;

void forget_open_dialog() {
    delete open_dialog;
    open_dialog = nullptr;
}

bool has_ended(const OpenDialog& dialog) { return WaitForSingleObject(dialog.ended, 0) == WAIT_OBJECT_0; }

BOOL CALLBACK close_dialog_window(HWND window, LPARAM) {
    // The file dialog takes WM_CLOSE as Cancel.
    if (IsWindowVisible(window)) PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

// How long the window's end waits for a dialog asked to close: it closes at once, and the
// program is ending, so a dialog that holds on (an overwrite question that has no Cancel) is
// left to the process's end.
constexpr auto dialog_close_limit = std::chrono::seconds(10);
// How often the windows of the dialog's thread are asked again: a dialog that was about to
// appear when the first request went out would otherwise stay open.
constexpr DWORD dialog_close_repeat_ms = 100;

// Cancels the open dialog and waits for its thread. While it waits, the main thread takes only
// the messages the dialog's thread sends it (re-enabling its owner is one): those would
// otherwise wait for this thread forever, and posted ones must not run in the middle of the
// window's end.
void end_open_dialog() {
    if (!open_dialog) return;
    OpenDialog& dialog = *open_dialog;
    dialog.cancelled = true;
    const auto deadline = std::chrono::steady_clock::now() + dialog_close_limit;
    while (!has_ended(dialog) && std::chrono::steady_clock::now() < deadline) {
        if (const DWORD id = dialog.thread_id.load()) EnumThreadWindows(id, close_dialog_window, 0);
        if (MsgWaitForMultipleObjectsEx(1, &dialog.ended, dialog_close_repeat_ms, QS_SENDMESSAGE, 0) ==
            WAIT_OBJECT_0 + 1) {
            MSG message;
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
    }
    if (has_ended(dialog)) {
        dialog.thread.join();
        forget_open_dialog();
    } else {
        // Still answering the system: it ends with the process. Its record stays behind for it.
        dialog.thread.detach();
        open_dialog = nullptr;
    }
}

}  // namespace

void show_save_dialog(Window& window, SaveDialogOptions options, Responder responder) {
    HWND owner = window.native() ? window.native()->window : nullptr;
    if (open_dialog && has_ended(*open_dialog)) {
        open_dialog->thread.join();
        forget_open_dialog();
    }
    // A second dialog over the first would answer in any order, and both would hold the window.
    if (open_dialog) {
        responder.reject(save_dialog_busy_text);
        return;
    }
    auto dialog = std::make_unique<OpenDialog>();
    dialog->owner = owner;
    dialog->ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!dialog->ended) {
        responder.reject(save_dialog_failed_text);
        return;
    }
    OpenDialog* shown = dialog.get();
    dialog->thread =
        std::thread([shown, owner, options = std::move(options), responder = std::move(responder)] {
            shown->thread_id = GetCurrentThreadId();
            const bool com =
                SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
            Json answer = shown->cancelled ? Json(nullptr) : choose(owner, options);
            if (com) CoUninitialize();
            // Ended before the page hears of it: a page that asks again as soon as it has its
            // answer gets a new dialog, never "already open". The record is not touched after
            // this; the answer is only posted to the main thread.
            SetEvent(shown->ended);
            responder.resolve(answer);
        });
    open_dialog = dialog.release();
}

void end_save_dialog(HWND owner) {
    if (open_dialog && open_dialog->owner == owner) end_open_dialog();
}

}  // namespace nimbrel::shell
