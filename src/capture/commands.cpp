#include "capture/commands.h"

#include <array>
#include <cstddef>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "capture/app_state.h"
#include "capture/arguments.h"
#include "capture/capture_control.h"
#include "capture/cert_commands.h"
#include "capture/consumer.h"
#include "capture/event_sink.h"
#include "capture/mobile.h"
#include "capture/sessions.h"
#include "capture/texts.h"
#include "model/json.h"
#include "platform/diagnostics.h"
#include "platform/lan_probe.h"
#include "platform/runtime.h"
#include "platform/trace.h"

namespace nimbrel::capture {

namespace {

using Json = model::Json;

// Looks up one payload argument and reads it; the whole "invalid args" text on failure.
template <typename Reader>
auto read_argument(std::string_view command, const Json& args, std::string_view key, Reader reader)
    -> decltype(reader(args)) {
    auto refuse = [&](const std::string& inner) {
        return make_error(invalid_args_text(key, command, inner));
    };
    if (args.is_binary()) return refuse(fill(text::bytes_payload, {command, key}));
    if (!args.is_object()) return refuse(fill(text::missing_required_key, {command, key}));
    auto found = args.find(std::string(key));
    if (found == args.end()) return refuse(fill(text::missing_required_key, {command, key}));
    auto value = reader(*found);
    if (!value) return refuse(value.error());
    return value;
}

// Argument readers: the one argument a command reads from its payload.
struct NoArgument {};

Result<NoArgument> no_argument(std::string_view, const Json&) { return NoArgument{}; }

Result<model::AppSettings> settings_argument(std::string_view command, const Json& args) {
    return read_argument(command, args, "settings", read_app_settings);
}

Result<SessionFilter> filter_argument(std::string_view command, const Json& args) {
    return read_argument(command, args, "filter", read_session_filter);
}

Result<std::string> id_argument(std::string_view command, const Json& args) {
    return read_argument(command, args, "id", read_string);
}

Result<ExportOptions> options_argument(std::string_view command, const Json& args) {
    return read_argument(command, args, "options", read_export_options);
}

Result<std::string> label_argument(std::string_view command, const Json& args) {
    return read_argument(command, args, "label", read_string);
}

// Handlers of the commands that run on the calling thread.
Result<model::AppStatus> app_status(AppState& state, const CaptureServices&, NoArgument) {
    NIMBREL_TRY(auto status, state.status()->lock());
    return *status;
}

Result<model::AppSettings> app_settings(AppState& state, const CaptureServices&, NoArgument) {
    NIMBREL_TRY(auto settings, state.settings()->lock());
    return *settings;
}

Result<model::AppSettings> replace_settings(AppState& state, const CaptureServices&,
                                            model::AppSettings given) {
    NIMBREL_TRY(auto settings, state.settings()->lock());
    *settings = std::move(given);
    return *settings;
}

Result<model::AppStatus> clear_all_sessions(AppState& state, const CaptureServices& services, NoArgument) {
    return clear_sessions(state, *services.sink);
}

Result<std::vector<model::SessionSummary>> session_list(AppState& state, const CaptureServices&,
                                                        SessionFilter filter) {
    return list_sessions(state, filter);
}

Result<model::SessionDetail> session_detail(AppState& state, const CaptureServices&, std::string id) {
    return get_session_detail(state, id);
}

Result<std::string> export_file(AppState& state, const CaptureServices&, ExportOptions options) {
    return export_sessions(state, options);
}

Result<MobileSetupInfo> mobile_setup_info(AppState& state, const CaptureServices& services, NoArgument) {
    return get_mobile_setup_info(state, services.facilities.lan_probe);
}

Result<model::AppStatus> new_ca(AppState& state, const CaptureServices& services, NoArgument) {
    return generate_ca(state, services.facilities.temp_dir);
}

Result<model::AppStatus> removed_ca(AppState& state, const CaptureServices& services, NoArgument) {
    return reset_ca(state, services.facilities.temp_dir);
}

Result<std::nullptr_t> trace_label(AppState&, const CaptureServices&, std::string label) {
    platform::startup_trace(std::move(label));
    return nullptr;
}

// Handlers of the commands that run as tasks on the runtime.
boost::asio::awaitable<Result<model::AppStatus>> start(std::shared_ptr<AppState> state,
                                                       CaptureServices services, NoArgument) {
    return start_capture(std::move(state), std::move(services));
}

boost::asio::awaitable<Result<model::AppStatus>> stop(std::shared_ptr<AppState> state,
                                                      CaptureServices services, NoArgument) {
    return stop_capture(std::move(state), std::move(services));
}

boost::asio::awaitable<Result<model::AppStatus>> install(std::shared_ptr<AppState> state,
                                                         CaptureServices services, NoArgument) {
    platform::Runtime& runtime = *services.runtime;
    return install_ca(std::move(state), runtime, services.facilities);
}

// Reply writers.
Json status_json(const model::AppStatus& status) { return model::to_json(status); }
Json settings_json(const model::AppSettings& settings) { return model::to_json(settings); }
Json detail_json(const model::SessionDetail& detail) { return model::to_json(detail); }
Json mobile_json(const MobileSetupInfo& info) { return to_json(info); }
Json path_json(const std::string& path) { return Json(path); }
Json null_json(std::nullptr_t) { return Json(nullptr); }

Json summaries_json(const std::vector<model::SessionSummary>& rows) {
    Json list = Json::array();
    for (const auto& row : rows) list.push_back(model::to_json(row));
    return list;
}

using InlineBody = Result<Json> (*)(AppState&, const CaptureServices&, std::string_view, const Json&);
using TaskBody = boost::asio::awaitable<Result<Json>> (*)(std::shared_ptr<AppState>, CaptureServices,
                                                          std::string, Json);

// A command's argument is read before its handler runs: an argument error leaves everything
// untouched.
template <auto read, auto handle, auto write>
Result<Json> run_inline(AppState& state, const CaptureServices& services, std::string_view command,
                        const Json& args) {
    NIMBREL_TRY(auto argument, read(command, args));
    NIMBREL_TRY(auto value, handle(state, services, std::move(argument)));
    return write(value);
}

template <auto read, auto handle, auto write>
boost::asio::awaitable<Result<Json>> run_task(std::shared_ptr<AppState> state, CaptureServices services,
                                              std::string command, Json args) {
    NIMBREL_CO_TRY(auto argument, read(command, args));
    NIMBREL_CO_TRY(auto value, co_await handle(std::move(state), std::move(services), std::move(argument)));
    co_return write(value);
}

// One row of the table: exactly one of the two bodies is set.
struct CommandEntry {
    std::string_view name;
    InlineBody run_inline = nullptr;
    TaskBody run_task = nullptr;
};

template <auto read, auto handle, auto write>
constexpr CommandEntry runs_inline(std::string_view name) {
    return {name, &run_inline<read, handle, write>, nullptr};
}

template <auto read, auto handle, auto write>
constexpr CommandEntry runs_as_task(std::string_view name) {
    return {name, nullptr, &run_task<read, handle, write>};
}

constexpr std::array<CommandEntry, 14> command_table{{
    runs_inline<no_argument, app_status, status_json>("get_app_status"),
    runs_inline<no_argument, app_settings, settings_json>("get_settings"),
    runs_inline<settings_argument, replace_settings, settings_json>("update_settings"),
    runs_inline<no_argument, clear_all_sessions, status_json>("clear_sessions"),
    runs_inline<filter_argument, session_list, summaries_json>("list_sessions"),
    runs_inline<id_argument, session_detail, detail_json>("get_session_detail"),
    runs_inline<options_argument, export_file, path_json>("export_sessions"),
    runs_inline<no_argument, mobile_setup_info, mobile_json>("get_mobile_setup_info"),
    runs_inline<no_argument, new_ca, status_json>("generate_ca"),
    runs_inline<no_argument, removed_ca, status_json>("reset_ca"),
    runs_inline<label_argument, trace_label, null_json>("startup_trace_from_frontend"),
    runs_as_task<no_argument, install, status_json>("install_ca"),
    runs_as_task<no_argument, start, status_json>("start_capture"),
    runs_as_task<no_argument, stop, status_json>("stop_capture"),
}};

const CommandEntry* find_command(std::string_view name) {
    for (const auto& entry : command_table) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// Replies exactly once: a task that is destroyed before it could reply (its runtime shut
// down) still answers, so that no caller waits for ever.
class ReplyOnce {
public:
    ReplyOnce(std::string command, CommandDispatcher::Reply reply)
        : command_(std::move(command)), reply_(std::move(reply)) {}
    ReplyOnce(ReplyOnce&& other) noexcept
        : command_(std::move(other.command_)), reply_(std::exchange(other.reply_, nullptr)) {}
    ReplyOnce(const ReplyOnce&) = delete;
    ReplyOnce& operator=(const ReplyOnce&) = delete;
    ReplyOnce& operator=(ReplyOnce&&) = delete;
    ~ReplyOnce() {
        if (reply_) send(make_error("command " + command_ + " was cancelled"));
    }

    void send(Result<Json> result) {
        auto reply = std::exchange(reply_, nullptr);
        if (!reply) return;
        try {
            reply(std::move(result));
        } catch (...) {
            // The receiver of the reply is gone and nothing else waits for it: say what was
            // lost, and go on.
            report_dropped("reply to command", command_, std::current_exception());
        }
    }

private:
    std::string command_;
    CommandDispatcher::Reply reply_;
};

std::string fault_text(std::string_view command, std::exception_ptr fault) {
    return "command " + std::string(command) + " failed: " + exception_text(std::move(fault));
}

// A fault inside the command is its reply, and the task's error: the task's completion
// handler reports it as it reports every failed task.
boost::asio::awaitable<Status> run_async_command(TaskBody body, std::string command, Json args,
                                                 std::shared_ptr<AppState> state, CaptureServices services,
                                                 ReplyOnce reply) {
    std::exception_ptr fault;
    try {
        reply.send(co_await body(std::move(state), std::move(services), command, std::move(args)));
    } catch (...) {
        fault = std::current_exception();
    }
    if (!fault) co_return Status{};
    reply.send(make_error(fault_text(command, fault)));
    co_return make_error(exception_text(std::move(fault)));
}

}  // namespace

CommandDispatcher::CommandDispatcher(std::shared_ptr<AppState> state, std::shared_ptr<EventSink> events,
                                     platform::Runtime& runtime, platform::Facilities facilities,
                                     Options options)
    : state_(std::move(state)),
      services_{std::move(events), &runtime, std::move(options.trust_anchors), facilities} {}

CommandDispatcher::~CommandDispatcher() = default;

bool CommandDispatcher::is_command(std::string_view command) { return find_command(command) != nullptr; }

bool CommandDispatcher::is_async_command(std::string_view command) {
    const auto* entry = find_command(command);
    return entry != nullptr && entry->run_task != nullptr;
}

bool CommandDispatcher::dispatch(std::string_view command, const model::Json& args, Reply reply) {
    const CommandEntry* entry = find_command(command);
    ReplyOnce once(std::string(command), std::move(reply));
    if (entry == nullptr) {
        once.send(make_error(command_not_found_text(command)));
        return false;
    }

    if (entry->run_task != nullptr) {
        platform::spawn_reporting(services_.runtime->executor(),
                                  run_async_command(entry->run_task, std::string(command), args, state_,
                                                    services_, std::move(once)),
                                  std::string(command));
        return true;
    }

    try {
        once.send(entry->run_inline(*state_, services_, command, args));
    } catch (...) {
        // A fault inside a command ends that command only (a lock it held is now poisoned).
        std::string text = fault_text(command, std::current_exception());
        platform::write_diagnostic_line(text);
        once.send(make_error(std::move(text)));
    }
    return true;
}

}  // namespace nimbrel::capture
