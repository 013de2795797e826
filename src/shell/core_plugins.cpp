// The framework's built-in command groups. Window commands are queries and the maximise
// toggle only: pages may not move, resize, retitle or close the window.

#include <algorithm>
#include <filesystem>

#include "capture/texts.h"
#include "platform/path_text.h"
#include "shell/names.h"
#include "shell/plugin_args.h"
#include "shell/plugins.h"
#include "shell/window.h"

namespace nimbrel::shell {

namespace {

constexpr std::string_view framework_version = "0.1.0";

/// The entry of a command table named `name`, or null.
template <typename Entry, std::size_t Size>
const Entry* find_command(const Entry (&table)[Size], std::string_view name) {
    const Entry* found = std::find_if(std::begin(table), std::end(table),
                                      [&](const Entry& entry) { return entry.name == name; });
    return found == std::end(table) ? nullptr : found;
}

Result<std::string> checked_event_name(const Json& args, std::string_view command) {
    NIMBREL_TRY(std::string event, text_arg(args, "event", command));
    if (!is_framework_name(event))
        return make_error("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return event;
}

Result<Json> listen(App& app, Window& window, const Json& args, const Responder& responder) {
    NIMBREL_TRY(std::string event, checked_event_name(args, "listen"));
    NIMBREL_TRY(const std::uint32_t handler, id_arg(args, "handler", "listen"));
    return Json(app.listeners().listen(std::move(event), window.view_id(), responder.document(), handler));
}

Result<Json> unlisten(App& app, const Json& args) {
    NIMBREL_TRY(const std::string event, checked_event_name(args, "unlisten"));
    NIMBREL_TRY(const std::uint32_t event_id, id_arg(args, "eventId", "unlisten"));
    app.listeners().unlisten(event, event_id);
    return Json(nullptr);
}

Result<Json> emit(App& app, const Json& args, std::string_view command) {
    NIMBREL_TRY(std::string event, checked_event_name(args, command));
    auto payload = args.find("payload");
    app.emit(event, payload == args.end() ? Json(nullptr) : *payload);
    return Json(nullptr);
}

class EventPlugin final : public Plugin {
public:
    std::string_view name() const override { return "event"; }
    bool handle(App& app, Window& window, std::string_view command, const Json& args,
                const Responder& responder) override {
        if (command == "listen") {
            responder.settle(listen(app, window, args, responder));
        } else if (command == "unlisten") {
            responder.settle(unlisten(app, args));
        } else if (command == "emit" || command == "emit_to") {
            responder.settle(emit(app, args, command));
        } else {
            return false;
        }
        return true;
    }
};

class AppPlugin final : public Plugin {
public:
    std::string_view name() const override { return "app"; }
    bool handle(App& app, Window&, std::string_view command, const Json&,
                const Responder& responder) override {
        const auto& context = app.context();
        if (command == "version") {
            responder.resolve(context.config.version);
        } else if (command == "name") {
            responder.resolve(context.package.name);
        } else if (command == "identifier") {
            responder.resolve(context.config.identifier);
        } else if (command == "framework_version") {
            responder.resolve(framework_version);
        } else if (command == "bundle_type") {
            responder.resolve(nullptr);
        } else if (command == "supports_multiple_windows") {
            responder.resolve(false);
        } else if (command == "register_listener" || command == "remove_listener") {
            responder.resolve(nullptr);
        } else {
            return false;
        }
        return true;
    }
};

Json size_json(PixelSize size) { return Json{{"width", size.width}, {"height", size.height}}; }
Json position_json(PixelPosition position) { return Json{{"x", position.x}, {"y", position.y}}; }

/// The window a command names with its `label` argument, else the calling one; null when the
/// named window, or the native window behind it, is gone.
Window* target_window(App& app, Window& caller, const Json& args) {
    Window* window = &caller;
    if (auto label = args.find("label"); label != args.end() && label->is_string()) {
        window = app.window(label->get<std::string>());
        if (!window) return nullptr;
    }
    return window->native() ? window : nullptr;
}

Json get_all_windows(App& app) {
    Json labels = Json::array();
    if (app.window("main")) labels.push_back("main");
    return labels;
}

/// A window query answered from the facts read once before it runs.
struct WindowQuery {
    std::string_view name;
    Json (*run)(const WindowFacts&);
};

const WindowQuery window_queries[] = {
    {"title", [](const WindowFacts& f) { return Json(f.title); }},
    {"inner_size", [](const WindowFacts& f) { return size_json(f.inner_size); }},
    {"outer_size", [](const WindowFacts& f) { return size_json(f.outer_size); }},
    {"inner_position", [](const WindowFacts& f) { return position_json(f.inner_position); }},
    {"outer_position", [](const WindowFacts& f) { return position_json(f.outer_position); }},
    {"scale_factor", [](const WindowFacts& f) { return Json(f.scale_factor); }},
    {"is_maximized", [](const WindowFacts& f) { return Json(f.maximized); }},
    {"is_minimized", [](const WindowFacts& f) { return Json(f.minimized); }},
    {"is_fullscreen", [](const WindowFacts& f) { return Json(f.fullscreen); }},
    {"is_focused", [](const WindowFacts& f) { return Json(f.focused); }},
    {"is_decorated", [](const WindowFacts& f) { return Json(f.decorated); }},
    {"is_resizable", [](const WindowFacts& f) { return Json(f.resizable); }},
    {"is_visible", [](const WindowFacts& f) { return Json(f.visible); }},
    {"is_enabled", [](const WindowFacts& f) { return Json(f.enabled); }},
    {"is_closable", [](const WindowFacts& f) { return Json(f.closable); }},
    {"is_maximizable", [](const WindowFacts& f) { return Json(f.maximizable); }},
    {"is_minimizable", [](const WindowFacts& f) { return Json(f.minimizable); }},
    {"is_always_on_top", [](const WindowFacts& f) { return Json(f.always_on_top); }},
    {"theme", [](const WindowFacts& f) { return Json(f.dark_theme ? "dark" : "light"); }},
};

class WindowPlugin final : public Plugin {
public:
    std::string_view name() const override { return "window"; }
    bool handle(App& app, Window& caller, std::string_view command, const Json& args,
                const Responder& responder) override {
        // The window is looked up first: a command for a window that is gone is refused as
        // such, whatever the command.
        Window* window = target_window(app, caller, args);
        if (!window) {
            responder.reject("window not found");
            return true;
        }
        if (command == "get_all_windows") {
            responder.resolve(get_all_windows(app));
        } else if (command == "internal_toggle_maximize") {
            window->toggle_maximize();
            responder.resolve(nullptr);
        } else if (const WindowQuery* found = find_command(window_queries, command)) {
            responder.resolve(found->run(window->facts()));
        } else {
            return false;
        }
        return true;
    }
};

class WebviewPlugin final : public Plugin {
public:
    std::string_view name() const override { return "webview"; }
    bool handle(App&, Window& window, std::string_view command, const Json&,
                const Responder& responder) override {
        if (command == "get_all_webviews") {
            responder.resolve(
                Json::array({Json{{"label", window.label()}, {"windowLabel", window.label()}}}));
        } else if (command == "webview_size") {
            responder.resolve(size_json(window.facts().webview_size));
        } else if (command == "webview_position") {
            responder.resolve(position_json(window.facts().webview_position));
        } else {
            return false;
        }
        return true;
    }
};

namespace fs = std::filesystem;

// Paths travel as UTF-8 text. A path's narrow form is the system code page on Windows, which
// mangles (or cannot hold) a Chinese folder name: the conversions go through the platform.
Result<fs::path> path_arg(const Json& args, const char* command) {
    NIMBREL_TRY(const std::string text, text_arg(args, "path", command));
    return platform::path_from_utf8(text);
}

Json path_json(const fs::path& path) { return Json(platform::path_to_utf8(path)); }

Result<Json> basename(const Json& args) {
    NIMBREL_TRY(const fs::path path, path_arg(args, "basename"));
    return path_json(path.filename());
}

Result<Json> dirname(const Json& args) {
    NIMBREL_TRY(const fs::path path, path_arg(args, "dirname"));
    return path_json(path.parent_path());
}

Result<Json> extname(const Json& args) {
    NIMBREL_TRY(const fs::path path, path_arg(args, "extname"));
    auto extension = platform::path_to_utf8(path.extension());
    if (extension.starts_with('.')) extension.erase(0, 1);
    return Json(extension);
}

Result<Json> is_absolute(const Json& args) {
    NIMBREL_TRY(const fs::path path, path_arg(args, "is_absolute"));
    return Json(path.is_absolute());
}

Result<Json> normalize(const Json& args) {
    NIMBREL_TRY(const fs::path path, path_arg(args, "normalize"));
    return path_json(path.lexically_normal());
}

Result<Json> join(const Json& args) {
    auto paths = args.find("paths");
    if (paths == args.end() || !paths->is_array())
        return make_error(capture::invalid_args_text("paths", "join", "expected a list of strings"));
    fs::path joined;
    for (const auto& part : *paths) {
        if (!part.is_string())
            return make_error(capture::invalid_args_text("paths", "join", "expected a list of strings"));
        joined /= platform::path_from_utf8(part.get_ref<const std::string&>());
    }
    return path_json(joined.lexically_normal());
}

Result<Json> no_base_directories(const Json&) { return make_error("base directories are not available"); }

struct PathCommand {
    std::string_view name;
    Result<Json> (*run)(const Json& args);
};

const PathCommand path_commands[] = {
    {"basename", basename},
    {"dirname", dirname},
    {"extname", extname},
    {"is_absolute", is_absolute},
    {"normalize", normalize},
    {"join", join},
    {"resolve", no_base_directories},
    {"resolve_directory", no_base_directories},
};

class PathPlugin final : public Plugin {
public:
    std::string_view name() const override { return "path"; }
    bool handle(App&, Window&, std::string_view command, const Json& args,
                const Responder& responder) override {
        auto answer = path_command(command, args);
        if (!answer) return false;
        responder.settle(std::move(*answer));
        return true;
    }
};

}  // namespace

std::optional<Result<Json>> path_command(std::string_view command, const Json& args) {
    const PathCommand* found = find_command(path_commands, command);
    if (!found) return std::nullopt;
    return found->run(args);
}

std::vector<std::unique_ptr<Plugin>> core_plugins() {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::make_unique<AppPlugin>());
    plugins.push_back(std::make_unique<EventPlugin>());
    plugins.push_back(std::make_unique<WindowPlugin>());
    plugins.push_back(std::make_unique<WebviewPlugin>());
    plugins.push_back(std::make_unique<PathPlugin>());
    return plugins;
}

}  // namespace nimbrel::shell
