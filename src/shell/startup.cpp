#include "shell/startup.h"

#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "capture/app_state.h"
#include "capture/commands.h"
#include "capture/event_sink.h"
#include "cert/openssl_ptr.h"
#include "platform/diagnostics.h"
#include "platform/runtime.h"
#include "platform/thread_with_stack.h"
#include "platform/trace.h"
#include "proxy/proxy.h"
#include "shell/plugins.h"
#include "sysproxy/recovery_marker.h"
#include "sysproxy/system_proxy.h"

namespace nimbrel::shell {

namespace {

constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;
// Thread names are limited to 15 characters.
constexpr const char* context_thread_name = "gen-app-context";

constexpr std::string_view thread_failed_text = "unable to create thread with 8MiB stack: ";
constexpr std::string_view context_failed_text =
    "the generated application context failed while it was being created";
constexpr std::string_view build_failed_text = "failed to build the application: ";
constexpr std::string_view runtime_failed_text = "failed to create the async runtime: ";
constexpr std::string_view marker_refused_text = "recovery marker left unread: ";

// The process ends in run() alone, by one of these two.
[[noreturn]] void exit_with_fault(std::string_view message) {
    std::fflush(stdout);
    platform::write_diagnostic_line(message);
    std::fflush(stderr);
    // Without a console (the Windows program) nobody would see the line.
    toolkit::show_fault(main_window_title, message);
    std::exit(startup_fault_exit_code);
}

[[noreturn]] void exit_with_code(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}

void trace(std::string_view stage) { platform::startup_trace(std::string(stage)); }

/// Capture control's events leave for the pages through the application's event bridge. The
/// application is attached once it exists; nothing is emitted before the first command.
class WindowEventSink final : public capture::EventSink {
public:
    void attach(App* app) { app_.store(app, std::memory_order_release); }
    void emit(std::string_view event, const model::Json& payload) override {
        // Never waits: the payload is serialised here and queued for the main thread.
        if (App* app = app_.load(std::memory_order_acquire)) app->emit(event, payload);
    }
    void emit_text(std::string_view event, std::string payload_json) override {
        if (App* app = app_.load(std::memory_order_acquire))
            app->emit_serialized(std::string(event), std::move(payload_json));
    }

private:
    std::atomic<App*> app_{nullptr};
};

// The body of the context thread.
AppContext context_thread_body(EmbeddedAssetTable assets) { return build_app_context(std::move(assets)); }

// A marker left by a run that ended while the system proxy pointed at us. One that cannot be
// read or parsed is left alone without a word. One in a folder that is not the user's alone
// is left alone too, but named on standard error: the system proxy may still point at a
// port nobody serves, and nothing else would say why no warning came. Error: the fault of a
// poisoned lock.
Result<void> take_over_recovery_marker(App& app, const platform::TempDir& temp_dir) {
    auto folder = sysproxy::recovery_folder_path(temp_dir);
    if (!folder) return {};
    auto marker = sysproxy::read_recovery_marker(*folder);
    if (!marker && marker.error().kind == sysproxy::MarkerReadError::Kind::FolderRefused) {
        platform::write_diagnostic_line(marker_refused_text, marker.error().text);
    }
    if (!marker || !marker->has_value()) return {};
    return app.state<capture::AppState>().hold_recovered_snapshot(std::move(**marker));
}

Result<std::unique_ptr<platform::Runtime>> make_exit_runtime() {
    try {
        return std::make_unique<platform::Runtime>();
    } catch (const std::exception& error) {
        return make_error(std::string(runtime_failed_text) + error.what());
    }
}

}  // namespace

void install_tls_provider() {
    // The default provider carries the suites and groups the proxy configures; loading it a
    // second time is refused, and either outcome is fine.
    OPENSSL_init_ssl(
        cert::openssl_init_options | OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
        nullptr);
    (void)OSSL_PROVIDER_load(nullptr, "default");
}

Result<AppContext> build_context_on_thread(EmbeddedAssetTable assets) {
    std::optional<AppContext> context;
    std::string failure;
    auto body = [&] {
        // The thread's edge: a fault inside it (no memory) must end the start-up with its
        // report, not take the process down unreported.
        try {
            context = context_thread_body(std::move(assets));
        } catch (...) {
            failure = exception_text(std::current_exception());
        }
    };
    NIMBREL_TRY(with_context(thread_failed_text, platform::run_on_thread_with_stack(
                                                     context_thread_stack, context_thread_name, body)));
    // The thread's own report, then the start-up's.
    if (!context)
        return make_error("thread '" + std::string(context_thread_name) + "' failed: " + failure + "\n" +
                          std::string(context_failed_text));
    return std::move(*context);
}

Result<void> setup_app(App& app, const platform::TempDir& temp_dir) {
    trace(stage_setup_start);
    NIMBREL_TRY(WindowBuilder(app, std::string(main_window_label), std::string(main_window_start_page))
                    .title(std::string(main_window_title))
                    .inner_size(main_window_width, main_window_height)
                    .min_inner_size(main_window_min_width, main_window_min_height)
                    .fullscreen(false)
                    .maximized(false)
                    .center()
                    .on_page_load(handle_page_load)
                    .build());
    trace(stage_main_built_visible);
    if (auto held = take_over_recovery_marker(app, temp_dir); !held) app.end_with_fault(held.error());
    return {};
}

void handle_page_load(Window&, const PageLoadPayload& payload) {
    trace(payload.event == PageLoadPayload::Event::Finished ? stage_page_load_finished
                                                            : stage_page_load_started);
}

void handle_run_event(App& app, RunEvent& event, const platform::Facilities& facilities) {
    if (event.kind() != RunEvent::Kind::ExitRequested) return;
    if (auto cleaned = exit_cleanup(app, facilities); !cleaned) app.end_with_fault(cleaned.error());
}

Result<void> exit_cleanup(App& app, const platform::Facilities& facilities) {
    auto& state = app.state<capture::AppState>();
    const bool restore = state.restore_proxy_on_exit();

    auto handle = state.take_proxy_handle();
    if (!handle) return make_error(std::string(capture::lock_proxy_handle_fault));
    std::optional<sysproxy::SystemProxySnapshot> snapshot;
    if (restore) {
        auto taken = state.take_snapshot();
        if (!taken) return make_error(std::string(capture::lock_snapshot_fault));
        snapshot = std::move(*taken);
    }
    const bool has_handle = handle->has_value() && static_cast<bool>(**handle);
    if (!has_handle && !snapshot) return {};

    NIMBREL_TRY(auto runtime, make_exit_runtime());
    // The proxy stops first, so that nothing switches the system proxy behind the restore.
    if (has_handle) (void)proxy::stop_proxy_on_exit(*runtime, std::move(**handle));
    if (snapshot) {
        if (sysproxy::restore_system_proxy_blocking(*runtime, facilities.registry, *snapshot)) {
            if (auto folder = sysproxy::recovery_folder_path(facilities.temp_dir))
                (void)sysproxy::remove_recovery_marker(*folder);
        }
    }
    runtime->shutdown();
    return {};
}

Result<std::unique_ptr<App>> assemble_app(const platform::Facilities& facilities, EmbeddedAssetTable assets) {
    AppBuilder builder;
    builder.plugin(opener_plugin());
    builder.plugin(dialog_plugin());

    std::shared_ptr<capture::AppState> state = capture::AppState::create(facilities.temp_dir);
    builder.manage(state);
    builder.setup([facilities](App& app) { return setup_app(app, facilities.temp_dir); });

    auto sink = std::make_shared<WindowEventSink>();
    // The dispatcher, and with it the shared async runtime, comes into being with the first
    // command; commands arrive on the main thread only.
    auto dispatcher = std::make_shared<std::unique_ptr<capture::CommandDispatcher>>();
    builder.invoke_handler([state, sink, dispatcher, facilities](App&, Invocation invocation) {
        if (!*dispatcher)
            *dispatcher = std::make_unique<capture::CommandDispatcher>(
                state, sink, platform::Runtime::shared(), facilities);
        Responder responder = invocation.responder;
        (*dispatcher)->dispatch(invocation.command, invocation.args, [responder](Result<model::Json> reply) {
            responder.settle(reply);
        });
    });

    NIMBREL_TRY(AppContext context, build_context_on_thread(std::move(assets)));
    NIMBREL_TRY(auto app, with_context(build_failed_text, builder.build(std::move(context))));
    sink->attach(app.get());
    return app;
}

void run() {
    install_tls_provider();
    trace(stage_builder_start);

    // Everything below reaches the machine through these, wired here once.
    const platform::Facilities facilities = platform::system_facilities();
    auto app = assemble_app(facilities, EmbeddedAssetTable::built_in());
    if (!app) exit_with_fault(app.error());
    App* running = app.value().release();  // lives until the process ends
    const RunEnd ended =
        running->run([facilities](App& app, RunEvent& event) { handle_run_event(app, event, facilities); });
    if (ended.fault) exit_with_fault(*ended.fault);
    exit_with_code(ended.exit_code);
}

}  // namespace nimbrel::shell
