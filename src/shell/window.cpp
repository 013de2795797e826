#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>

#include "shell/app.h"

namespace nimbrel::shell {

namespace {

constexpr const char* message_handler_name = "nimbrel";

std::uint64_t next_view_id() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1);
}

bool harmless_blank(std::string_view uri) { return uri == "about:blank" || uri == "about:srcdoc"; }

}  // namespace

/// GTK and WebKit signal handlers of a window (friends of Window).
struct WindowSignals {
    static void script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* window = static_cast<Window*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        window->app().page_message(*window, text ? text : "");
        g_free(text);
    }

    static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* window = static_cast<Window*>(data);
        if (event == WEBKIT_LOAD_COMMITTED) {
            window->app().document_replaced(*window);
            return;
        }
        if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
        if (!window->on_page_load_) return;
        const char* uri = webkit_web_view_get_uri(view);
        PageLoadPayload payload{uri ? uri : "", event == WEBKIT_LOAD_FINISHED
                                                    ? PageLoadPayload::Event::Finished
                                                    : PageLoadPayload::Event::Started};
        window->on_page_load_(*window, payload);
    }

    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // The application has one window; pages open no others.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        const std::string_view target = uri ? uri : "";
        // The web view stays on the application's own origin: a foreign page must never
        // become the document that holds the bridge.
        if (is_app_uri(target) || harmless_blank(target)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void web_view_close(WebKitWebView*, gpointer data) { static_cast<Window*>(data)->close(); }

    static void destroyed(GtkWidget*, gpointer data) {
        auto* window = static_cast<Window*>(data);
        window->destroyed_ = true;
        window->window_ = nullptr;
        window->view_ = nullptr;
        window->app().window_destroyed(*window);
    }
};

Window::Window(App& app, std::string label, std::uint64_t view_id)
    : app_(app), label_(std::move(label)), view_id_(view_id) {}

Window::~Window() = default;

std::string Window::current_uri() const {
    if (!view_) return {};
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

void Window::load_app_path(const std::string& path) {
    if (view_) webkit_web_view_load_uri(view_, app_uri(path).c_str());
}

void Window::close() {
    if (window_ && !destroyed_) gtk_widget_destroy(window_);
}

WindowBuilder::WindowBuilder(App& app, std::string label, std::string app_path)
    : app_(app), label_(std::move(label)), path_(std::move(app_path)) {}

WindowBuilder& WindowBuilder::title(std::string title) {
    title_ = std::move(title);
    return *this;
}
WindowBuilder& WindowBuilder::inner_size(int width, int height) {
    width_ = width;
    height_ = height;
    return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(int width, int height) {
    min_size_ = std::pair{width, height};
    return *this;
}
WindowBuilder& WindowBuilder::fullscreen(bool on) {
    fullscreen_ = on;
    return *this;
}
WindowBuilder& WindowBuilder::maximized(bool on) {
    maximized_ = on;
    return *this;
}
WindowBuilder& WindowBuilder::center() {
    center_ = true;
    return *this;
}
WindowBuilder& WindowBuilder::on_page_load(PageLoadHandler handler) {
    on_page_load_ = std::move(handler);
    return *this;
}

Result<Window*> WindowBuilder::build() {
    if (app_.window(label_)) return make_error("a window labelled `" + label_ + "` already exists");

    std::unique_ptr<Window> owned(new Window(app_, label_, next_view_id()));
    Window* window = owned.get();
    window->on_page_load_ = std::move(on_page_load_);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, (std::string("script-message-received::") + message_handler_name).c_str(),
                     G_CALLBACK(WindowSignals::script_message), window);
    webkit_user_content_manager_register_script_message_handler(content, message_handler_name);
    // The bridge goes into the top frame of the application's own pages only.
    const std::string pattern = std::string(app_origin) + "/*";
    const char* allow_list[] = {pattern.c_str(), nullptr};
    const std::string script = bridge_script(app_.bridge_token(), message_handler_name);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    GtkWidget* view_widget =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW,               //
                                "web-context", app_.web_context(),  //
                                "user-content-manager", content,    //
                                "is-controlled-by-automation", app_.automation_enabled(), nullptr));
    g_object_unref(content);
    if (!view_widget) return make_error("the web view could not be created");
    auto* view = WEBKIT_WEB_VIEW(view_widget);

    GtkWidget* native = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(native), title_.c_str());
    gtk_window_set_default_size(GTK_WINDOW(native), width_, height_);
    if (min_size_) gtk_widget_set_size_request(view_widget, min_size_->first, min_size_->second);
    if (center_) gtk_window_set_position(GTK_WINDOW(native), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(native), view_widget);

    window->window_ = native;
    window->view_ = view;
    g_signal_connect(view, "load-changed", G_CALLBACK(WindowSignals::load_changed), window);
    g_signal_connect(view, "decide-policy", G_CALLBACK(WindowSignals::decide_policy), window);
    g_signal_connect(view, "close", G_CALLBACK(WindowSignals::web_view_close), window);
    g_signal_connect(native, "destroy", G_CALLBACK(WindowSignals::destroyed), window);

    app_.adopt(std::move(owned));

    if (maximized_) gtk_window_maximize(GTK_WINDOW(native));
    if (fullscreen_) gtk_window_fullscreen(GTK_WINDOW(native));
    gtk_widget_show_all(native);
    gtk_widget_grab_focus(view_widget);
    window->load_app_path(path_);
    return window;
}

}  // namespace nimbrel::shell
