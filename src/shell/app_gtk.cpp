// The application on GTK 3 and WebKitGTK: the main loop, the wake-up of the main thread, and
// the web context that serves the embedded interface under the application's own origin.

#include "shell/app_gtk.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "platform/diagnostics.h"
#include "shell/app.h"
#include "shell/window.h"
#include "shell/window_gtk.h"

namespace nimbrel::shell {

namespace {

gboolean drain_queue(gpointer data) {
    static_cast<App*>(data)->main_queue().drain();
    return G_SOURCE_REMOVE;
}

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Serves the embedded interface for the application's own origin.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<App*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !is_app_uri(uri)) {
        finish_with_error(request, "unknown host");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = serve_asset(app->context().assets, path ? path : "");
    if (!served) {
        finish_with_error(request, "interface files missing");
        return;
    }
    const gsize length = served->body.size();
    GBytes* bytes = g_bytes_new(served->body.data(), length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->media_type.c_str());
    // The content type alone does not reach fetch() in the page: send the header explicitly.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : asset_response_headers(*served))
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

WebKitWebView* automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* app = static_cast<App*>(data);
    // The session drives the real main window; there is no other to offer.
    if (Window* main = app->window("main"); main && main->native()) return main->native()->view;
    platform::write_diagnostic_line("automation session asked for a window before the main window exists");
    return nullptr;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<App*>(data);
    const auto& package = app->context().package;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, package.name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(package.version.major),
                                        static_cast<guint64>(package.version.minor),
                                        static_cast<guint64>(package.version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_create_web_view), app);
}

}  // namespace

namespace toolkit {

Result<NativeAppPtr> start(App& app) {
    // gtk_init() would end the process without a display; report it instead.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return make_error(
            std::string("cannot open display ") + (display && *display ? display : "(DISPLAY not set)") +
            "; the program needs a graphical session (on a headless machine run it under xvfb-run)");
    }
    const AppContext& context = app.context();
    g_set_prgname(context.package.crate_name.c_str());
    g_set_application_name(context.config.product_name.c_str());

    if (const WindowIcon* icon = context.window_icon) {
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_data(icon->data(), GDK_COLORSPACE_RGB, TRUE, 8, window_icon_size,
                                     window_icon_size, window_icon_size * 4, nullptr, nullptr);
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
    }

    NativeAppPtr native(new NativeApp);
    WebKitWebContext* web = webkit_web_context_new();
    if (!web) return make_error("the web engine could not be started");
    native->web_context = web;
    const std::string scheme(app_scheme);
    webkit_web_context_register_uri_scheme(web, scheme.c_str(), serve_app_scheme, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    // A secure context (clipboard, crypto) whose resources other origins may not load.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // The interface is Simplified Chinese. Without this the engine picks the font for Chinese
    // text by the process's locale: under a non-Chinese one it takes the first CJK font the
    // system lists, which may lack bold faces or draw Japanese glyph forms.
    const gchar* interface_languages[] = {interface_language, nullptr};
    webkit_web_context_set_preferred_languages(web, interface_languages);

    // WebKit's WebDriver starts the program with its inspector address in the environment;
    // only then may a session take over the main web view.
    const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
    if (inspector && *inspector) {
        native->automation = true;
        webkit_web_context_set_automation_allowed(web, TRUE);
        g_signal_connect(web, "automation-started", G_CALLBACK(automation_started), &app);
    }
    return native;
}

void destroy(NativeApp* native) { delete native; }

void wake(App& app) { g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, drain_queue, &app, nullptr); }

void run_loop(App& app) {
    // The ready event comes before any socket or window event is dispatched, so the main
    // window exists before a WebDriver session can ask for it.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            static_cast<App*>(data)->begin_loop();
            return G_SOURCE_REMOVE;
        },
        &app, nullptr);
    gtk_main();
}

void quit_loop(App&) { gtk_main_quit(); }

// A Linux desktop program is started from a terminal or a launcher that keeps standard error.
void show_fault(std::string_view, std::string_view) {}

}  // namespace toolkit

}  // namespace nimbrel::shell
