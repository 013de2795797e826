#include "capture/commands.h"

#include <array>
#include <exception>
#include <utility>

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

enum class Runs { Inline, AsTask };

struct CommandEntry {
    std::string_view name;
    Runs runs;
};

constexpr std::array<CommandEntry, 14> command_table{{
    {"get_app_status", Runs::Inline},
    {"get_settings", Runs::Inline},
    {"update_settings", Runs::Inline},
    {"clear_sessions", Runs::Inline},
    {"list_sessions", Runs::Inline},
    {"get_session_detail", Runs::Inline},
    {"export_sessions", Runs::Inline},
    {"get_mobile_setup_info", Runs::Inline},
    {"generate_ca", Runs::Inline},
    {"reset_ca", Runs::Inline},
    {"startup_trace_from_frontend", Runs::Inline},
    {"install_ca", Runs::AsTask},
    {"start_capture", Runs::AsTask},
    {"stop_capture", Runs::AsTask},
}};

const CommandEntry* find_command(std::string_view name) {
    for (const auto& entry : command_table) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// Looks up one payload argument and reads it; the whole "invalid args" text on failure.
template <typename Reader>
auto read_argument(std::string_view command, const Json& args, std::string_view key, Reader reader)
    -> decltype(reader(args)) {
    auto refuse = [&](const std::string& inner) {
        return make_error(fill(text::invalid_args, {key, command, inner}));
    };
    if (args.is_binary()) return refuse(fill(text::bytes_payload, {command, key}));
    if (!args.is_object()) return refuse(fill(text::missing_required_key, {command, key}));
    auto found = args.find(std::string(key));
    if (found == args.end()) return refuse(fill(text::missing_required_key, {command, key}));
    auto value = reader(*found);
    if (!value) return refuse(value.error());
    return value;
}

template <typename T, typename ToJson>
Result<Json> to_reply(Result<T> result, ToJson to_json_fn) {
    NIMBREL_TRY(T value, std::move(result));
    return to_json_fn(value);
}

Result<Json> status_reply(Result<model::AppStatus> result) {
    return to_reply(std::move(result), [](const model::AppStatus& s) { return model::to_json(s); });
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

boost::asio::awaitable<void> run_async_command(std::string command, std::shared_ptr<AppState> state,
                                               CaptureServices services, ReplyOnce reply) {
    std::exception_ptr fault;
    try {
        Result<model::AppStatus> result = make_error(std::string());
        if (command == "start_capture") {
            result = co_await start_capture(state, services);
        } else if (command == "stop_capture") {
            result = co_await stop_capture(state, services);
        } else {
            result = co_await install_ca(state, *services.runtime, services.facilities);
        }
        reply.send(status_reply(std::move(result)));
    } catch (...) {
        fault = std::current_exception();
    }
    if (fault) {
        reply.send(make_error(fault_text(command, fault)));
        std::rethrow_exception(fault);  // reported by the task's completion handler
    }
}

}  // namespace

CommandDispatcher::CommandDispatcher(std::shared_ptr<AppState> state, std::shared_ptr<EventSink> events,
                                     platform::Runtime& runtime, platform::Facilities facilities,
                                     Options options)
    : state_(std::move(state)),
      events_(std::move(events)),
      runtime_(runtime),
      facilities_(facilities),
      options_(std::move(options)) {}

CommandDispatcher::~CommandDispatcher() = default;

bool CommandDispatcher::is_command(std::string_view command) { return find_command(command) != nullptr; }

bool CommandDispatcher::is_async_command(std::string_view command) {
    const auto* entry = find_command(command);
    return entry != nullptr && entry->runs == Runs::AsTask;
}

bool CommandDispatcher::dispatch(std::string_view command, const model::Json& args, Reply reply) {
    const CommandEntry* entry = find_command(command);
    ReplyOnce once(std::string(command), std::move(reply));
    if (entry == nullptr) {
        once.send(make_error(fill(text::command_not_found, {command})));
        return false;
    }

    if (entry->runs == Runs::AsTask) {
        CaptureServices services{events_, &runtime_, options_.trust_anchors, facilities_};
        platform::spawn_reporting(
            runtime_.executor(),
            run_async_command(std::string(command), state_, std::move(services), std::move(once)),
            std::string(command));
        return true;
    }

    AppState& state = *state_;
    auto run_inline = [&]() -> Result<Json> {
        if (command == "get_app_status") {
            NIMBREL_TRY(auto status, state.status()->lock());
            return model::to_json(*status);
        }
        if (command == "get_settings") {
            NIMBREL_TRY(auto settings, state.settings()->lock());
            return model::to_json(*settings);
        }
        if (command == "update_settings") {
            NIMBREL_TRY(auto given, read_argument(command, args, "settings", read_app_settings));
            NIMBREL_TRY(auto settings, state.settings()->lock());
            *settings = std::move(given);
            return model::to_json(*settings);
        }
        if (command == "clear_sessions") return status_reply(clear_sessions(state, *events_));
        if (command == "list_sessions") {
            NIMBREL_TRY(auto filter, read_argument(command, args, "filter", read_session_filter));
            Json list = Json::array();
            NIMBREL_TRY(auto rows, list_sessions(state, filter));
            for (const auto& row : rows) list.push_back(model::to_json(row));
            return list;
        }
        if (command == "get_session_detail") {
            NIMBREL_TRY(auto id, read_argument(command, args, "id", read_string));
            return to_reply(get_session_detail(state, id),
                            [](const model::SessionDetail& d) { return model::to_json(d); });
        }
        if (command == "export_sessions") {
            NIMBREL_TRY(auto options, read_argument(command, args, "options", read_export_options));
            return to_reply(export_sessions(state, options),
                            [](const std::string& path) { return Json(path); });
        }
        if (command == "get_mobile_setup_info") {
            return to_reply(get_mobile_setup_info(state, facilities_.lan_probe),
                            [](const MobileSetupInfo& info) { return to_json(info); });
        }
        if (command == "generate_ca") return status_reply(generate_ca(state, facilities_.temp_dir));
        if (command == "reset_ca") return status_reply(reset_ca(state, facilities_.temp_dir));
        // startup_trace_from_frontend
        NIMBREL_TRY(std::string label, read_argument(command, args, "label", read_string));
        platform::startup_trace(std::move(label));
        return Json(nullptr);
    };

    try {
        once.send(run_inline());
    } catch (...) {
        // A fault inside a command ends that command only (a lock it held is now poisoned).
        std::string text = fault_text(command, std::current_exception());
        platform::write_diagnostic_line(text);
        once.send(make_error(std::move(text)));
    }
    return true;
}

}  // namespace nimbrel::capture
