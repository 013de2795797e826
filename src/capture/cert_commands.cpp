#include "capture/cert_commands.h"

// g++ 12 reports the coroutine frame's sized delete of Asio's awaitables as mismatched with
// its allocation; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <mutex>
#include <string>
#include <vector>

#include "capture/app_state.h"
#include "capture/texts.h"
#include "cert/authority.h"
#include "cert/trust_status.h"
#include "platform/child_process.h"

namespace nimbrel::capture {

namespace {

// The trust installation: nothing on success, else the text that explains the failure.
boost::asio::awaitable<Result<void>> run_certutil(platform::Runtime* runtime, std::string cert_path) {
    std::vector<std::string> arguments{"-user", "-addstore", "Root"};
    arguments.push_back(std::move(cert_path));
    auto exit_code = co_await platform::run_child_process(*runtime, std::string(text::certutil_program),
                                                          std::move(arguments));
    if (!exit_code) co_return make_error(std::string(text::failed_to_execute_certutil) + exit_code.error());
    if (*exit_code != 0) co_return make_error(std::string(text::failed_to_install_ca_certificate));
    co_return Result<void>{};
}

}  // namespace

Result<model::AppStatus> generate_ca(AppState& state) {
    auto root = cert::load_or_create_root_ca(cert::ca_folder_path());
    auto status = state.status()->lock();
    if (!status) return make_error(status.error());
    (*status)->certificateStatus = std::string(cert::kStatusUntrusted);
    if (root) {
        (*status)->lastError.reset();
    } else {
        (*status)->lastError = std::string(text::failed_to_generate_ca) + root.error();
    }
    return **status;
}

Result<model::AppStatus> reset_ca(AppState& state) {
    auto folder = cert::ca_folder_path();
    auto status = state.status()->lock();
    if (!status) return make_error(status.error());
    auto removed = cert::remove_ca_files(folder);  // takes the CA files lock after status
    if (removed) {
        (*status)->lastError.reset();
    } else {
        (*status)->lastError = std::string(text::failed_to_remove_ca_files) + removed.error();
    }
    (*status)->certificateStatus = std::string(cert::kStatusMissing);
    return **status;
}

boost::asio::awaitable<Result<model::AppStatus>> install_ca(std::shared_ptr<AppState> state,
                                                            platform::Runtime* runtime) {
    auto folder = cert::ca_folder_path();
    std::string cert_path = (folder / cert::kCaCertFileName).string();

    auto root = cert::load_or_create_root_ca(folder);
    if (!root) {
        auto status = state->status()->lock();
        if (!status) co_return make_error(status.error());
        (*status)->certificateStatus = std::string(cert::kStatusUntrusted);
        (*status)->lastError = std::string(text::failed_to_generate_ca) + root.error();
        co_return **status;
    }

    Result<void> installed = co_await run_certutil(runtime, cert_path);

    auto status = state->status()->lock();
    if (!status) co_return make_error(status.error());
    if (installed) {
        // The serial recorded is the one of the root that was loaded for this installation.
        // Reading ca_cert.pem again here would record a root that a reset and a new
        // creation put there while certutil ran, one that was never installed.
        Result<void> persisted = [&]() -> Result<void> {
            auto serial = cert::certificate_serial(root->cert_pem);
            if (!serial) return make_error(serial.error());
            std::lock_guard files(cert::ca_files_lock());
            return cert::save_certificate_status(folder, cert::kStatusTrusted, *serial);
        }();
        (*status)->certificateStatus = std::string(cert::kStatusTrusted);
        if (persisted) {
            (*status)->lastError.reset();
        } else {
            (*status)->lastError = std::string(text::ca_trusted_but_not_persisted) + persisted.error();
        }
    } else {
        (*status)->certificateStatus = std::string(cert::kStatusUntrusted);
        (*status)->lastError = installed.error() + std::string(text::manual_install_required_at) + cert_path;
    }
    co_return **status;
}

}  // namespace nimbrel::capture
