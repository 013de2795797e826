#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "capture/capture_control.h"
#include "model/json_fwd.h"
#include "model/result.h"

namespace nimbrel::capture {

/// What the interface can invoke: maps a command name and its JSON argument object to a JSON
/// reply or an error text. Keeps no state of its own between invocations and needs no window.
///
/// The eleven synchronous commands (get_app_status, get_settings, update_settings,
/// clear_sessions, list_sessions, get_session_detail, export_sessions,
/// get_mobile_setup_info, generate_ca, reset_ca, startup_trace_from_frontend) run on the
/// calling thread and reply before dispatch() returns. install_ca, start_capture and
/// stop_capture run as tasks on the runtime and reply later from one of its workers.
class CommandDispatcher {
public:
    /// Receives the reply exactly once, from any thread: the JSON value, or the error text
    /// (to be rejected to the page as a plain string).
    using Reply = std::function<void(Result<model::Json>)>;

    /// Choices for tests and tools.
    struct Options {
        /// Upstream trust store of every capture start; the built-in roots when null.
        std::shared_ptr<const cert::TrustAnchors> trust_anchors;
    };

    /// The commands reach the machine through `facilities`: the registry (system proxy), the
    /// temporary directory (CA folder, recovery marker), child processes (certutil) and the
    /// LAN probe (get_mobile_setup_info).
    CommandDispatcher(std::shared_ptr<AppState> state, std::shared_ptr<EventSink> events,
                      platform::Runtime& runtime, platform::Facilities facilities, Options options = {});
    ~CommandDispatcher();

    /// Runs one invocation. `args` is the argument object (keys are argument names; keys a
    /// command does not read are ignored). A name that is not a command (matched exactly,
    /// case included) is answered with "Command {} not found" and false is returned; true
    /// otherwise. Argument errors are answered with
    /// "invalid args `{key}` for command `{command}`: {reader's error}" and the body does
    /// not run.
    bool dispatch(std::string_view command, const model::Json& args, Reply reply);

    /// True when `command` names one of the fourteen commands.
    static bool is_command(std::string_view command);

    /// True for install_ca, start_capture and stop_capture.
    static bool is_async_command(std::string_view command);

private:
    std::shared_ptr<AppState> state_;
    /// What every command works with: the event sink, the runtime, the trust store and the
    /// facilities.
    CaptureServices services_;
};

}  // namespace nimbrel::capture
