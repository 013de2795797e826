#pragma once
// The certificate commands: each writes certificateStatus and lastError itself and returns
// the status; none emits an event.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "model/app_records.h"
#include "model/result.h"
#include "platform/facilities.h"

namespace nimbrel::platform {
class Runtime;
}

namespace nimbrel::capture {

class AppState;

/// Loads or creates the root in the CA folder of `temp_dir`, then records "untrusted"
/// (lastError cleared, or "Failed to generate CA: {}"). Error: the poisoned-lock text.
Result<model::AppStatus> generate_ca(AppState& state, const platform::TempDir& temp_dir);

/// Removes the three CA files under the status lock and records "missing" (lastError
/// cleared, or "Failed to remove CA files: {}"). Error: the poisoned-lock text.
Result<model::AppStatus> reset_ca(AppState& state, const platform::TempDir& temp_dir);

/// Loads or creates the root, runs `certutil -user -addstore Root {ca_cert.pem}` without any
/// lock held and records the outcome; on success ca_status.json names the serial of the
/// root that was loaded for the installation. The CA folder is in the facilities' temporary
/// directory, certutil one of their child processes, started from where their system
/// programs place it. Error: the poisoned-lock text.
boost::asio::awaitable<Result<model::AppStatus>> install_ca(std::shared_ptr<AppState> state,
                                                            platform::Runtime& runtime,
                                                            platform::Facilities facilities);

}  // namespace nimbrel::capture
