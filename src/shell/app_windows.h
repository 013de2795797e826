#pragma once
// The Win32 side of the application: the hidden window that wakes the main thread, the window
// class of the program's windows, and the WebView2 environment they share.

#include <functional>
#include <string>

#include "model/result.h"
#include "shell/webview_com.h"

namespace nimbrel::shell {

class App;

struct NativeApp {
    App* app = nullptr;
    bool com_initialized = false;
    /// A message-only window: MainQueue wake-ups arrive at it as posted messages.
    HWND message_window = nullptr;
    /// The icons of the program's windows: the application's mark at 16 pixels (the title bar)
    /// and the program's own icon resource (Alt+Tab and the taskbar).
    HICON small_icon = nullptr;
    HICON large_icon = nullptr;
    /// The web engine's environment, made for the first window and shared by the others.
    ComPtr<ICoreWebView2Environment> environment;
    HMODULE loader = nullptr;
};

/// The class name of the program's top-level windows.
inline constexpr const wchar_t* main_window_class = L"NimbrelCaptureWindow";

/// Dispatches the thread's messages until `done` holds or `timeout_ms` has passed. A quit
/// message that arrives meanwhile is posted again for the main loop and ends the wait. True
/// when `done` holds.
bool pump_messages_until(const std::function<bool()>& done, unsigned long timeout_ms);

/// The environment every web view is made in: created on first use (which pumps messages
/// until the runtime answers). Error: what keeps the web view from being made.
Result<ComPtr<ICoreWebView2Environment>> webview_environment(App& app);

}  // namespace nimbrel::shell
