#include "capture/capture_control.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "capture/app_state.h"
#include "capture/consumer.h"
#include "capture/event_sink.h"
#include "capture/session_store.h"
#include "capture/texts.h"
#include "cert/trust_anchors.h"
#include "platform/registry.h"
#include "platform/runtime.h"
#include "platform/temp_dir.h"
#include "proxy/events.h"
#include "proxy/proxy.h"
#include "sysproxy/recovery_marker.h"
#include "sysproxy/system_proxy.h"

namespace nimbrel::capture {

namespace {

// What ends up in proxyStatus and lastError.
struct ProxyOutcome {
    std::string proxy_status;
    std::optional<std::string> error;
};

// Creates the recovery folder and writes the marker for `snapshot`.
Status write_recovery_marker_for(const platform::TempDir& temp_dir,
                                 const sysproxy::SystemProxySnapshot& snapshot) {
    NIMBREL_TRY(auto folder, with_context(text::failed_to_create_recovery_directory,
                                          sysproxy::recovery_folder_path(temp_dir)));
    NIMBREL_TRY(
        with_context(text::failed_to_create_recovery_directory, sysproxy::create_recovery_folder(folder)));
    return sysproxy::write_recovery_marker(folder, snapshot);
}

void remove_recovery_marker_ignoring_failure(const platform::TempDir& temp_dir) {
    if (auto folder = sysproxy::recovery_folder_path(temp_dir))
        (void)sysproxy::remove_recovery_marker(*folder);
}

// Keeps `fresh` in the snapshot slot unless the slot already holds one (the snapshot of the
// recovery marker, or of an overlapping start), and gives a copy of what the slot holds.
Result<sysproxy::SystemProxySnapshot> keep_snapshot(AppState& state, sysproxy::SystemProxySnapshot fresh) {
    NIMBREL_TRY(auto slot, state.snapshot().lock());
    if (!slot->has_value()) *slot = std::move(fresh);
    return **slot;
}

// The status of a capture that is already running, or nothing. Holds proxy_handle, then
// status, as every step that takes both does.
Result<std::optional<model::AppStatus>> status_if_running(AppState& state) {
    NIMBREL_TRY(auto slot, state.proxy_handle().lock());
    if (!slot->has_value()) return std::optional<model::AppStatus>();
    NIMBREL_TRY(auto status, state.status()->lock());
    return std::optional<model::AppStatus>(*status);
}

// One copy of the settings for the whole start.
Result<model::AppSettings> settings_for_start(AppState& state) {
    NIMBREL_TRY(auto settings, state.settings()->lock());
    return *settings;
}

// Binds the listener on a fresh channel and keeps its handle; gives the receiving end of the
// channel. On a bind failure both channel ends go.
boost::asio::awaitable<Result<proxy::EventReceiver>> bind_proxy(std::shared_ptr<AppState> state,
                                                                CaptureServices services,
                                                                model::AppSettings settings) {
    auto channel = proxy::make_capture_channel(services.runtime->executor(), proxy::capture_channel_capacity);
    proxy::EventReceiver receiver = std::move(channel.second);
    auto trust = services.trust_anchors ? services.trust_anchors : cert::builtin_trust_anchors();
    NIMBREL_CO_TRY(
        proxy::ProxyHandle started,
        co_await proxy::start_proxy(settings, std::move(channel.first), trust,
                                    proxy::ProxyServices{*services.runtime, services.facilities.temp_dir}));

    // One still in the slot (an overlapping start) is dropped once the slot is let go, which
    // ends its accept loop. On an error the new handle is dropped: its loop ends.
    std::optional<proxy::ProxyHandle> replaced;
    NIMBREL_CO_TRY(auto slot, state->proxy_handle().lock());
    replaced = std::exchange(*slot, std::move(started));
    slot.unlock();
    co_return receiver;
}

// Switches the system proxy to the listener when the settings ask for it, keeping the
// snapshot and writing the recovery marker.
boost::asio::awaitable<Result<ProxyOutcome>> switch_system_proxy(std::shared_ptr<AppState> state,
                                                                 CaptureServices services,
                                                                 model::AppSettings settings) {
    ProxyOutcome outcome{std::string(text::proxy_enabled), std::nullopt};
    if (!settings.autoEnableSystemProxy) co_return outcome;

    std::string host = sysproxy::system_proxy_host(settings.listenAddress);
    auto switched = co_await sysproxy::enable_system_proxy(services.facilities.registry, host, settings.port);
    // The setting as it was: held on success, and after a failure that had already changed it.
    std::optional<sysproxy::SystemProxySnapshot> before;
    if (switched) {
        before = *switched;
    } else {
        outcome = {std::string(text::proxy_error), switched.error().text +
                                                       std::string(text::configure_proxy_manually) + host +
                                                       ":" + std::to_string(settings.port)};
        before = switched.error().snapshot;
    }
    if (!before) co_return outcome;

    auto held = keep_snapshot(*state, *before);
    if (!held) {
        // No stop or exit step can read the slot any more, so the setting that is now
        // switched would never come back: put it back at once, and leave the marker for the
        // next start if even that fails.
        Status restored = co_await sysproxy::restore_system_proxy(services.facilities.registry, *before);
        if (!restored) (void)write_recovery_marker_for(services.facilities.temp_dir, *before);
        co_return pass_on_error(std::move(held));
    }
    // The marker is written whenever a snapshot is held, also after a switch-on that failed
    // half-way: the registry is already changed and a crash must be recoverable.
    auto marker = write_recovery_marker_for(services.facilities.temp_dir, *held);
    if (!marker && switched.ok())
        outcome = {std::string(text::proxy_error),
                   marker.error() + std::string(text::crash_recovery_unavailable)};
    co_return outcome;
}

// Stops the accept loop of the running capture, if any. A failed accept loop counts as
// stopped all the same.
boost::asio::awaitable<Status> stop_accept_loop(std::shared_ptr<AppState> state) {
    NIMBREL_CO_TRY(auto handle, state->take_proxy_handle());
    if (handle.has_value()) (void)co_await handle->stop();
    co_return Status{};
}

// Puts back the system proxy of a held snapshot, and removes the marker once it is back.
boost::asio::awaitable<Result<ProxyOutcome>> restore_held_snapshot(std::shared_ptr<AppState> state,
                                                                   CaptureServices services) {
    NIMBREL_CO_TRY(auto snapshot, state->take_snapshot());
    ProxyOutcome outcome{std::string(text::proxy_disabled), std::nullopt};
    if (!snapshot.has_value()) co_return outcome;
    Status restored =
        co_await sysproxy::restore_system_proxy(services.facilities.registry, std::move(*snapshot));
    if (!restored) {
        co_return ProxyOutcome{std::string(text::proxy_error),
                               std::string(text::failed_to_restore_system_proxy) + restored.error()};
    }
    remove_recovery_marker_ignoring_failure(services.facilities.temp_dir);
    co_return outcome;
}

// Records the capture state and the outcome, and tells the interface.
Result<model::AppStatus> record_capture_status(AppState& state, EventSink& sink,
                                               std::string_view capture_status, ProxyOutcome outcome,
                                               std::optional<std::uint16_t> port) {
    model::AppStatus copy;
    {
        NIMBREL_TRY(auto status, state.status()->lock());
        status->captureStatus = std::string(capture_status);
        status->proxyStatus = std::move(outcome.proxy_status);
        if (port) status->port = *port;
        status->lastError = std::move(outcome.error);
        copy = *status;
    }
    emit_status_changed(sink, copy);
    return copy;
}

}  // namespace

boost::asio::awaitable<Result<model::AppStatus>> start_capture(std::shared_ptr<AppState> state,
                                                               CaptureServices services) {
    NIMBREL_CO_TRY(auto running, status_if_running(*state));
    if (running) co_return std::move(*running);
    NIMBREL_CO_TRY(auto settings, settings_for_start(*state));
    NIMBREL_CO_TRY(auto receiver, co_await bind_proxy(state, services, settings));
    spawn_capture_event_consumer(services.runtime->executor(), services.sink, std::move(receiver),
                                 state->status(), state->sessions());
    NIMBREL_CO_TRY(auto outcome, co_await switch_system_proxy(state, services, settings));
    co_return record_capture_status(*state, *services.sink, text::capture_running, std::move(outcome),
                                    settings.port);
}

boost::asio::awaitable<Result<model::AppStatus>> stop_capture(std::shared_ptr<AppState> state,
                                                              CaptureServices services) {
    NIMBREL_CO_TRY(co_await stop_accept_loop(state));
    NIMBREL_CO_TRY(auto outcome, co_await restore_held_snapshot(state, services));
    co_return record_capture_status(*state, *services.sink, text::capture_stopped, std::move(outcome),
                                    std::nullopt);
}

}  // namespace nimbrel::capture
