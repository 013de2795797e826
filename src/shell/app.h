#pragma once
// A small desktop web-view application framework: an application builder (plugins, one
// managed state, a setup hook, a command handler), a run loop that reports when it is ready
// and when the application is about to exit, a command bridge and an event bridge to the
// pages, and the embedded interface served under the application's own origin. This file and
// its .cpp hold what is the same on every system; the window toolkit and the web view (GTK 3
// and WebKitGTK on Linux, Win32 and WebView2 on Windows) live in the *_gtk.cpp and
// *_windows.cpp files behind shell/toolkit.h. The toolkit is touched on the main thread only;
// everything that other threads send to a page goes through the one MainQueue.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "model/json.h"
#include "model/result.h"
#include "shell/app_context.h"
#include "shell/ipc.h"
#include "shell/main_queue.h"
#include "shell/toolkit.h"

namespace nimbrel::shell {

class App;
class Window;

namespace detail {
struct ResponderState;
}

/// The reply channel of one command from a page. Copies share the channel; the first
/// resolve() or reject() wins and later ones are ignored. Callable from any thread: the value
/// is serialised on the calling thread and reaches the page through the main-thread queue.
class Responder {
public:
    Responder() = default;
    explicit Responder(std::shared_ptr<detail::ResponderState> state) : state_(std::move(state)) {}

    /// Resolves the page's promise with `value`.
    void resolve(const Json& value) const;
    /// Rejects the page's promise with `error` as a plain string.
    void reject(std::string_view error) const;
    /// Resolves or rejects from a result.
    void settle(const Result<Json>& result) const;

    /// The web view whose page sent the command.
    std::uint64_t view() const;
    /// The random id of the page document that sent the command.
    const std::string& document() const;

private:
    std::shared_ptr<detail::ResponderState> state_;
};

/// One command from a page, as the command handler receives it.
struct Invocation {
    std::string command;
    Json args;
    std::string window_label;
    Responder responder;
};

/// A group of framework commands ("plugin:<name>|<command>").
class Plugin {
public:
    virtual ~Plugin() = default;
    /// The group name: "dialog", "opener", ...
    virtual std::string_view name() const = 0;
    /// Called once when the application is built, on the main thread.
    virtual void initialize(App&) {}
    /// Runs `command` (the part after "|"); false when the plugin has no such command, in
    /// which case the responder has not been used.
    virtual bool handle(App& app, Window& window, std::string_view command, const Json& args,
                        const Responder& responder) = 0;
};

/// What the run loop reports to the run-event callback.
class RunEvent {
public:
    enum class Kind {
        Ready,          ///< the loop runs; the setup hook has already run
        ExitRequested,  ///< the last window is gone; the application will exit unless held back
        Exit,           ///< the loop has ended; App::run() returns after the callback
    };

    RunEvent(Kind kind, std::optional<int> code = std::nullopt) : kind_(kind), code_(code) {}
    Kind kind() const { return kind_; }
    /// Exit code asked for, if any (ExitRequested only).
    std::optional<int> code() const { return code_; }
    /// Holds an ExitRequested back: the loop keeps running.
    void prevent_exit() { prevented_ = true; }
    bool exit_prevented() const { return prevented_; }

private:
    Kind kind_;
    std::optional<int> code_;
    bool prevented_ = false;
};

/// How the run loop ended: with the exit code asked for, or stopped by a fault.
struct RunEnd {
    /// The code given to request_exit(), 0 when none was.
    int exit_code = 0;
    /// The fault's message for standard error; exit_code is then not used.
    std::optional<std::string> fault;
};

using SetupHook = std::function<Result<void>(App&)>;
using CommandHandler = std::function<void(App&, Invocation)>;
using RunEventHandler = std::function<void(App&, RunEvent&)>;

/// Collects what the application is made of; build() turns it into the application.
class AppBuilder {
public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;

    /// Registers a framework plugin.
    AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
    /// The one managed value, reachable as app.state<T>().
    template <typename T>
    AppBuilder& manage(std::shared_ptr<T> value) {
        managed_ = std::static_pointer_cast<void>(std::move(value));
        managed_type_ = std::type_index(typeid(T));
        return *this;
    }
    /// Runs once on the main thread when the run loop is ready, before the Ready event. An error
    /// it returns ends the run with the fault "Failed to setup app: " followed by the error.
    AppBuilder& setup(SetupHook hook);
    /// Receives every command of the program's own (names without "plugin:").
    AppBuilder& invoke_handler(CommandHandler handler);

