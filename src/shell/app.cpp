#include "shell/app.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "platform/diagnostics.h"
#include "shell/plugins.h"
#include "shell/window.h"

namespace nimbrel::shell {

namespace detail {

constexpr std::string_view unanswered_command_text = "the command ended without a reply";

struct ResponderState {
    App* app = nullptr;
    std::uint64_t view = 0;
    std::string document;
    std::uint32_t resolve = 0;
    std::uint32_t reject = 0;
    std::atomic<bool> used{false};

    // A command whose every reply handle is gone without an answer must not leave the page's
    // promise pending for ever.
    ~ResponderState() {
        if (used.exchange(true) || !app) return;
        App* target = app;
        const auto view_id = view;
        auto text = json_string(unanswered_command_text);
        target->main_queue().post(
            [target, view_id, doc = std::move(document), id = reject, text = std::move(text)]() mutable {
                target->deliver_callback(view_id, doc, id, std::move(text));
            });
    }
};

}  // namespace detail

namespace {

// Scripts sent to a page in one piece stay below this size; a larger burst is split.
constexpr std::size_t max_delivery_script_bytes = 256 * 1024;

constexpr std::string_view setup_failed_text = "Failed to setup app: ";

std::string command_not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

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
    soup_message_headers_replace(headers, "Content-Type", served->media_type.c_str());
    soup_message_headers_replace(headers, "Content-Length", std::to_string(length).c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

WebKitWebView* automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* app = static_cast<App*>(data);
    // The session drives the real main window; there is no other to offer.
    if (Window* main = app->window("main")) return main->web_view();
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

// ---- Responder -----------------------------------------------------------------------------

void Responder::resolve(const Json& value) const {
    if (!state_ || state_->used.exchange(true)) return;
    std::string text = ascii_json(model::to_compact_json(value));
    auto state = state_;
    state->app->main_queue().post([state, text = std::move(text)]() mutable {
        state->app->deliver_callback(state->view, state->document, state->resolve, std::move(text));
    });
}

void Responder::reject(std::string_view error) const {
    if (!state_ || state_->used.exchange(true)) return;
    std::string text = ascii_json(json_string(error));
    auto state = state_;
    state->app->main_queue().post([state, text = std::move(text)]() mutable {
        state->app->deliver_callback(state->view, state->document, state->reject, std::move(text));
    });
}

void Responder::settle(const Result<Json>& result) const {
    if (result.ok()) {
        resolve(result.value());
    } else {
        reject(result.error());
    }
}

std::uint64_t Responder::view() const { return state_ ? state_->view : 0; }

const std::string& Responder::document() const {
    static const std::string none;
    return state_ ? state_->document : none;
}

// ---- AppBuilder ----------------------------------------------------------------------------

AppBuilder::AppBuilder() : plugins_(core_plugins()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(AppContext context) {
    // gtk_init() would end the process without a display; report it instead.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return make_error(
            std::string("cannot open display ") + (display && *display ? display : "(DISPLAY not set)") +
            "; the program needs a graphical session (on a headless machine run it under xvfb-run)");
    }
    g_set_prgname(context.package.crate_name.c_str());
    g_set_application_name(context.config.product_name.c_str());

    std::unique_ptr<App> app(new App(std::move(context)));
    app->plugins_ = std::move(plugins_);
    app->managed_ = std::move(managed_);
    app->managed_type_ = managed_type_;
    app->setup_ = std::move(setup_);
    app->handler_ = std::move(handler_);

    if (const WindowIcon* icon = app->context_.window_icon) {
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_data(icon->data(), GDK_COLORSPACE_RGB, TRUE, 8, window_icon_size,
                                     window_icon_size, window_icon_size * 4, nullptr, nullptr);
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
    }

    WebKitWebContext* web = webkit_web_context_new();
    if (!web) return make_error("the web engine could not be started");
    app->web_context_ = web;
    const std::string scheme(app_scheme);
    webkit_web_context_register_uri_scheme(web, scheme.c_str(), serve_app_scheme, app.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    // A secure context (clipboard, crypto) whose resources other origins may not load.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // The interface is Simplified Chinese. Without this the engine picks the font for Chinese
    // text by the process's locale: under a non-Chinese one it takes the first CJK font the
    // system lists, which may lack bold faces or draw Japanese glyph forms.
    const gchar* interface_languages[] = {"zh-CN", nullptr};
    webkit_web_context_set_preferred_languages(web, interface_languages);

    // WebKit's WebDriver starts the program with its inspector address in the environment;
    // only then may a session take over the main web view.
    const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
    if (inspector && *inspector) {
        app->automation_ = true;
        webkit_web_context_set_automation_allowed(web, TRUE);
        g_signal_connect(web, "automation-started", G_CALLBACK(automation_started), app.get());
    }

    for (auto& plugin : app->plugins_) plugin->initialize(*app);
    return app;
}

// ---- App -----------------------------------------------------------------------------------

App::App(AppContext context)
    : context_(std::move(context)),
      queue_([this] { g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, drain_queue, this, nullptr); }),
      token_(make_bridge_token()) {
    queue_.set_after_drain([this] { flush_deliveries(); });
}

App::~App() = default;

void App::emit(std::string_view event, const Json& payload) {
    emit_serialized(std::string(event), model::to_compact_json(payload));
}

void App::emit_serialized(std::string event, std::string payload_json) {
    // Escaped here, on the sender's thread, so the main thread only concatenates.
    queue_.post([this, event = std::move(event), payload = ascii_json(std::move(payload_json))] {
        deliver_event(event, payload);
    });
}

void App::deliver_event(const std::string& event, const std::string& payload_json) {
    // Listeners are looked up when the event is delivered, so an unlisten that came first wins.
    const auto listeners = listeners_.listeners(event);
    std::map<std::pair<std::uint64_t, std::string>, std::vector<std::pair<std::uint32_t, std::uint32_t>>>
        by_page;
    for (const auto& listener : listeners)
        by_page[{listener.view, listener.document}].push_back({listener.callback, listener.event_id});
    for (const auto& [page, callbacks] : by_page) {
        auto& batch = batches_[page.first];
        batch.add_event(page.second, event, payload_json, callbacks);
        if (batch.bytes() >= max_delivery_script_bytes) flush_deliveries();
    }
}

void App::deliver_callback(std::uint64_t view, const std::string& document, std::uint32_t callback,
                           std::string value_json) {
    auto& batch = batches_[view];
    batch.add_callback(document, callback, value_json);
    if (batch.bytes() >= max_delivery_script_bytes) flush_deliveries();
}

void App::flush_deliveries() {
    for (auto& [view_id, batch] : batches_) {
        if (batch.empty()) continue;
        std::string script = batch.take_script();
        auto it = windows_.find(view_id);
        if (it == windows_.end() || !it->second->web_view()) continue;
        // Replies and events go to the application's own pages only.
        if (!is_app_uri(it->second->current_uri())) continue;
        webkit_web_view_evaluate_javascript(it->second->web_view(), script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }
    std::erase_if(batches_, [&](const auto& entry) { return !windows_.contains(entry.first); });
}

Window& App::adopt(std::unique_ptr<Window> window) {
    auto& slot = windows_[window->view_id()];
    slot = std::move(window);
    return *slot;
}

Window* App::window(std::string_view label) const {
    for (const auto& [id, window] : windows_)
        if (window->label() == label) return window.get();
    return nullptr;
}

void App::window_destroyed(Window& window) {
    listeners_.forget_view(window.view_id());
    batches_.erase(window.view_id());
    // Deleting the Window inside its own destroy signal is unsafe; do it from the loop.
    auto it = windows_.find(window.view_id());
    if (it != windows_.end()) {
        Window* raw = it->second.release();
        windows_.erase(it);
        g_idle_add(
            [](gpointer data) -> gboolean {
                delete static_cast<Window*>(data);
                return G_SOURCE_REMOVE;
            },
            raw);
    }
    if (windows_.empty()) request_exit();
}

void App::document_replaced(Window& window) { listeners_.forget_view(window.view_id()); }

void App::request_exit(std::optional<int> code) {
    if (exiting_) return;
    RunEvent event(RunEvent::Kind::ExitRequested, code);
    if (on_event_) on_event_(*this, event);
    // A fault met by the callback has already stopped the loop.
    if (fault_ || event.exit_prevented()) return;
    exiting_ = true;
    exit_code_ = code.value_or(0);
    gtk_main_quit();
}

void App::end_with_fault(std::string message) {
    if (fault_) return;
    fault_ = std::move(message);
    exiting_ = true;
    gtk_main_quit();
}

void App::page_message(Window& window, std::string_view text) {
    // Only the application's own page in the top frame knows the token; anything else
    // (a foreign page navigated to, a framed document) is dropped without an answer.
    if (!is_app_uri(window.current_uri())) {
        platform::write_diagnostic_line(refused_origin_text);
        return;
    }
    auto parsed = parse_page_message(text, token_);
    if (!parsed) {
        platform::write_diagnostic_line("bridge: ", parsed.error());
        return;
    }
    PageCommand message = std::move(parsed.value());
    listeners_.keep_only_document(window.view_id(), message.document);

    auto state = std::make_shared<detail::ResponderState>();
    state->app = this;
    state->view = window.view_id();
    state->document = message.document;
    state->resolve = message.resolve;
    state->reject = message.reject;
    Responder responder(state);

    if (is_framework_command(message.command)) {
        if (!context_.grants.allows(message.command, window.label(), OriginKind::Local)) {
            responder.reject(message.command + " not allowed on window \"" + window.label() + "\"");
            return;
        }
        route_framework_command(window, message.command, message.args, responder);
        return;
    }
    if (!handler_) {
        responder.reject(command_not_found_text(message.command));
        return;
    }
    try {
        handler_(*this,
                 Invocation{std::move(message.command), std::move(message.args), window.label(), responder});
    } catch (const std::exception& error) {
        // A fault inside one command ends that command only.
        responder.reject(error.what());
    }
}

void App::route_framework_command(Window& window, const std::string& command, const Json& args,
                                  const Responder& responder) {
    const std::string_view rest = std::string_view(command).substr(std::string_view("plugin:").size());
    const auto bar = rest.find('|');
    if (bar != std::string_view::npos) {
        const auto group = rest.substr(0, bar);
        const auto name = rest.substr(bar + 1);
        for (auto& plugin : plugins_) {
            if (plugin->name() != group) continue;
            try {
                if (plugin->handle(*this, window, name, args, responder)) return;
            } catch (const std::exception& error) {
                responder.reject(error.what());
                return;
            }
        }
    }
    responder.reject(command_not_found_text(command));
}

void App::begin_loop() {
    if (setup_) {
        auto result = setup_(*this);
        if (!result) end_with_fault(std::string(setup_failed_text) + result.error());
    }
    if (fault_) return;
    RunEvent ready(RunEvent::Kind::Ready);
    if (on_event_) on_event_(*this, ready);
}

RunEnd App::run(RunEventHandler on_event) {
    on_event_ = std::move(on_event);
    // The ready event comes before any socket or window event is dispatched, so the main
    // window exists before a WebDriver session can ask for it.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            static_cast<App*>(data)->begin_loop();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    if (fault_) return RunEnd{.fault = fault_};
    RunEvent exit(RunEvent::Kind::Exit, exit_code_);
    if (on_event_) on_event_(*this, exit);
    return RunEnd{.exit_code = exit_code_, .fault = std::nullopt};
}

}  // namespace nimbrel::shell
