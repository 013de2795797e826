#pragma once
// What each system's toolkit files (app_gtk.cpp, app_windows.cpp) provide to the shared
// framework in app.cpp. Everything here runs on the main thread, except wake().

#include <memory>
#include <string_view>

#include "model/result.h"

namespace nimbrel::shell {

class App;
struct NativeApp;

namespace toolkit {
/// Releases the toolkit's side of the application.
void destroy(NativeApp* native);
}  // namespace toolkit

/// Deletes the toolkit's side of an App through toolkit::destroy.
struct NativeAppDeleter {
    void operator()(NativeApp* native) const { toolkit::destroy(native); }
};
using NativeAppPtr = std::unique_ptr<NativeApp, NativeAppDeleter>;

namespace toolkit {

/// Opens the display, prepares the web engine's shared parts (the application's origin, the
/// default window icon) for `app`. Fails with a text that says what is missing.
Result<NativeAppPtr> start(App& app);

/// Asks the main loop to drain the application's queue soon. Any thread; never waits.
void wake(App& app);

/// Runs the main loop: calls app.begin_loop() first, then dispatches until quit_loop().
void run_loop(App& app);

/// Makes run_loop() return once the current dispatch is done.
void quit_loop(App& app);

/// Shows a start-up fault to the user where standard error may be seen by nobody (a windowed
/// program without a console), and returns once the user has read it. Does nothing where a
/// terminal or a launcher keeps standard error.
void show_fault(std::string_view title, std::string_view message);

}  // namespace toolkit

}  // namespace nimbrel::shell
