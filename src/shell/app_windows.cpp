// The application on Win32 and WebView2: the message loop, the wake-up of the main thread
// through a message-only window, the window class with the program's icons, and the web
// engine's environment (through the runtime's loader DLL beside the program).

#include "shell/app_windows.h"

#include <shlobj.h>

#include <chrono>
#include <cstdio>

#include "platform/os_error.h"
#include "platform/utf16.h"
#include "shell/app.h"
#include "shell/webview2_callback.h"
#include "shell/webview_options.h"
#include "shell/window.h"
#include "shell/window_windows.h"

namespace nimbrel::shell {

namespace {

constexpr const wchar_t* message_window_class = L"NimbrelCaptureMessages";
constexpr UINT drain_message = WM_APP + 1;
constexpr const wchar_t* loader_file = L"WebView2Loader.dll";
// The program's icon in its resources (nimbrel-capture.rc).
constexpr int program_icon_resource = 1;

CreateWebViewEnvironment environment_factory = nullptr;
std::atomic<MessagePoster> wake_poster{nullptr};

LRESULT CALLBACK message_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == drain_message) {
        if (auto* app = reinterpret_cast<App*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            app->main_queue().drain();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The application's mark (RGBA, rows top to bottom) as an icon: a 32-bit top-down DIB with
// its alpha, and an all-zero mask.
HICON icon_from_rgba(const WindowIcon& pixels) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = window_icon_size;
    header.bV5Height = -window_icon_size;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00ff0000;
    header.bV5GreenMask = 0x0000ff00;
    header.bV5BlueMask = 0x000000ff;
    header.bV5AlphaMask = 0xff000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP color =
        CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!color) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t at = 0; at < pixels.size(); at += 4) {
        out[at + 0] = pixels[at + 2];  // blue
        out[at + 1] = pixels[at + 1];
        out[at + 2] = pixels[at + 0];  // red
        out[at + 3] = pixels[at + 3];
    }
    HBITMAP mask = CreateBitmap(window_icon_size, window_icon_size, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(color);
    DeleteObject(mask);
    return icon;
}

std::wstring module_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The web view's profile lives with the user's local application data, never beside the
// program, whose folder may be read-only (Program Files, a mounted archive).
Result<std::wstring> user_data_folder(const AppContext& context) {
    PWSTR local = nullptr;
    const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local);
    if (FAILED(found)) {
        CoTaskMemFree(local);
        return make_error("the local application data folder is not known (" + hresult_text(found) + ")");
    }
    std::wstring folder(local);
    CoTaskMemFree(local);
    folder += L"\\" + platform::wide_text(context.config.identifier) + L"\\WebView2";
    return folder;
}

Result<CreateWebViewEnvironment> runtime_loader(NativeApp& native) {
    if (environment_factory) return environment_factory;
    // By full path: the folder of the program, never the DLL search path.
    const std::wstring path = module_folder() + L"\\" + loader_file;
    if (!native.loader) native.loader = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!native.loader)
        return make_error("the WebView2 loader " + platform::utf8_text(path) +
                          " could not be loaded: " + platform::last_os_error_message());
    auto create = reinterpret_cast<CreateWebViewEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(native.loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create) return make_error("the WebView2 loader exports no CreateCoreWebView2EnvironmentWithOptions");
    return create;
}

std::string environment_failure_text(HRESULT result) {
    // What the loader answers when it finds no runtime: the file (the runtime) is not there.
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return "the Microsoft Edge WebView2 Runtime is not installed (" + hresult_text(result) +
               "); install the WebView2 Runtime from Microsoft and start the program again";
    return "the Microsoft Edge WebView2 Runtime could not be started (" + hresult_text(result) +
           "); install or repair the WebView2 Runtime from Microsoft and start the program again";
}

}  // namespace

void use_webview_environment_factory(CreateWebViewEnvironment create) { environment_factory = create; }

void use_wake_poster(MessagePoster poster) { wake_poster.store(poster); }

