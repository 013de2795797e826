#include "shell/app.h"

#include "capture/texts.h"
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
    std::unique_ptr<App> app(new App(std::move(context)));
    app->plugins_ = std::move(plugins_);
    app->managed_ = std::move(managed_);
    app->managed_type_ = managed_type_;
    app->setup_ = std::move(setup_);
    app->handler_ = std::move(handler_);
    NIMBREL_TRY(app->native_, toolkit::start(*app));
    for (auto& plugin : app->plugins_) plugin->initialize(*app);
    return app;
}

// ---- App -----------------------------------------------------------------------------------

App::App(AppContext context)
    : context_(std::move(context)), queue_([this] { toolkit::wake(*this); }), token_(make_bridge_token()) {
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
        if (it == windows_.end() || !it->second->native()) continue;
        // Replies and events go to the application's own pages only.
        if (!is_app_uri(it->second->current_uri())) continue;
        it->second->evaluate_script(script);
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

void App::forget(Window& window) {
    listeners_.forget_view(window.view_id());
    batches_.erase(window.view_id());
    auto it = windows_.find(window.view_id());
    if (it == windows_.end()) return;
    // The Window may be inside one of its own toolkit callbacks: delete it from the loop.
    Window* raw = it->second.release();
    windows_.erase(it);
    queue_.post([raw] { delete raw; });
}

void App::window_destroyed(Window& window) {
    forget(window);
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
    toolkit::quit_loop(*this);
}

void App::end_with_fault(std::string message) {
    // Once the exit is under way (the window closed, the session ending), what it cut short is
    // no fault: a set-up whose wait it ended, say. A message box then would only stand in the
    // way of the end, at log-off in front of the system's own screen.
    if (fault_ || exiting_) return;
    fault_ = std::move(message);
    exiting_ = true;
    toolkit::quit_loop(*this);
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
        responder.reject(capture::command_not_found_text(message.command));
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
    responder.reject(capture::command_not_found_text(command));
}

void App::begin_loop() {
    if (setup_) {
        auto result = setup_(*this);
        if (!result) end_with_fault(std::string(setup_failed_text) + result.error());
    }
    // A run that ended during the set-up is not ready for anything.
    if (fault_ || exiting_) return;
    RunEvent ready(RunEvent::Kind::Ready);
    if (on_event_) on_event_(*this, ready);
}

RunEnd App::run(RunEventHandler on_event) {
    on_event_ = std::move(on_event);
    toolkit::run_loop(*this);
    if (fault_) return RunEnd{.fault = fault_};
    RunEvent exit(RunEvent::Kind::Exit, exit_code_);
    if (on_event_) on_event_(*this, exit);
    return RunEnd{.exit_code = exit_code_, .fault = std::nullopt};
}

}  // namespace nimbrel::shell
