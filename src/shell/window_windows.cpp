// Windows on Win32 with a WebView2 web view. Sizes are given in logical pixels and turned
// into physical ones at the window's DPI (the program is per-monitor DPI aware).

#include "shell/window_windows.h"

#include <shlwapi.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/apps_theme.h"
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
// The runtime creates the web view's processes before it answers.
constexpr unsigned long controller_timeout_ms = 120'000;
constexpr int logical_dpi = 96;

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

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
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
            // While the web view is being made, the window stays: its creation is still on the stack.
            if (native->creating) return 0;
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

// The page's side of the bridge, in the top frame of the application's own pages only: the
// runtime offers a script to every document, so the script checks the origin itself.
std::wstring bridge_for_app_pages(const App& app) {
    std::string script = "if (window.location.origin === " + json_string(app_origin) + ") ";
    script += bridge_script(app.bridge_token(), "nimbrel");
    return platform::wide_text(script);
}

// Connects the web view's events to the window. The handlers hold the Window by pointer: the
// web view is closed in WM_DESTROY, before the Window goes.
void connect_events(Window& window, ICoreWebView2* view) {
    EventRegistrationToken token{};
    Window* self = &window;
    // The runtime completes a navigation it was told to cancel as well: that one never started
    // loading, so its completion is no page load.
    auto refused = std::make_shared<std::vector<UINT64>>();
    view->add_NavigationStarting(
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
    // A new document has replaced the old one: its listeners go with it.
    view->add_ContentLoading(
        ContentLoading::make([self](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            self->app().document_replaced(*self);
            return S_OK;
        }).get(),
        &token);
    view->add_NavigationCompleted(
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
    view->add_WebMessageReceived(
        WebMessageReceived::make([self](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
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
            if (!is_app_uri(from)) return S_OK;
            self->app().page_message(*self, message);
            return S_OK;
        }).get(),
        &token);
    view->add_NewWindowRequested(
        NewWindowRequested::make([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            // The application has one window; pages open no others.
            args->put_Handled(TRUE);
            return S_OK;
        }).get(),
        &token);
    // No page may close the window (window.close() of the page or of any frame in it): only
    // the user does, and closing it ends the program.
    view->add_WindowCloseRequested(
        WindowCloseRequested::make([](ICoreWebView2*, IUnknown*) { return S_OK; }).get(), &token);
    App* app = &window.app();
    view->add_WebResourceRequested(
        WebResourceRequested::make([app](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return serve_request(*app, args);
        }).get(),
        &token);
}

Result<void> attach_web_view(Window& window, NativeWindow& native) {
    NIMBREL_TRY(auto environment, webview_environment(window.app()));
    const auto created = create_and_wait<ControllerCreated, ICoreWebView2Controller>(
        [&](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
            return environment->CreateCoreWebView2Controller(native.window, handler);
        },
        controller_timeout_ms);
    if (FAILED(created.started))
        return make_error("the web view could not be created (" + hresult_text(created.started) + ")");
    if (!created.answered) return make_error("the web view was not created in time");
    if (FAILED(created.outcome) || !created.object)
        return make_error("the web view could not be created (" +
                          hresult_text(FAILED(created.outcome) ? created.outcome : E_FAIL) + ")");
    const ComPtr<ICoreWebView2Controller>& controller = created.object;
    ComPtr<ICoreWebView2> view;
    if (FAILED(controller->get_CoreWebView2(view.put())) || !view) {
        controller->Close();
        return make_error("the web view could not be created");
    }
    native.controller = controller;
    native.view = view;

    connect_events(window, view.get());
    std::string every_app_address(app_origin);
    every_app_address += "/*";
    const std::wstring filter = platform::wide_text(every_app_address);
    view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view->AddScriptToExecuteOnDocumentCreated(bridge_for_app_pages(window.app()).c_str(), nullptr);
    fit_web_view(native);
    controller->put_IsVisible(TRUE);
    return {};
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
    if (!native_ || !native_->view) return;
    native_->view->Navigate(platform::wide_text(app_uri(path)).c_str());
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

    if (auto attached = attach_web_view(*this, native); !attached) {
        DestroyWindow(hwnd);  // still `creating`: the App hears nothing of it
        native_.reset();
        return attached;
    }
    native.creating = false;
    SetFocus(hwnd);
    load_app_path(options.app_path);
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
