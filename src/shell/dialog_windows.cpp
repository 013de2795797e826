// The save-file dialog on Windows: the system's IFileSaveDialog, shown on a thread of its own
// so that the main thread's loop, and with it every command and event, runs on while the user
// chooses. The dialog is modal to the window that asked for it.

#include <shobjidl.h>

#include <filesystem>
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

}  // namespace

void show_save_dialog(Window& window, SaveDialogOptions options, Responder responder) {
    HWND owner = window.native() ? window.native()->window : nullptr;
    std::thread([owner, options = std::move(options), responder = std::move(responder)] {
        const bool com =
            SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
        responder.resolve(choose(owner, options));
        if (com) CoUninitialize();
    }).detach();
}

}  // namespace nimbrel::shell
