#pragma once
// The Win32 side of the application: the hidden window that wakes the main thread, the window
// class of the program's windows, and the WebView2 environment they share.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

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

/// The moment a wait for the web view runtime gives up.
using Deadline = std::chrono::steady_clock::time_point;

/// pump_messages_until() up to `deadline`.
bool pump_messages_until(const std::function<bool()>& done, Deadline deadline);

/// How one of the runtime's creation calls ended.
template <typename Object>
struct Creation {
    HRESULT started = E_FAIL;  ///< what the call itself returned
    bool answered = false;     ///< whether its completion handler ran within the wait
    HRESULT outcome = E_FAIL;  ///< what the handler was given
    ComPtr<Object> object;     ///< the object the handler was given
};

/// Calls `start` with a new completion handler of type `Handler` (which hands over an
/// `Object`) and, when the call succeeded, dispatches messages until the handler has run, the
/// `deadline` has passed or a quit message came (the run is ending). The handler keeps its own record, so an
/// answer that comes after the wait ended (a timeout, a quit message) changes nothing of the caller's.
template <typename Handler, typename Object, typename Start>
Creation<Object> create_and_wait(Start start, Deadline deadline) {
    auto creation = std::make_shared<Creation<Object>>();
    auto handler = Handler::make([creation](HRESULT result, Object* made) {
        creation->answered = true;
        creation->outcome = result;
        creation->object = ComPtr<Object>::share(made);
        return S_OK;
    });
    creation->started = start(handler.get());
    if (SUCCEEDED(creation->started)) pump_messages_until([&] { return creation->answered; }, deadline);
    // Taken out of the record: a late answer's object goes when the runtime lets go of the
    // handler, this one stays the caller's alone.
    return std::move(*creation);
}

/// The environment every web view is made in: created on first use (which pumps messages
/// until the runtime answers or `deadline` passes). Error: what keeps the web view from being
/// made.
Result<ComPtr<ICoreWebView2Environment>> webview_environment(App& app, Deadline deadline);

/// Posts a message as PostMessageW does; the wake-up of the main thread goes through it.
using MessagePoster = BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM);

/// Replaces PostMessageW in the wake-up of the main thread (null: PostMessageW again), so that
/// a test can make a wake-up fail.
void use_wake_poster(MessagePoster poster);

}  // namespace nimbrel::shell
