#include "shell/grants.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "shell/names.h"

namespace nimbrel::shell {

namespace {

struct Group {
    std::string_view name;
    std::initializer_list<std::string_view> commands;
};

// The default sets of the core groups, resolved into single commands. The window group only
// offers queries and the maximise toggle: no page may move, resize, retitle or close it.
const Group main_window_groups[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "framework_version"}},
    {"dialog", {"save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                "scale_factor",       "scene_identifier",   "theme",           "title"}},
};

constexpr std::string_view framework_prefix = "plugin:";

constexpr std::string_view main_window_grant_label = "main";
static_assert(is_framework_name(main_window_grant_label), "a grant's window label must be a framework name");

}  // namespace

bool is_framework_command(std::string_view command) { return command.starts_with(framework_prefix); }

GrantTable GrantTable::main_window() {
    std::vector<Grant> grants;
    for (const auto& group : main_window_groups) {
        for (auto command : group.commands) {
            std::string name(framework_prefix);
            name += group.name;
            name += '|';
            name += command;
            grants.push_back(Grant{std::move(name), std::string(main_window_grant_label), OriginKind::Local});
        }
    }
    return GrantTable(std::move(grants));
}

bool GrantTable::allows(std::string_view command, std::string_view window, OriginKind origin) const {
    return std::any_of(grants_.begin(), grants_.end(), [&](const Grant& grant) {
        return grant.command == command && grant.window == window && grant.origin == origin;
    });
}

}  // namespace nimbrel::shell
