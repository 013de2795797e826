#pragma once
// The Win32 side of a window: the top-level window and its WebView2 controller and web view.

#include <optional>
#include <utility>

#include "model/result.h"
#include "shell/webview_com.h"

namespace nimbrel::shell {

struct NativeWindow {
    HWND window = nullptr;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
    /// The smallest inner size, in logical pixels.
    std::optional<std::pair<int, int>> min_size;
    /// True until the web view is in place: the window is not closed from outside meanwhile,
    /// and a window whose web view could not be made goes away without a word to the App.
    bool creating = true;
};

/// Cancels the save dialog open over `owner`, if any, and waits until its thread has ended
/// (dialog_windows.cpp). Called before the window goes.
void end_save_dialog(HWND owner);

/// Registers the class of the program's top-level windows, with its icons.
Result<void> register_main_window_class(HINSTANCE instance, HICON large_icon, HICON small_icon);

}  // namespace nimbrel::shell