std::string take_co_text(LPWSTR text) {
    if (!text) return {};
    std::string utf8 = platform::utf8_text(text);
    CoTaskMemFree(text);
    return utf8;
}

std::string hresult_text(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

bool pump_messages_until(const std::function<bool()>& done, unsigned long timeout_ms) {
    return pump_messages_until(done,
                               std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
}

bool pump_messages_until(const std::function<bool()>& done, Deadline deadline) {
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return done();
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
            if (done()) return true;
        }
    }
    return true;
}

Result<ComPtr<ICoreWebView2Environment>> webview_environment(App& app, Deadline deadline) {
    NativeApp& native = app.native();
    if (native.environment) return native.environment;
    NIMBREL_TRY(const CreateWebViewEnvironment create, runtime_loader(native));
    NIMBREL_TRY(const std::wstring folder, user_data_folder(app.context()));

    // The browser the system installed, in the interface's language (else the system's).
    const auto options = environment_options(interface_language);
    const auto created = create_and_wait<EnvironmentCreated, ICoreWebView2Environment>(
        [&](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
            return create(nullptr, folder.c_str(), options.get(), handler);
        },
        deadline);
    if (FAILED(created.started)) return make_error(environment_failure_text(created.started));
    if (!created.answered) return make_error("the Microsoft Edge WebView2 Runtime did not answer");
    if (FAILED(created.outcome) || !created.object)
        return make_error(environment_failure_text(FAILED(created.outcome) ? created.outcome : E_FAIL));
    native.environment = created.object;
    return created.object;
}

namespace toolkit {

Result<NativeAppPtr> start(App& app) {
    NativeAppPtr native(new NativeApp);
    native->app = &app;
    // The web view and the shell's dialogs are apartment-threaded COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(com)) return make_error("COM could not be initialised (" + hresult_text(com) + ")");
    native->com_initialized = true;

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW messages{};
    messages.cbSize = sizeof(messages);
    messages.lpfnWndProc = message_window_procedure;
    messages.hInstance = instance;
    messages.lpszClassName = message_window_class;
    if (!RegisterClassExW(&messages) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return make_error("the window class could not be registered: " + platform::last_os_error_message());
    native->message_window = CreateWindowExW(0, message_window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                             nullptr, instance, nullptr);
    if (!native->message_window)
        return make_error("the main thread's message window could not be created: " +
                          platform::last_os_error_message());
    SetWindowLongPtrW(native->message_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&app));

    if (const WindowIcon* icon = app.context().window_icon) native->small_icon = icon_from_rgba(*icon);
    native->large_icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(program_icon_resource),
                                                       IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    NIMBREL_TRY(register_main_window_class(
        instance, native->large_icon ? native->large_icon : native->small_icon, native->small_icon));
    return native;
}

void destroy(NativeApp* native) {
    if (!native) return;
    native->environment.reset();
    if (native->message_window) DestroyWindow(native->message_window);
    if (native->small_icon) DestroyIcon(native->small_icon);
    if (native->loader) FreeLibrary(native->loader);
    if (native->com_initialized) CoUninitialize();
    delete native;
}

void wake(App& app) {
    const MessagePoster post = wake_poster.load();
    // A wake-up that could not be posted (a full message queue) would leave the queue waiting
    // for one that never comes: the next post asks again.
    if (!(post ? post : PostMessageW)(app.native().message_window, drain_message, 0, 0))
        app.main_queue().wake_lost();
}

void run_loop(App& app) {
    app.begin_loop();
    // The setup step may have ended the run already; its quit message is then waiting.
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void quit_loop(App&) { PostQuitMessage(0); }

// A windowed program has no console: standard error reaches nobody unless it was redirected,
// and a silent exit would look like a crash.
void show_fault(std::string_view title, std::string_view message) {
    const std::wstring text = platform::wide_text(message);
    const std::wstring caption = platform::wide_text(title);
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace toolkit

}  // namespace nimbrel::shell
