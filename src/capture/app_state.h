#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/app_records.h"
#include "model/guarded.h"
#include "model/result.h"
#include "proxy/proxy.h"
#include "sysproxy/snapshot.h"

namespace nimbrel::platform {
class TempDir;
}

namespace nimbrel::capture {

class SessionStore;

/// The context of the fault of a step that stops on a poisoned lock (the consumer and the
/// setup step): "{context}{the lock's error}".
inline constexpr std::string_view lock_status_prefix = "lock status: ";
inline constexpr std::string_view lock_sessions_prefix = "lock sessions: ";
inline constexpr std::string_view lock_snapshot_prefix = "lock snapshot: ";

/// The faults of the exit step on a poisoned lock: the lock's name alone.
inline constexpr std::string_view lock_proxy_handle_fault = "lock proxy handle";
inline constexpr std::string_view lock_snapshot_fault = "lock snapshot";

/// The one shared state of the running program, built once before the window exists and
/// alive until the process ends. Never copied.
///
/// Each slot has its own lock. Where two are held at once the order is
/// proxy_handle → status → sessions; the certificate commands take status before the CA
/// files lock. No lock is held across a wait on the network, a child process or a task.
/// status, settings and sessions sit in shared cells so that a capture's consumer can keep
/// them without keeping the state.
class AppState {
public:
    using StatusCell = std::shared_ptr<Guarded<model::AppStatus>>;
    using SettingsCell = std::shared_ptr<Guarded<model::AppSettings>>;
    using SessionsCell = std::shared_ptr<Guarded<SessionStore>>;
    using ProxyHandleSlot = Guarded<std::optional<proxy::ProxyHandle>>;
    using SnapshotSlot = Guarded<std::optional<sysproxy::SystemProxySnapshot>>;

    /// The state for start-up: the certificate status is read from the CA folder in
    /// `temp_dir` (every problem of the CA files is folded into that text). Cannot fail.
    static std::shared_ptr<AppState> create(const platform::TempDir& temp_dir);

    /// A fresh state with the given certificate status ("missing", "untrusted" or
    /// "trusted"), default settings, an empty store, empty slots and no lock poisoned.
    static std::shared_ptr<AppState> with_certificate_status(std::string certificate_status);

    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    /// The status record (shared cell).
    const StatusCell& status() const { return status_; }
    /// The settings (shared cell).
    const SettingsCell& settings() const { return settings_; }
    /// The session store (shared cell).
    const SessionsCell& sessions() const { return sessions_; }
    /// The running proxy's handle; empty while no capture runs.
    ProxyHandleSlot& proxy_handle() { return proxy_handle_; }
    /// The saved system-proxy state (from a switch-on or from the recovery marker).
    SnapshotSlot& snapshot() { return snapshot_; }

    /// Takes the proxy handle out, leaving the slot empty. Error: poisoned_lock_text.
    Result<std::optional<proxy::ProxyHandle>> take_proxy_handle();

    /// Takes the snapshot out, leaving the slot empty. Error: poisoned_lock_text.
    Result<std::optional<sysproxy::SystemProxySnapshot>> take_snapshot();

    /// restoreProxyOnExit of the current settings; a poisoned settings lock counts as true.
    bool restore_proxy_on_exit();

    /// The setup step's handling of a snapshot read from the recovery marker: status gets
    /// proxyStatus "error" with the recovery warning (sysproxy::recovery_warning), then the
    /// snapshot slot is replaced by this snapshot (one lock at a time, no event).
    /// Error: lock_status_fault or lock_snapshot_fault when that lock is poisoned.
    Result<void> hold_recovered_snapshot(sysproxy::SystemProxySnapshot snapshot);

private:
    explicit AppState(std::string certificate_status);

    StatusCell status_;
    SettingsCell settings_;
    SessionsCell sessions_;
    ProxyHandleSlot proxy_handle_;
    SnapshotSlot snapshot_;
};

}  // namespace nimbrel::capture
