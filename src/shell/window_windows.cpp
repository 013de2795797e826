// Windows on Win32 with a WebView2 web view. Sizes are given in logical pixels and turned
// into physical ones at the window's DPI (the program is per-monitor DPI aware).

#include "shell/window_windows.h"

#include <shlwapi.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "model/result.h"
#include "platform/apps_theme.h"
#include "platform/diagnostics.h"
#include "platform/os_error.h"
#include "platform/utf16.h"
#include "shell/app.h"
#include "shell/app_windows.h"
#include "shell/ipc.h"
#include "shell/webview2_callback.h"
#include "shell/window.h"
#include "shell/window_placement.h"

namespace nimbrel::shell {

namespace {

constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
constexpr DWORD window_ex_style = 0;
// How long the set-up waits for the runtime in all: its environment, the web view and the
// bridge script. A runtime answers within a few seconds, a cold first start on a slow disk
// within about ten; a window that has stayed blank for half a minute has lost the person in
// front of it, who is better served by the message that says what is wrong. (Closing the
// window ends the wait at any moment.)
constexpr auto runtime_answer_budget = std::chrono::seconds(30);
constexpr int logical_dpi = 96;
// What the bridge script in the application's top document posts to be given the bridge
// token, and the prefix of the answer (src/shell/bridge.js).
constexpr std::string_view token_request = "__NIMBREL_IPC_TOKEN__?";
constexpr std::string_view token_answer = "__NIMBREL_IPC_TOKEN__=";

Window* window_of(HWND hwnd) { return reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

int physical(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), logical_dpi); }

/// The outer size of a window whose inner size is `width` × `height` physical pixels.
SIZE outer_size_for(int width, int height, UINT dpi) {
    RECT rect{0, 0, width, height};
    AdjustWindowRectExForDpi(&rect, window_style, FALSE, window_ex_style, dpi);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// The outer rectangle a new window opens at, on the monitor it was created on: its size where
// the work area holds it, else the largest that fits. At 150 % on a 1920 × 1080 screen the
// main window's 720 logical pixels of height alone are more than the work area.
RECT opening_rect(HWND hwnd, const WindowOptions& options) {
    const UINT dpi = GetDpiForWindow(hwnd);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectExForDpi(&frame, window_style, FALSE, window_ex_style, dpi);
    PlacementRequest request;
    request.width = physical(options.width, dpi);
    request.height = physical(options.height, dpi);
    if (options.min_size) {
        request.min_width = physical(options.min_size->first, dpi);
        request.min_height = physical(options.min_size->second, dpi);
    }
    request.frame = FrameInsets{-frame.left, -frame.top, frame.right, frame.bottom};
    const RECT& work = monitor.rcWork;
    request.work_area = ScreenRect{work.left, work.top, work.right, work.bottom};
    const ScreenRect placed = centred_placement(request);
    RECT opening{placed.left, placed.top, placed.right, placed.bottom};
    if (!options.center) {
        // Where the system put it, at the fitted size.
        RECT chosen{};
        GetWindowRect(hwnd, &chosen);
        OffsetRect(&opening, chosen.left - opening.left, chosen.top - opening.top);
    }
    return opening;
}

void fit_web_view(NativeWindow& native) {
    if (!native.controller) return;
    RECT client{};
    GetClientRect(native.window, &client);
    native.controller->put_Bounds(client);
}

LRESULT handle_window_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    Window* window = window_of(hwnd);
    NativeWindow* native = window ? window->native() : nullptr;
    if (!native) return DefWindowProcW(hwnd, message, wparam, lparam);

    switch (message) {
        case WM_GETMINMAXINFO:
            if (native->min_size) {
                const UINT dpi = GetDpiForWindow(hwnd);
                const SIZE least = outer_size_for(physical(native->min_size->first, dpi),
                                                  physical(native->min_size->second, dpi), dpi);
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                info->ptMinTrackSize = POINT{least.cx, least.cy};
            }
            return 0;
        case WM_DPICHANGED: {
            // The system suggests the same logical size on the new monitor.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            fit_web_view(*native);
            return 0;
        case WM_MOVE:
        case WM_MOVING:
            if (native->controller) native->controller->NotifyParentWindowPositionChanged();
            break;
        case WM_SETFOCUS:
            if (native->controller)
                native->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return 0;
        case WM_CLOSE:
            // While the web view is being made, its creation is still on the stack: the run ends
            // (through the exit step), its quit message ends the creation's wait, and the
            // creation takes the window down.
            if (native->creating) {
                window->app().request_exit();
                return 0;
            }
            DestroyWindow(hwnd);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // The system ends the process soon after this returns: the exit step runs now, so that
            // the system proxy is put back before the user's session ends.
            if (wparam) window->app().request_exit();
            return 0;
        case WM_DESTROY: {
            end_save_dialog(hwnd);
            if (native->controller) native->controller->Close();
            native->view.reset();
            native->controller.reset();
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            native->window = nullptr;
            if (!native->creating) window->native_destroyed();
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The edge between user32 and the shell: an exception must not unwind through the system's
// frames. It ends the run with a fault, since the window's state is no longer known.
LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Taken first: the message may detach the Window from its native window (WM_DESTROY), while
    // the App outlives every message.
    const Window* window = message == WM_NCCREATE ? nullptr : window_of(hwnd);
    App* app = window ? &window->app() : nullptr;
    try {
        return handle_window_message(hwnd, message, wparam, lparam);
    } catch (...) {
        const std::string text = "the main window failed: " + exception_text(std::current_exception());
        if (app) {
            app->end_with_fault(text);
        } else {
            platform::write_diagnostic_line(text);
        }
        return 0;
    }
}

std::string navigation_uri(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    args->get_Uri(&uri);
    return take_co_text(uri);
}

// The path of an address of the application's origin, as the asset store takes it.
std::string_view app_path_of(std::string_view uri) { return uri.substr(app_origin.size()); }

ComPtr<IStream> memory_stream(const std::vector<std::uint8_t>& bytes) {
    return ComPtr<IStream>::adopt(
        SHCreateMemStream(bytes.empty() ? nullptr : bytes.data(), static_cast<UINT>(bytes.size())));
}

std::wstring header_text(const ServedAsset& served) {
    std::string text;
    for (const auto& [name, value] : asset_response_headers(served)) text += name + ": " + value + "\r\n";
    return platform::wide_text(text);
}

// Answers a request of the web view from the embedded interface. A request for any other
// origin is left alone: it is not answered from the store.
HRESULT serve_request(App& app, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
    LPWSTR raw_uri = nullptr;
    request->get_Uri(&raw_uri);
    const std::string uri = take_co_text(raw_uri);
    if (!is_app_uri(uri)) return S_OK;
    ICoreWebView2Environment* environment = app.native().environment.get();
    if (!environment) return S_OK;

    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (auto served = serve_asset(app.context().assets, app_path_of(uri))) {
        auto stream = memory_stream(served->body);
        environment->CreateWebResourceResponse(stream.get(), 200, L"OK", header_text(*served).c_str(),
                                               response.put());
    } else {
        environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
    }
    if (response) args->put_Response(response.get());
    return S_OK;
}

// The page's side of the bridge. The runtime offers a script to every document of every
// frame and origin, so the script checks the origin itself, and it carries no token: the
// application's top document asks for it (answer_token_request).
std::wstring bridge_for_app_pages() {
    std::string script = "if (window.location.origin === " + json_string(app_origin) + ") ";
    script += bridge_script("", "nimbrel");
    return platform::wide_text(script);
}

// Hands the bridge token to the document that asked, when that is the application's own top
// document. The view's WebMessageReceived hears the top document only (a frame's messages go
// to the frame's own event, which nobody here listens to); the document the view shows now
// must be ours as well, since the answer goes to whatever top document is there.
void answer_token_request(Window& window, ICoreWebView2* view, const std::string& from) {
    if (!is_app_uri(from) || !is_app_uri(window.current_uri())) {
        platform::write_diagnostic_line(refused_origin_text);
        return;
    }
    const std::wstring answer = platform::wide_text(std::string(token_answer) + window.app().bridge_token());
    if (const HRESULT posted = view->PostWebMessageAsString(answer.c_str()); FAILED(posted))
        platform::write_diagnostic_line("bridge: the token could not be handed over (", hresult_text(posted),
                                        ")");
}

// The error of a set-up call of the web view that failed.
Result<void> checked(HRESULT result, std::string_view call) {
    if (SUCCEEDED(result)) return {};
    return make_error("the web view could not be set up: " + std::string(call) + " failed (" +
                      hresult_text(result) + ")");
}

// Connects the web view's events to the window. The handlers hold the Window by pointer: the
// web view is closed in WM_DESTROY, before the Window goes.
Result<void> connect_events(Window& window, ICoreWebView2* view) {
    EventRegistrationToken token{};
    Window* self = &window;
    // The runtime completes a navigation it was told to cancel as well: that one never started
    // loading, so its completion is no page load.
    auto refused = std::make_shared<std::vector<UINT64>>();
    HRESULT added = view->add_NavigationStarting(
        NavigationStarting::make([self, refused](ICoreWebView2*,
                                                 ICoreWebView2NavigationStartingEventArgs* args) {
            std::string uri = navigation_uri(args);
            if (!Window::may_navigate(uri)) {
                args->put_Cancel(TRUE);
                UINT64 id = 0;
                if (SUCCEEDED(args->get_NavigationId(&id))) refused->push_back(id);
                return S_OK;
            }
            self->page_load(PageLoadPayload::Event::Started, std::move(uri));
            return S_OK;
        }).get(),
        &token);
    NIMBREL_TRY(checked(added, "add_NavigationStarting"));
    // A new document has replaced the old one: its listeners go with it.
    added = view->add_ContentLoading(
        ContentLoading::make([self](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            self->app().document_replaced(*self);
            return S_OK;
        }).get(),
        &token);
    NIMBREL_TRY(checked(added, "add_ContentLoading"));
    added = view->add_NavigationCompleted(
        NavigationCompleted::make([self, refused](ICoreWebView2*,
                                                  ICoreWebView2NavigationCompletedEventArgs* args) {
            UINT64 id = 0;
            if (SUCCEEDED(args->get_NavigationId(&id))) {
                if (auto at = std::find(refused->begin(), refused->end(), id); at != refused->end()) {
                    refused->erase(at);
                    return S_OK;
                }
            }
            self->page_load(PageLoadPayload::Event::Finished, self->current_uri());
            return S_OK;
        }).get(),
        &token);
    NIMBREL_TRY(checked(added, "add_NavigationCompleted"));
    added = view->add_WebMessageReceived(
        WebMessageReceived::make([self](ICoreWebView2* sender,
                                        ICoreWebView2WebMessageReceivedEventArgs* args) {
            LPWSTR source = nullptr;
            args->get_Source(&source);
            LPWSTR text = nullptr;
            // Anything but a string is not a bridge message.
            if (FAILED(args->TryGetWebMessageAsString(&text))) {
                CoTaskMemFree(source);
                return S_OK;
            }
            const std::string from = take_co_text(source);
            const std::string message = take_co_text(text);
            if (message == token_request) {
                answer_token_request(*self, sender, from);
                return S_OK;
            }
            if (!is_app_uri(from)) return S_OK;
            self->app().page_message(*self, message);
            return S_OK;
        }).get(),
        &token);
    NIMBREL_TRY(checked(added, "add_WebMessageReceived"));
    added = view->add_NewWindowRequested(
        NewWindowRequested::make([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            // The application has one window; pages open no others.
            args->put_Handled(TRUE);
            return S_OK;
        }).get(),
        &token);
    NIMBREL_TRY(checked(added, "add_NewWindowRequested"));
    // No page may close the window (window.close() of the page or of any frame in it): only
    // the user does, and closing it ends the program.
    added = view->add_WindowCloseRequested(
        WindowCloseRequested::make([](ICoreWebView2*, IUnknown*) { return S_OK; }).get(), &token);
    NIMBREL_TRY(checked(added, "add_WindowCloseRequested"));
    App* app = &window.app();
    added = view->add_WebResourceRequested(
        WebResourceRequested::make([app](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return serve_request(*app, args);
        }).get(),
        &token);
    NIMBREL_TRY(checked(added, "add_WebResourceRequested"));
    return {};
}

// Registers the bridge script and waits until the runtime has it: a document created before
// that would have no bridge, and the interface would take itself for a page outside the shell.
Result<void> add_bridge_script(ICoreWebView2* view, Deadline deadline) {
    struct Answer {
        bool given = false;
        HRESULT outcome = E_FAIL;
    };
    // Shared with the handler, which may be called after the wait ended.
    auto answer = std::make_shared<Answer>();
    auto handler = ScriptAdded::make([answer](HRESULT result, LPCWSTR) {
        answer->given = true;
        answer->outcome = result;
        return S_OK;
    });
    NIMBREL_TRY(
        checked(view->AddScriptToExecuteOnDocumentCreated(bridge_for_app_pages().c_str(), handler.get()),
                "AddScriptToExecuteOnDocumentCreated"));
    pump_messages_until([&] { return answer->given; }, deadline);
    if (!answer->given) return make_error("the web view did not take its bridge script in time");
    return checked(answer->outcome, "AddScriptToExecuteOnDocumentCreated");
}

// The run ends while the web view is being made (the window was closed, the session ends):
// the set-up stops here. The error is no fault; the run is already on its way out.
Result<void> still_wanted(const Window& window) {
    if (window.app().exiting()) return make_error("the window was closed before its web view was ready");
    return {};
}

Result<ComPtr<ICoreWebView2Controller>> create_controller(Window& window, NativeWindow& native,
                                                          Deadline deadline) {
    NIMBREL_TRY(auto environment, webview_environment(window.app(), deadline));
    NIMBREL_TRY(still_wanted(window));
    const auto created = create_and_wait<ControllerCreated, ICoreWebView2Controller>(
        [&](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
            return environment->CreateCoreWebView2Controller(native.window, handler);
        },
        deadline);
    NIMBREL_TRY(still_wanted(window));
    if (FAILED(created.started))
        return make_error("the web view could not be created (" + hresult_text(created.started) + ")");
    if (!created.answered) return make_error("the web view was not created in time");
    if (FAILED(created.outcome) || !created.object)
        return make_error("the web view could not be created (" +
                          hresult_text(FAILED(created.outcome) ? created.outcome : E_FAIL) + ")");
    return created.object;
}

// Makes the web view and prepares it for the application's pages; nothing is loaded yet.
Result<void> attach_web_view(Window& window, NativeWindow& native) {
    const Deadline deadline = std::chrono::steady_clock::now() + runtime_answer_budget;
    NIMBREL_TRY(const ComPtr<ICoreWebView2Controller> controller,
                create_controller(window, native, deadline));
    ComPtr<ICoreWebView2> view;
    if (FAILED(controller->get_CoreWebView2(view.put())) || !view) {
        controller->Close();
        return make_error("the web view could not be created");
    }
    // Kept from here on: WM_DESTROY closes the web view, also when a later step fails.
    native.controller = controller;
    native.view = view;

    NIMBREL_TRY(connect_events(window, view.get()));
    std::string every_app_address(app_origin);
    every_app_address += "/*";
    const std::wstring filter = platform::wide_text(every_app_address);
    NIMBREL_TRY(
        checked(view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                "AddWebResourceRequestedFilter"));
    NIMBREL_TRY(add_bridge_script(view.get(), deadline));
    NIMBREL_TRY(still_wanted(window));
    fit_web_view(native);
    controller->put_IsVisible(TRUE);
    return {};
}

HRESULT navigate(NativeWindow& native, const std::string& path) {
    if (!native.view) return E_UNEXPECTED;
    return native.view->Navigate(platform::wide_text(app_uri(path)).c_str());
}

}  // namespace

Result<void> register_main_window_class(HINSTANCE instance, HICON large_icon, HICON small_icon) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof(type);
    type.style = CS_HREDRAW | CS_VREDRAW;
    type.lpfnWndProc = window_procedure;
    type.hInstance = instance;
    type.hIcon = large_icon;
    type.hIconSm = small_icon;
    type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the standard arrow
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    type.lpszClassName = main_window_class;
    if (!RegisterClassExW(&type) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return make_error("the window class could not be registered: " + platform::last_os_error_message());
    return {};
}

void destroy_native_window(NativeWindow* native) {
    if (!native) return;
    // The Window goes while its native window is still open (the run ended without closing it,
    // as when the user's session ends): the native window and the web view go with it, and the
    // window procedure no longer reaches the Window.
    if (native->window) {
        end_save_dialog(native->window);
        SetWindowLongPtrW(native->window, GWLP_USERDATA, 0);
        if (native->controller) native->controller->Close();
        DestroyWindow(native->window);
    }
    delete native;
}

std::string Window::current_uri() const {
    if (!native_ || !native_->view) return {};
    LPWSTR source = nullptr;
    if (FAILED(native_->view->get_Source(&source))) return {};
    return take_co_text(source);
}

void Window::load_app_path(const std::string& path) {
    if (native_) (void)navigate(*native_, path);
}

void Window::evaluate_script(const std::string& script) {
    if (!native_ || !native_->view) return;
    native_->view->ExecuteScript(platform::wide_text(script).c_str(), nullptr);
}

void Window::close() {
    // Posted: the caller may be one of the web view's own event handlers.
    if (native_ && native_->window) PostMessageW(native_->window, WM_CLOSE, 0, 0);
}

Result<void> Window::create(const WindowOptions& options) {
    native_.reset(new NativeWindow);
    NativeWindow& native = *native_;
    native.min_size = options.min_size;
    const std::wstring title = platform::wide_text(options.title);
    HWND hwnd = CreateWindowExW(window_ex_style, main_window_class, title.c_str(), window_style,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                GetModuleHandleW(nullptr), this);
    if (!hwnd) {
        native_.reset();
        return make_error("the window could not be created: " + platform::last_os_error_message());
    }
    native.window = hwnd;

    const RECT opening = opening_rect(hwnd, options);
    SetWindowPos(hwnd, nullptr, opening.left, opening.top, opening.right - opening.left,
                 opening.bottom - opening.top, SWP_NOZORDER | SWP_NOACTIVATE);
    if (options.fullscreen) {
        MONITORINFO monitor{};
        monitor.cbSize = sizeof(monitor);
        GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
        SetWindowLongPtrW(hwnd, GWL_STYLE, WS_POPUP | WS_VISIBLE);
        const RECT& area = monitor.rcMonitor;
        SetWindowPos(hwnd, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                     SWP_FRAMECHANGED);
    }
    // Shown at once: the web engine takes a moment to start, and the window says the program
    // has started meanwhile.
    ShowWindow(hwnd, options.maximized ? SW_SHOWMAXIMIZED : SW_SHOW);
    UpdateWindow(hwnd);
    SetForegroundWindow(hwnd);

    // The first page is asked for only once the web view is wholly set up, its bridge included.
    auto ready = attach_web_view(*this, native);
    if (ready) ready = checked(navigate(native, options.app_path), "Navigate");
    if (!ready) {
        DestroyWindow(hwnd);  // still `creating`: the App hears nothing of it
        native_.reset();
        return ready;
    }
    native.creating = false;
    SetFocus(hwnd);
    return {};
}

WindowFacts Window::facts() const {
    WindowFacts facts;
    if (!native_ || !native_->window) return facts;
    HWND hwnd = native_->window;
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    const LONG_PTR ex_style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    const UINT dpi = GetDpiForWindow(hwnd);

    const int length = GetWindowTextLengthW(hwnd);
    std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
    title.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, title.data(), length + 1)));
    facts.title = platform::utf8_text(title);

