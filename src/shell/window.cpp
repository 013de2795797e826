#include "shell/window.h"

#include <atomic>

#include "shell/app.h"
#include "shell/ipc.h"

namespace nimbrel::shell {

namespace {

std::uint64_t next_view_id() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1);
}

}  // namespace

Window::Window(App& app, std::string label, std::uint64_t view_id)
    : app_(app), label_(std::move(label)), view_id_(view_id), native_(nullptr, destroy_native_window) {}

Window::~Window() = default;

bool Window::may_navigate(std::string_view uri) {
    return is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

void Window::page_load(PageLoadPayload::Event event, std::string url) {
    if (!on_page_load_) return;
    PageLoadPayload payload{std::move(url), event};
    on_page_load_(*this, payload);
}

void Window::native_destroyed() {
    native_.reset();
    app_.window_destroyed(*this);
}

WindowBuilder::WindowBuilder(App& app, std::string label, std::string app_path) : app_(app) {
    options_.label = std::move(label);
    options_.app_path = std::move(app_path);
}

WindowBuilder& WindowBuilder::title(std::string title) {
    options_.title = std::move(title);
    return *this;
}
WindowBuilder& WindowBuilder::inner_size(int width, int height) {
    options_.width = width;
    options_.height = height;
    return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(int width, int height) {
    options_.min_size = std::pair{width, height};
    return *this;
}
WindowBuilder& WindowBuilder::fullscreen(bool on) {
    options_.fullscreen = on;
    return *this;
}
WindowBuilder& WindowBuilder::maximized(bool on) {
    options_.maximized = on;
    return *this;
}
WindowBuilder& WindowBuilder::center() {
    options_.center = true;
    return *this;
}
WindowBuilder& WindowBuilder::on_page_load(PageLoadHandler handler) {
    options_.on_page_load = std::move(handler);
    return *this;
}

Result<Window*> WindowBuilder::build() {
    if (app_.window(options_.label))
        return make_error("a window labelled `" + options_.label + "` already exists");
    std::unique_ptr<Window> owned(new Window(app_, options_.label, next_view_id()));
    owned->on_page_load_ = options_.on_page_load;
    // The App owns the window before its page starts loading: the first page-load event and
    // the first page message may arrive while create() still runs.
    Window& window = app_.adopt(std::move(owned));
    if (auto created = window.create(options_); !created) {
        app_.forget(window);
        return make_error(created.error());
    }
    return &window;
}

}  // namespace nimbrel::shell
