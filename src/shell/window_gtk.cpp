// Windows on GTK 3 with a WebKitGTK web view.

#include "shell/window_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app.h"
#include "shell/app_gtk.h"
#include "shell/ipc.h"
#include "shell/window.h"

namespace nimbrel::shell {

namespace {

constexpr const char* message_handler_name = "nimbrel";

}  // namespace

/// GTK and WebKit signal handlers of a window.
struct WindowSignals {
    static void script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* window = static_cast<Window*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        window->app().page_message(*window, text ? text : "");
        g_free(text);
    }

    static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* window = static_cast<Window*>(data);
        if (event == WEBKIT_LOAD_COMMITTED) {
            window->app().document_replaced(*window);
            return;
        }
        if (event == WEBKIT_LOAD_STARTED)
            window->page_load(PageLoadPayload::Event::Started, window->current_uri());
        if (event == WEBKIT_LOAD_FINISHED)
            window->page_load(PageLoadPayload::Event::Finished, window->current_uri());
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
        if (Window::may_navigate(uri ? uri : "")) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void destroyed(GtkWidget*, gpointer data) { static_cast<Window*>(data)->native_destroyed(); }
};

void destroy_native_window(NativeWindow* native) { delete native; }

std::string Window::current_uri() const {
    if (!native_ || !native_->view) return {};
    const char* uri = webkit_web_view_get_uri(native_->view);
    return uri ? uri : "";
}

void Window::load_app_path(const std::string& path) {
    if (native_) webkit_web_view_load_uri(native_->view, app_uri(path).c_str());
}

void Window::evaluate_script(const std::string& script) {
    if (!native_) return;
    webkit_web_view_evaluate_javascript(native_->view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Window::close() {
    if (native_) gtk_widget_destroy(native_->window);
}

Result<void> Window::create(const WindowOptions& options) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, (std::string("script-message-received::") + message_handler_name).c_str(),
                     G_CALLBACK(WindowSignals::script_message), this);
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
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW,                      //
                                "web-context", app_.native().web_context,  //
                                "user-content-manager", content,           //
                                "is-controlled-by-automation", app_.native().automation, nullptr));
    g_object_unref(content);
    if (!view_widget) return make_error("the web view could not be created");
    auto* view = WEBKIT_WEB_VIEW(view_widget);

    GtkWidget* native = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(native), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(native), options.width, options.height);
    if (options.min_size)
        gtk_widget_set_size_request(view_widget, options.min_size->first, options.min_size->second);
    if (options.center) gtk_window_set_position(GTK_WINDOW(native), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(native), view_widget);

    native_.reset(new NativeWindow{native, view});
    g_signal_connect(view, "load-changed", G_CALLBACK(WindowSignals::load_changed), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(WindowSignals::decide_policy), this);
    // No handler of the web view's "close" (a page's window.close()): no page may close the
    // window; only the user does, and closing it ends the program.
    g_signal_connect(native, "destroy", G_CALLBACK(WindowSignals::destroyed), this);

    if (options.maximized) gtk_window_maximize(GTK_WINDOW(native));
    if (options.fullscreen) gtk_window_fullscreen(GTK_WINDOW(native));
    gtk_widget_show_all(native);
    gtk_widget_grab_focus(view_widget);
    load_app_path(options.app_path);
    return {};
}

WindowFacts Window::facts() const {
    WindowFacts facts;
    if (!native_) return facts;
    GtkWidget* native = native_->window;
    GtkWindow* gtk = GTK_WINDOW(native);
    GdkWindow* gdk = gtk_widget_get_window(native);  // null while the window is not realised
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    const int scale = gtk_widget_get_scale_factor(native);
    // Sizes and positions are answered in physical pixels: logical ones times the scale.
    GdkRectangle frame{};
    if (gdk) gdk_window_get_frame_extents(gdk, &frame);
    GtkAllocation view{};
    gtk_widget_get_allocation(GTK_WIDGET(native_->view), &view);
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);

    const char* title = gtk_window_get_title(gtk);
    facts.title = title ? title : "";
    facts.inner_size = {view.width * scale, view.height * scale};
    facts.outer_size = {frame.width * scale, frame.height * scale};
    facts.inner_position = {x * scale, y * scale};
    facts.outer_position = {frame.x * scale, frame.y * scale};
    facts.webview_size = facts.inner_size;
    facts.webview_position = {view.x * scale, view.y * scale};
    facts.scale_factor = scale;
    facts.maximized = gtk_window_is_maximized(gtk) != FALSE;
    facts.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    facts.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    facts.focused = gtk_window_is_active(gtk) != FALSE;
    facts.decorated = gtk_window_get_decorated(gtk) != FALSE;
    facts.resizable = gtk_window_get_resizable(gtk) != FALSE;
    facts.visible = gtk_widget_get_visible(native) != FALSE;
    facts.enabled = gtk_widget_get_sensitive(native) != FALSE;
    facts.closable = gtk_window_get_deletable(gtk) != FALSE;
    // GTK has no setting of their own: both buttons follow resizability.
    facts.maximizable = facts.resizable;
    facts.minimizable = facts.resizable;
    facts.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    facts.dark_theme = dark != FALSE;
    return facts;
}

void Window::toggle_maximize() {
    if (!native_) return;
    GtkWindow* gtk = GTK_WINDOW(native_->window);
    if (!gtk_window_get_resizable(gtk)) return;
    if (gtk_window_is_maximized(gtk)) {
        gtk_window_unmaximize(gtk);
    } else {
        gtk_window_maximize(gtk);
    }
}

}  // namespace nimbrel::shell
