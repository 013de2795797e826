#include "capture/capture_control.h"

#include <optional>
#include <string>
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

std::string crash_recovery_failure(std::string_view prefix, const std::string& error) {
    return std::string(prefix) + error + std::string(text::crash_recovery_unavailable);
}

// Creates the recovery folder and writes the marker for `snapshot`; the failure text for
// lastError, or nothing.
std::optional<std::string> write_recovery_marker_for(const platform::TempDir& temp_dir,
                                                     const sysproxy::SystemProxySnapshot& snapshot) {
    auto folder = sysproxy::recovery_folder_path(temp_dir);
    if (!folder) return crash_recovery_failure(text::failed_to_create_recovery_directory, folder.error());
    if (auto created = sysproxy::create_recovery_folder(*folder); !created) {
        return crash_recovery_failure(text::failed_to_create_recovery_directory, created.error());
    }
    if (auto written = sysproxy::write_recovery_marker(*folder, snapshot); !written) {
        return crash_recovery_failure("", written.error());
    }
    return std::nullopt;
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

}  // namespace

boost::asio::awaitable<Result<model::AppStatus>> start_capture(std::shared_ptr<AppState> state,
                                                               CaptureServices services) {
    // 1. Running check, holding proxy_handle then status.
    {
        NIMBREL_CO_TRY(auto slot, state->proxy_handle().lock());
        if (slot->has_value()) {
            NIMBREL_CO_TRY(auto status, state->status()->lock());
            co_return *status;
        }
    }

    // 2. One copy of the settings for the whole start.
    model::AppSettings settings;
    {
        NIMBREL_CO_TRY(auto locked, state->settings()->lock());
        settings = *locked;
    }

    // 3.-4. A fresh channel and the listener. On a bind failure both channel ends go.
    auto channel = proxy::make_capture_channel(services.runtime->executor(), proxy::capture_channel_capacity);
    proxy::EventReceiver receiver = std::move(channel.second);
    auto trust = services.trust_anchors ? services.trust_anchors : cert::builtin_trust_anchors();
    NIMBREL_CO_TRY(
        proxy::ProxyHandle started,
        co_await proxy::start_proxy(settings, std::move(channel.first), trust,
                                    proxy::ProxyServices{*services.runtime, services.facilities.temp_dir}));

    // 5. Keep the handle; one still in the slot (an overlapping start) is dropped, which
    // ends its accept loop.
    {
        std::optional<proxy::ProxyHandle> replaced;
        NIMBREL_CO_TRY(auto slot,
                       state->proxy_handle().lock());  // on an error the new handle is dropped: its loop ends
        replaced = std::exchange(*slot, std::move(started));
        slot.unlock();
    }

    // 6. The consumer of this capture.
    spawn_capture_event_consumer(services.runtime->executor(), services.sink, std::move(receiver),
                                 state->status(), state->sessions());

    // 7.-11. The system proxy.
    ProxyOutcome outcome{std::string(text::proxy_enabled), std::nullopt};
    if (settings.autoEnableSystemProxy) {
        std::string host = sysproxy::system_proxy_host(settings.listenAddress);
        sysproxy::EnableProxyResult switched =
            co_await sysproxy::enable_system_proxy(services.facilities.registry, host, settings.port);
        if (!switched.ok()) {
            outcome = {std::string(text::proxy_error), *switched.error +
                                                           std::string(text::configure_proxy_manually) +
                                                           host + ":" + std::to_string(settings.port)};
        }
        if (switched.snapshot) {
            auto held = keep_snapshot(*state, *switched.snapshot);
            if (!held) {
                // No stop or exit step can read the slot any more, so the setting that is now
                // switched would never come back: put it back at once, and leave the marker
                // for the next start if even that fails.
                Status restored =
                    co_await sysproxy::restore_system_proxy(services.facilities.registry, *switched.snapshot);
                if (!restored)
                    (void)write_recovery_marker_for(services.facilities.temp_dir, *switched.snapshot);
                co_return make_error(held.error());
            }
            // The marker is written whenever a snapshot is held, also after a switch-on that
            // failed half-way: the registry is already changed and a crash must be recoverable.
            auto marker_failure = write_recovery_marker_for(services.facilities.temp_dir, *held);
            if (marker_failure && switched.ok())
                outcome = {std::string(text::proxy_error), std::move(marker_failure)};
        }
    }

    // 12.-13.
    model::AppStatus copy;
    {
        NIMBREL_CO_TRY(auto status, state->status()->lock());
        status->captureStatus = std::string(text::capture_running);
        status->proxyStatus = outcome.proxy_status;
        status->port = settings.port;
        status->lastError = outcome.error;
        copy = *status;
    }
    emit_status_changed(*services.sink, copy);
    co_return copy;
}

boost::asio::awaitable<Result<model::AppStatus>> stop_capture(std::shared_ptr<AppState> state,
                                                              CaptureServices services) {
    NIMBREL_CO_TRY(auto handle, state->take_proxy_handle());
    if (handle.has_value()) {
        // A failed accept loop counts as stopped all the same.
        Result<void> stopped = co_await handle->stop();
        (void)stopped;
    }

    NIMBREL_CO_TRY(auto snapshot, state->take_snapshot());

    ProxyOutcome outcome{std::string(text::proxy_disabled), std::nullopt};
    if (snapshot.has_value()) {
        Status restored =
            co_await sysproxy::restore_system_proxy(services.facilities.registry, std::move(*snapshot));
        if (restored) {
            remove_recovery_marker_ignoring_failure(services.facilities.temp_dir);
        } else {
            outcome = {std::string(text::proxy_error),
                       std::string(text::failed_to_restore_system_proxy) + restored.error()};
        }
    }

    model::AppStatus copy;
    {
        NIMBREL_CO_TRY(auto status, state->status()->lock());
        status->captureStatus = std::string(text::capture_stopped);
        status->proxyStatus = outcome.proxy_status;
        status->lastError = outcome.error;
        copy = *status;
    }
    emit_status_changed(*services.sink, copy);
    co_return copy;
}

}  // namespace nimbrel::capture
