#include "capture/app_state.h"

#include "capture/session_store.h"
#include "capture/texts.h"
#include "cert/authority.h"
#include "cert/trust_status.h"
#include "sysproxy/recovery_marker.h"

namespace nimbrel::capture {

AppState::AppState(std::string certificate_status)
    : status_(std::make_shared<Guarded<model::AppStatus>>()),
      settings_(std::make_shared<Guarded<model::AppSettings>>()),
      sessions_(std::make_shared<Guarded<SessionStore>>(SessionStore(max_sessions))) {
    auto status = status_->lock();
    (*status)->certificateStatus = std::move(certificate_status);
}

AppState::~AppState() = default;

std::shared_ptr<AppState> AppState::create(const platform::TempDir& temp_dir) {
    return with_certificate_status(cert::load_certificate_status(cert::ca_folder_path(temp_dir)));
}

std::shared_ptr<AppState> AppState::with_certificate_status(std::string certificate_status) {
    return std::shared_ptr<AppState>(new AppState(std::move(certificate_status)));
}

Result<std::optional<proxy::ProxyHandle>> AppState::take_proxy_handle() {
    NIMBREL_TRY(auto handle, proxy_handle_.lock());
    return std::exchange(*handle, std::nullopt);
}

Result<std::optional<sysproxy::SystemProxySnapshot>> AppState::take_snapshot() {
    NIMBREL_TRY(auto snapshot, snapshot_.lock());
    return std::exchange(*snapshot, std::nullopt);
}

bool AppState::restore_proxy_on_exit() {
    auto settings = settings_->lock();
    if (!settings) return true;  // a failed holder must not cost the user their proxy setting
    return (*settings)->restoreProxyOnExit;
}

Result<void> AppState::hold_recovered_snapshot(sysproxy::SystemProxySnapshot snapshot) {
    {
        NIMBREL_TRY(auto status, with_context(lock_status_prefix, status_->lock()));
        status->proxyStatus = std::string(text::proxy_error);
        status->lastError = std::string(sysproxy::recovery_warning);
    }
    NIMBREL_TRY(auto slot, with_context(lock_snapshot_prefix, snapshot_.lock()));
    *slot = std::move(snapshot);
    return {};
}

}  // namespace nimbrel::capture
