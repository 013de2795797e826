#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "model/result.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace nimbrel::shell {

class App;
class Window;

/// What the page-load handler receives.
struct PageLoadPayload {
    enum class Event { Started, Finished };
    std::string url;
    Event event = Event::Started;
};

using PageLoadHandler = std::function<void(Window&, const PageLoadPayload&)>;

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
    GtkWidget* native() const { return window_; }
    WebKitWebView* web_view() const { return view_; }
    App& app() const { return app_; }

    /// The page the web view shows now.
    std::string current_uri() const;
    /// Loads an application-relative path of the own origin.
    void load_app_path(const std::string& path);
    /// Closes the window (the application exits when it was the last).
    void close();

private:
    friend class WindowBuilder;
    Window(App& app, std::string label, std::uint64_t view_id);

    App& app_;
    std::string label_;
    std::uint64_t view_id_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    PageLoadHandler on_page_load_;
    bool destroyed_ = false;

    friend struct WindowSignals;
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
    /// already taken or the web view cannot be made. The App keeps the window.
    Result<Window*> build();

private:
    App& app_;
    std::string label_;
    std::string path_;
    std::string title_;
    int width_ = 800;
    int height_ = 600;
    std::optional<std::pair<int, int>> min_size_;
    bool fullscreen_ = false;
    bool maximized_ = false;
    bool center_ = false;
    PageLoadHandler on_page_load_;
};

}  // namespace nimbrel::shell
