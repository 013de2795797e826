// The framework's built-in command groups. Window commands are queries and the maximise
// toggle only: pages may not move, resize, retitle or close the window.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>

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

// Event names are kept to the characters the framework's convention allows, so a listener name
// can never smuggle anything into the delivery script.
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

Result<std::string> checked_event_name(const Json& args, std::string_view command) {
    NIMBREL_TRY(std::string event, text_arg(args, "event", command));
    if (!valid_event_name(event))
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

Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }
Json position_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

/// The window a window command is about, read once before the command runs. Sizes and positions
/// are answered in physical pixels: logical ones times `scale`.
struct WindowQuery {
    App& app;
    Window& window;
    GtkWidget* native;
    GtkWindow* gtk;
    GdkWindow* gdk;  ///< null while the window is not realised
    GdkWindowState state;
    int scale;
};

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

WindowQuery query_window(App& app, Window& window) {
    GtkWidget* native = window.native();
    GdkWindow* gdk = gtk_widget_get_window(native);
    return WindowQuery{
        .app = app,
        .window = window,
        .native = native,
        .gtk = GTK_WINDOW(native),
        .gdk = gdk,
        .state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0),
        .scale = gtk_widget_get_scale_factor(native),
    };
}

/// The window's frame (decorations included); all zero while it is not realised.
GdkRectangle frame_extents(const WindowQuery& query) {
    GdkRectangle frame{};
    if (query.gdk) gdk_window_get_frame_extents(query.gdk, &frame);
    return frame;
}

Json title(const WindowQuery& query) {
    const char* title = gtk_window_get_title(query.gtk);
    return title ? title : "";
}

Json inner_size(const WindowQuery& query) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(query.window.web_view()), &allocation);
    return size_json(allocation.width * query.scale, allocation.height * query.scale);
}

Json outer_size(const WindowQuery& query) {
    const GdkRectangle frame = frame_extents(query);
    return size_json(frame.width * query.scale, frame.height * query.scale);
}

Json inner_position(const WindowQuery& query) {
    int x = 0, y = 0;
    if (query.gdk) gdk_window_get_origin(query.gdk, &x, &y);
    return position_json(x * query.scale, y * query.scale);
}

Json outer_position(const WindowQuery& query) {
    const GdkRectangle frame = frame_extents(query);
    return position_json(frame.x * query.scale, frame.y * query.scale);
}

Json scale_factor(const WindowQuery& query) { return static_cast<double>(query.scale); }
Json is_maximized(const WindowQuery& query) { return gtk_window_is_maximized(query.gtk) != FALSE; }
Json is_minimized(const WindowQuery& query) { return (query.state & GDK_WINDOW_STATE_ICONIFIED) != 0; }
Json is_fullscreen(const WindowQuery& query) { return (query.state & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
Json is_focused(const WindowQuery& query) { return gtk_window_is_active(query.gtk) != FALSE; }
Json is_decorated(const WindowQuery& query) { return gtk_window_get_decorated(query.gtk) != FALSE; }
Json is_resizable(const WindowQuery& query) { return gtk_window_get_resizable(query.gtk) != FALSE; }
Json is_visible(const WindowQuery& query) { return gtk_widget_get_visible(query.native) != FALSE; }
Json is_enabled(const WindowQuery& query) { return gtk_widget_get_sensitive(query.native) != FALSE; }
Json is_closable(const WindowQuery& query) { return gtk_window_get_deletable(query.gtk) != FALSE; }
Json is_always_on_top(const WindowQuery& query) { return (query.state & GDK_WINDOW_STATE_ABOVE) != 0; }

Json theme(const WindowQuery&) {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? "dark" : "light";
}

Json get_all_windows(const WindowQuery& query) {
    Json labels = Json::array();
    if (query.app.window("main")) labels.push_back("main");
    return labels;
}

Json internal_toggle_maximize(const WindowQuery& query) {
    if (gtk_window_get_resizable(query.gtk)) {
        if (gtk_window_is_maximized(query.gtk)) {
            gtk_window_unmaximize(query.gtk);
        } else {
            gtk_window_maximize(query.gtk);
        }
    }
    return nullptr;
}

struct WindowCommand {
    std::string_view name;
    Json (*run)(const WindowQuery&);
};

const WindowCommand window_commands[] = {
    {"title", title},
    {"inner_size", inner_size},
    {"outer_size", outer_size},
    {"inner_position", inner_position},
    {"outer_position", outer_position},
    {"scale_factor", scale_factor},
    {"is_maximized", is_maximized},
    {"is_minimized", is_minimized},
    {"is_fullscreen", is_fullscreen},
    {"is_focused", is_focused},
    {"is_decorated", is_decorated},
    {"is_resizable", is_resizable},
    {"is_visible", is_visible},
    {"is_enabled", is_enabled},
    {"is_closable", is_closable},
    // GTK has no setting of their own: both buttons follow resizability.
    {"is_maximizable", is_resizable},
    {"is_minimizable", is_resizable},
    {"is_always_on_top", is_always_on_top},
    {"theme", theme},
    {"get_all_windows", get_all_windows},
    {"internal_toggle_maximize", internal_toggle_maximize},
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
        const WindowCommand* found = find_command(window_commands, command);
        if (!found) return false;
        responder.resolve(found->run(query_window(app, *window)));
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
        } else if (command == "webview_size" || command == "webview_position") {
            GtkAllocation allocation;
            gtk_widget_get_allocation(GTK_WIDGET(window.web_view()), &allocation);
            const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window.web_view()));
            if (command == "webview_size") {
                responder.resolve(size_json(allocation.width * scale, allocation.height * scale));
            } else {
                responder.resolve(position_json(allocation.x * scale, allocation.y * scale));
            }
        } else {
            return false;
        }
        return true;
    }
};

namespace fs = std::filesystem;

Result<Json> basename(const Json& args) {
    NIMBREL_TRY(const fs::path path, text_arg(args, "path", "basename"));
    return Json(path.filename().string());
}

Result<Json> dirname(const Json& args) {
    NIMBREL_TRY(const fs::path path, text_arg(args, "path", "dirname"));
    return Json(path.parent_path().string());
}

Result<Json> extname(const Json& args) {
    NIMBREL_TRY(const fs::path path, text_arg(args, "path", "extname"));
    auto extension = path.extension().string();
    if (extension.starts_with('.')) extension.erase(0, 1);
    return Json(extension);
}

Result<Json> is_absolute(const Json& args) {
    NIMBREL_TRY(const fs::path path, text_arg(args, "path", "is_absolute"));
    return Json(path.is_absolute());
}

Result<Json> normalize(const Json& args) {
    NIMBREL_TRY(const fs::path path, text_arg(args, "path", "normalize"));
    return Json(path.lexically_normal().string());
}

Result<Json> join(const Json& args) {
    auto paths = args.find("paths");
    if (paths == args.end() || !paths->is_array())
        return make_error(invalid_args_text("paths", "join", "a list of strings"));
    fs::path joined;
    for (const auto& part : *paths) {
        if (!part.is_string()) return make_error(invalid_args_text("paths", "join", "a list of strings"));
        joined /= part.get<std::string>();
    }
    return Json(joined.lexically_normal().string());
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
        const PathCommand* found = find_command(path_commands, command);
        if (!found) return false;
        responder.settle(found->run(args));
        return true;
    }
};

}  // namespace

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