    RECT client{};
    GetClientRect(hwnd, &client);
    RECT frame{};
    GetWindowRect(hwnd, &frame);
    POINT client_origin{0, 0};
    ClientToScreen(hwnd, &client_origin);
    facts.inner_size = {client.right - client.left, client.bottom - client.top};
    facts.outer_size = {frame.right - frame.left, frame.bottom - frame.top};
    facts.inner_position = {client_origin.x, client_origin.y};
    facts.outer_position = {frame.left, frame.top};
    RECT bounds = client;
    if (native_->controller) native_->controller->get_Bounds(&bounds);
    facts.webview_size = {bounds.right - bounds.left, bounds.bottom - bounds.top};
    facts.webview_position = {bounds.left, bounds.top};
    facts.scale_factor = static_cast<double>(dpi) / logical_dpi;
    facts.maximized = IsZoomed(hwnd) != FALSE;
    facts.minimized = IsIconic(hwnd) != FALSE;
    facts.fullscreen = (style & WS_POPUP) != 0 && (style & WS_CAPTION) == 0;
    facts.focused = GetForegroundWindow() == hwnd;
    facts.decorated = (style & WS_CAPTION) == WS_CAPTION;
    facts.resizable = (style & WS_THICKFRAME) != 0;
    facts.visible = IsWindowVisible(hwnd) != FALSE;
    facts.enabled = IsWindowEnabled(hwnd) != FALSE;
    facts.closable = (style & WS_SYSMENU) != 0;
    facts.maximizable = (style & WS_MAXIMIZEBOX) != 0;
    facts.minimizable = (style & WS_MINIMIZEBOX) != 0;
    facts.always_on_top = (ex_style & WS_EX_TOPMOST) != 0;
    facts.dark_theme = platform::apps_theme() == platform::AppsTheme::Dark;
    return facts;
}

void Window::toggle_maximize() {
    if (!native_ || !native_->window) return;
    HWND hwnd = native_->window;
    if ((GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_THICKFRAME) == 0) return;
    ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
}

}  // namespace nimbrel::shell
