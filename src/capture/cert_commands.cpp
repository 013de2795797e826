#include "capture/cert_commands.h"

#include <mutex>
#include <string>

#include "capture/app_state.h"
#include "capture/certutil.h"
#include "capture/texts.h"
#include "cert/authority.h"
#include "cert/trust_status.h"
#include "platform/path_text.h"

namespace nimbrel::capture {

Result<model::AppStatus> generate_ca(AppState& state, const platform::TempDir& temp_dir) {
    auto root = cert::load_or_create_root_ca(cert::ca_folder_path(temp_dir));
    NIMBREL_TRY(auto status, state.status()->lock());
    status->certificateStatus = std::string(cert::status_untrusted);
    if (root) {
        status->lastError.reset();
    } else {
        status->lastError = std::string(text::failed_to_generate_ca) + root.error();
    }
    return *status;
}

Result<model::AppStatus> reset_ca(AppState& state, const platform::TempDir& temp_dir) {
    auto folder = cert::ca_folder_path(temp_dir);
    NIMBREL_TRY(auto status, state.status()->lock());
    auto removed = cert::remove_ca_files(folder);  // takes the CA files lock after status
    if (removed) {
        status->lastError.reset();
    } else {
        status->lastError = std::string(text::failed_to_remove_ca_files) + removed.error();
    }
    status->certificateStatus = std::string(cert::status_missing);
    return *status;
}

boost::asio::awaitable<Result<model::AppStatus>> install_ca(std::shared_ptr<AppState> state,
                                                            platform::Runtime& runtime,
                                                            platform::Facilities facilities) {
    auto folder = cert::ca_folder_path(facilities.temp_dir);
    std::string cert_path = platform::path_to_utf8(folder / cert::ca_cert_file_name);

    auto root = cert::load_or_create_root_ca(folder);
    if (!root) {
        NIMBREL_CO_TRY(auto status, state->status()->lock());
        status->certificateStatus = std::string(cert::status_untrusted);
        status->lastError = std::string(text::failed_to_generate_ca) + root.error();
        co_return *status;
    }

    Result<void> installed =
        co_await run_certutil(runtime, facilities.child_processes, facilities.system_programs, cert_path);

    NIMBREL_CO_TRY(auto status, state->status()->lock());
    if (installed) {
        // The serial recorded is the one of the root that was loaded for this installation.
        // Reading ca_cert.pem again here would record a root that a reset and a new
        // creation put there while certutil ran, one that was never installed.
        Result<void> persisted = [&]() -> Result<void> {
            NIMBREL_TRY(auto serial, cert::certificate_serial(root->cert_pem));
            std::lock_guard files(cert::ca_files_lock());
            return cert::save_certificate_status(folder, cert::status_trusted, serial);
        }();
        status->certificateStatus = std::string(cert::status_trusted);
        if (persisted) {
            status->lastError.reset();
        } else {
            status->lastError = std::string(text::ca_trusted_but_not_persisted) + persisted.error();
        }
    } else {
        status->certificateStatus = std::string(cert::status_untrusted);
        status->lastError = installed.error() + std::string(text::manual_install_required_at) + cert_path;
    }
    co_return *status;
}

}  // namespace nimbrel::capture