    /// Prepares the window toolkit and the web engine's shared parts. Fails with a text when
    /// there is no display or the toolkit cannot be set up.
    Result<std::unique_ptr<App>> build(AppContext context);

private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::shared_ptr<void> managed_;
    std::type_index managed_type_ = std::type_index(typeid(void));
    SetupHook setup_;
    CommandHandler handler_;
};

/// The built application. Lives until the process ends.
class App {
public:
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    /// The managed value; std::logic_error when T is not the managed type.
    template <typename T>
    T& state() const {
        if (!managed_ || managed_type_ != std::type_index(typeid(T)))
            throw std::logic_error("state not managed");
        return *static_cast<T*>(managed_.get());
    }
    /// A shared handle to the managed value.
    template <typename T>
    std::shared_ptr<T> state_handle() const {
        state<T>();
        return std::static_pointer_cast<T>(managed_);
    }

    const AppContext& context() const { return context_; }

    /// Sends an event to every page listener of `event`. Any thread; never waits for the main
    /// thread. The payload is serialised on the calling thread.
    void emit(std::string_view event, const Json& payload);
    /// The same with an already serialised JSON payload.
    void emit_serialized(std::string event, std::string payload_json);

    /// The queue every other thread uses to reach the main thread.
    MainQueue& main_queue() { return queue_; }

    /// Hands the application to the run loop and returns when the loop has ended. The caller
    /// ends the process with what it returns.
    RunEnd run(RunEventHandler on_event);

    /// Asks the application to exit as if its last window had been closed. Main thread.
    void request_exit(std::optional<int> code = std::nullopt);

    /// Stops the run loop because of a fault: run() returns `message` and raises no further run
    /// event. Main thread; the first fault wins, and none counts once the exit was accepted.
    void end_with_fault(std::string message);

    /// The open window labelled `label`, or null.
    Window* window(std::string_view label) const;

    // ---- used by the toolkit files, Window and the plugins (main thread) ----
    NativeApp& native() const { return *native_; }
    const std::string& bridge_token() const { return token_; }
    ListenerRegistry& listeners() { return listeners_; }
    /// Registers a created window; the app owns it until its native window is destroyed.
    Window& adopt(std::unique_ptr<Window> window);
    /// Drops a window without asking to exit (one whose creation failed).
    void forget(Window& window);
    /// Called by a window whose native window was destroyed.
    void window_destroyed(Window& window);
    /// A page message arrived from `window`'s web view.
    void page_message(Window& window, std::string_view text);
    /// `window`'s web view started a new document: its listeners are dropped.
    void document_replaced(Window& window);
    /// Queues a callback delivery for the page (main thread, flushed after the drain).
    void deliver_callback(std::uint64_t view, const std::string& document, std::uint32_t callback,
                          std::string value_json);
    /// Runs the setup hook and raises the Ready event; the toolkit's loop calls it once, first.
    void begin_loop();
    /// True once the application is on its way out (exit accepted or a fault).
    bool exiting() const { return exiting_; }

private:
    friend class AppBuilder;
    App(AppContext context);

    void deliver_event(const std::string& event, const std::string& payload_json);
    void flush_deliveries();
    void route_framework_command(Window& window, const std::string& command, const Json& args,
                                 const Responder& responder);

    AppContext context_;
    MainQueue queue_;
    std::string token_;
    ListenerRegistry listeners_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::shared_ptr<void> managed_;
    std::type_index managed_type_ = std::type_index(typeid(void));
    SetupHook setup_;
    CommandHandler handler_;
    RunEventHandler on_event_;
    NativeAppPtr native_;  ///< the toolkit's side, defined by app_gtk.cpp or app_windows.cpp
    bool exiting_ = false;
    int exit_code_ = 0;
    std::optional<std::string> fault_;
    std::map<std::uint64_t, std::unique_ptr<Window>> windows_;
    std::map<std::uint64_t, DeliveryBatch> batches_;
};

}  // namespace nimbrel::shell
