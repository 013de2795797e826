// The framework's built-in command groups. Window commands are queries and the maximise
// toggle only: pages may not move, resize, retitle or close the window.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <stdexcept>

#include "shell/plugins.h"
#include "shell/window.h"

namespace nimbrel::shell {

namespace {

constexpr std::string_view framework_version = "0.1.0";

/// Reads a required text argument; throws with the bridge's argument error otherwise.
std::string text_arg(const Json& args, const char* key, std::string_view command) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        throw std::invalid_argument("invalid args `" + std::string(key) + "` for command `" +
                                    std::string(command) + "`: expected a string");
    return it->get<std::string>();
}

std::uint32_t id_arg(const Json& args, const char* key, std::string_view command) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xffffffffu)
        throw std::invalid_argument("invalid args `" + std::string(key) + "` for command `" +
                                    std::string(command) + "`: expected a non-negative 32-bit integer");
    return it->get<std::uint32_t>();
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

std::string checked_event_name(const Json& args, std::string_view command) {
    std::string event = text_arg(args, "event", command);
    if (!valid_event_name(event))
        throw std::invalid_argument(
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return event;
}

class EventPlugin final : public Plugin {
public:
    std::string_view name() const override { return "event"; }
    bool handle(App& app, Window& window, std::string_view command, const Json& args,
                const Responder& responder) override {
        if (command == "listen") {
            std::string event = checked_event_name(args, command);
            const std::uint32_t handler = id_arg(args, "handler", command);
            const std::uint32_t id =
                app.listeners().listen(std::move(event), window.view_id(), responder.document(), handler);
            responder.resolve(id);
            return true;
        }
        if (command == "unlisten") {
            const std::string event = checked_event_name(args, command);
            app.listeners().unlisten(event, id_arg(args, "eventId", command));
            responder.resolve(nullptr);
            return true;
        }
        if (command == "emit" || command == "emit_to") {
            std::string event = checked_event_name(args, command);
            auto payload = args.find("payload");
            app.emit(event, payload == args.end() ? Json(nullptr) : *payload);
            responder.resolve(nullptr);
            return true;
        }
        return false;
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

class WindowPlugin final : public Plugin {
public:
    std::string_view name() const override { return "window"; }
    bool handle(App& app, Window& caller, std::string_view command, const Json& args,
                const Responder& responder) override {
        Window* window = &caller;
        if (auto label = args.find("label"); label != args.end() && label->is_string()) {
            window = app.window(label->get<std::string>());
            if (!window) {
                responder.reject("window not found");
                return true;
            }
        }
        GtkWidget* native = window->native();
        if (!native) {
            responder.reject("window not found");
            return true;
        }
        GtkWindow* gtk = GTK_WINDOW(native);
        GdkWindow* gdk = gtk_widget_get_window(native);
        const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
        const int scale = gtk_widget_get_scale_factor(native);
        if (command == "title") {
            const char* title = gtk_window_get_title(gtk);
            responder.resolve(title ? title : "");
        } else if (command == "inner_size") {
            GtkAllocation allocation;
            gtk_widget_get_allocation(GTK_WIDGET(window->web_view()), &allocation);
            responder.resolve(size_json(allocation.width * scale, allocation.height * scale));
        } else if (command == "outer_size") {
            int width = 0, height = 0;
            if (gdk) {
                GdkRectangle frame;
                gdk_window_get_frame_extents(gdk, &frame);
                width = frame.width;
                height = frame.height;
            }
            responder.resolve(size_json(width * scale, height * scale));
        } else if (command == "inner_position" || command == "outer_position") {
            int x = 0, y = 0;
            if (gdk) {
                if (command == "inner_position") {
                    gdk_window_get_origin(gdk, &x, &y);
                } else {
                    GdkRectangle frame;
                    gdk_window_get_frame_extents(gdk, &frame);
                    x = frame.x;
                    y = frame.y;
                }
            }
            responder.resolve(position_json(x * scale, y * scale));
        } else if (command == "scale_factor") {
            responder.resolve(static_cast<double>(scale));
        } else if (command == "is_maximized") {
            responder.resolve(gtk_window_is_maximized(gtk) != FALSE);
        } else if (command == "is_minimized") {
            responder.resolve((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
        } else if (command == "is_fullscreen") {
            responder.resolve((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
        } else if (command == "is_focused") {
            responder.resolve(gtk_window_is_active(gtk) != FALSE);
        } else if (command == "is_decorated") {
            responder.resolve(gtk_window_get_decorated(gtk) != FALSE);
        } else if (command == "is_resizable") {
            responder.resolve(gtk_window_get_resizable(gtk) != FALSE);
        } else if (command == "is_visible") {
            responder.resolve(gtk_widget_get_visible(native) != FALSE);
        } else if (command == "is_enabled") {
            responder.resolve(gtk_widget_get_sensitive(native) != FALSE);
        } else if (command == "is_closable") {
            responder.resolve(gtk_window_get_deletable(gtk) != FALSE);
        } else if (command == "is_maximizable" || command == "is_minimizable") {
            responder.resolve(gtk_window_get_resizable(gtk) != FALSE);
        } else if (command == "is_always_on_top") {
            responder.resolve((state & GDK_WINDOW_STATE_ABOVE) != 0);
        } else if (command == "theme") {
            gboolean dark = FALSE;
            g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
            responder.resolve(dark ? "dark" : "light");
        } else if (command == "get_all_windows") {
            Json labels = Json::array();
            if (app.window("main")) labels.push_back("main");
            responder.resolve(labels);
        } else if (command == "internal_toggle_maximize") {
            if (gtk_window_get_resizable(gtk)) {
                if (gtk_window_is_maximized(gtk)) {
                    gtk_window_unmaximize(gtk);
                } else {
                    gtk_window_maximize(gtk);
                }
            }
            responder.resolve(nullptr);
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

class PathPlugin final : public Plugin {
public:
    std::string_view name() const override { return "path"; }
    bool handle(App&, Window&, std::string_view command, const Json& args,
                const Responder& responder) override {
        namespace fs = std::filesystem;
        if (command == "basename") {
            responder.resolve(fs::path(text_arg(args, "path", command)).filename().string());
        } else if (command == "dirname") {
            responder.resolve(fs::path(text_arg(args, "path", command)).parent_path().string());
        } else if (command == "extname") {
            auto extension = fs::path(text_arg(args, "path", command)).extension().string();
            if (extension.starts_with('.')) extension.erase(0, 1);
            responder.resolve(extension);
        } else if (command == "is_absolute") {
            responder.resolve(fs::path(text_arg(args, "path", command)).is_absolute());
        } else if (command == "normalize") {
            responder.resolve(fs::path(text_arg(args, "path", command)).lexically_normal().string());
        } else if (command == "join") {
            auto paths = args.find("paths");
            if (paths == args.end() || !paths->is_array())
                throw std::invalid_argument(
                    "invalid args `paths` for command `join`: expected a list of strings");
            fs::path joined;
            for (const auto& part : *paths) {
                if (!part.is_string())
                    throw std::invalid_argument(
                        "invalid args `paths` for command `join`: expected a list of strings");
                joined /= part.get<std::string>();
            }
            responder.resolve(joined.lexically_normal().string());
        } else if (command == "resolve" || command == "resolve_directory") {
            responder.reject("base directories are not available");
        } else {
            return false;
        }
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
