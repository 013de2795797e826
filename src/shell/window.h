#pragma once
// One top-level window with its web view. The builder, the labels and the navigation rule are
// the same on every system; creating the window and its web view, and reading its state, is
// each toolkit's (window_gtk.cpp, window_windows.cpp).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.h"

namespace nimbrel::shell {

class App;
class Window;

/// The interface's language, which the web engine is told: it answers navigator.language and
/// Accept-Language with it and picks the fonts for Chinese text by it, whatever the system's
/// language is.
inline constexpr const char* interface_language = "zh-CN";
/// The toolkit's side of a window (defined by window_gtk.h or window_windows.h).
struct NativeWindow;
/// Releases the toolkit's side of a window (each system's window file).
void destroy_native_window(NativeWindow* native);

/// What the page-load handler receives.
struct PageLoadPayload {
    enum class Event { Started, Finished };
    std::string url;
    Event event = Event::Started;
};

using PageLoadHandler = std::function<void(Window&, const PageLoadPayload&)>;

/// Everything a window is created with.
struct WindowOptions {
    std::string label;
    std::string app_path;  ///< relative to the application's origin ("index.html")
    std::string title;
    int width = 800;  ///< inner size, logical pixels
    int height = 600;
    std::optional<std::pair<int, int>> min_size;  ///< minimum inner size, logical pixels
    bool fullscreen = false;
    bool maximized = false;
    bool center = false;
    PageLoadHandler on_page_load;
};

/// A width and height, or a position, in physical pixels.
struct PixelSize {
    int width = 0;
    int height = 0;
};
struct PixelPosition {
    int x = 0;
    int y = 0;
};

/// The state the framework's window queries report, read from the toolkit at once.
struct WindowFacts {
    std::string title;
    PixelSize inner_size;  ///< the web view's area
    PixelSize outer_size;  ///< with the frame
    PixelPosition inner_position;
    PixelPosition outer_position;
    PixelSize webview_size;
    PixelPosition webview_position;  ///< inside the window
    double scale_factor = 1.0;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool focused = false;
    bool decorated = true;
    bool resizable = true;
    bool visible = false;
    bool enabled = true;
    bool closable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool always_on_top = false;
    bool dark_theme = false;
};

/// One top-level window with its web view. Owned by the App; lives until the native window is
/// destroyed. Main thread only.
class Window {
public:
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return label_; }
    /// A process-unique number of this window's web view.
    std::uint64_t view_id() const { return view_id_; }
    App& app() const { return app_; }
    /// The toolkit's side; null once the native window is gone.
    NativeWindow* native() const { return native_.get(); }

    /// The page the web view shows now.
    std::string current_uri() const;
    /// Loads an application-relative path of the own origin.
    void load_app_path(const std::string& path);
    /// Runs a script in the page now shown (the bridge's deliveries).
    void evaluate_script(const std::string& script);
    /// Closes the window (the application exits when it was the last).
    void close();
    /// The state the window queries report.
    WindowFacts facts() const;
    /// Maximises a resizable window, or restores a maximised one.
    void toggle_maximize();

    /// True for an address the web view may show: the application's own origin, or a blank
    /// document. A foreign page must never become the document that holds the bridge.
    static bool may_navigate(std::string_view uri);

    // ---- called by the toolkit files (main thread) ----
    /// A page load of this window's web view, of the page at `url`, started or finished.
    void page_load(PageLoadPayload::Event event, std::string url);
    /// The native window is gone: the App forgets this window.
    void native_destroyed();

private:
    friend class WindowBuilder;
    Window(App& app, std::string label, std::uint64_t view_id);
    /// Makes the native window and its web view, shows it and loads its page.
    Result<void> create(const WindowOptions& options);

    App& app_;
    std::string label_;
    std::uint64_t view_id_;
    PageLoadHandler on_page_load_;
    std::unique_ptr<NativeWindow, void (*)(NativeWindow*)> native_;
};

/// Describes a window and creates it.
class WindowBuilder {
public:
    /// `app_path` is a path relative to the application's origin ("index.html").
    WindowBuilder(App& app, std::string label, std::string app_path);

    WindowBuilder& title(std::string title);
    /// Inner (content) size in logical pixels.
    WindowBuilder& inner_size(int width, int height);
    WindowBuilder& min_inner_size(int width, int height);
    WindowBuilder& fullscreen(bool on);
    WindowBuilder& maximized(bool on);
    WindowBuilder& center();
    WindowBuilder& on_page_load(PageLoadHandler handler);

    /// Creates the window, shows it and starts loading its page. Fails when the label is
    /// already taken or the window or its web view cannot be made. The App keeps the window.
    Result<Window*> build();

private:
    App& app_;
    WindowOptions options_;
};

}  // namespace nimbrel::shell
