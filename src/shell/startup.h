#pragma once
// The program's start-up, setup step, page-load traces and exit step, wired onto the
// application framework of app.h.

#include <string_view>

#include "model/result.h"
#include "platform/facilities.h"
#include "shell/app.h"
#include "shell/window.h"

namespace nimbrel::shell {

/// Window settings of the main window.
inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view main_window_title = "Nimbrel Capture";
inline constexpr std::string_view main_window_start_page = "index.html";
inline constexpr int main_window_width = 1100;
inline constexpr int main_window_height = 720;
inline constexpr int main_window_min_width = 760;
inline constexpr int main_window_min_height = 520;

/// Start-up stages written by the shell itself.
inline constexpr std::string_view stage_builder_start = "builder start";
inline constexpr std::string_view stage_setup_start = "setup start";
inline constexpr std::string_view stage_main_built_visible = "main built visible";
inline constexpr std::string_view stage_page_load_started = "main page load started";
inline constexpr std::string_view stage_page_load_finished = "main page load finished";

/// Exit code of every start-up fault.
inline constexpr int startup_fault_exit_code = 101;

/// The whole program: installs the TLS provider, builds the application on this machine's
/// facilities and runs it. Never returns: the process ends here, with the run loop's exit
/// code, or with code 101 and the fault's message on standard error.
[[noreturn]] void run();

/// What run() puts together before the loop, on the given facilities and interface files: the
/// builder with its plugins, the one AppState, the setup hook, the command handler routed to
/// capture control, and the context built on its own thread. Error: the start-up fault's
/// message.
Result<std::unique_ptr<App>> assemble_app(const platform::Facilities& facilities, EmbeddedAssetTable assets);

/// The setup hook: opens the main window and takes over a recovery marker left by an earlier
/// run in `temp_dir`. Returns the window-creation error; a poisoned lock ends the run with a
/// fault.
Result<void> setup_app(App& app, const platform::TempDir& temp_dir);

/// The main window's page-load handler: one trace line at the start and at the end of a load.
void handle_page_load(Window& window, const PageLoadPayload& payload);

/// The run-event callback: runs the exit step on the exit request, never holds the exit back.
/// A fault of the exit step ends the run with it.
void handle_run_event(App& app, RunEvent& event, const platform::Facilities& facilities);

/// Stops a running proxy and puts the system proxy back into the facilities' registry (when
/// restoreProxyOnExit is set), on a private runtime built only when there is work. Reports
/// nothing but a fault: a poisoned lock, or a runtime that cannot be built.
Result<void> exit_cleanup(App& app, const platform::Facilities& facilities);

/// Builds the application context on a thread with an 8 MiB stack and waits for it at once.
/// Error: the fault message when the thread cannot be created or the build fails with an
/// exception.
Result<AppContext> build_context_on_thread(EmbeddedAssetTable assets);

/// Installs the process-wide TLS defaults before anything builds a TLS configuration.
void install_tls_provider();

}  // namespace nimbrel::shell
