#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "shell/app.h"

namespace nimbrel::shell {

/// The framework's own command groups: app, event, window, webview and path (queries only
/// where the window is concerned). Registered by every application.
std::vector<std::unique_ptr<Plugin>> core_plugins();

/// Runs the path group's command `command` ("basename", "join", ...) on its arguments: its
/// answer or the error for the page; nothing when the group has no such command.
std::optional<Result<model::Json>> path_command(std::string_view command, const model::Json& args);

/// The save-file dialog ("plugin:dialog|save"; open and message exist but no page is granted
/// them). The dialog is native and non-blocking: it is shown on the main thread without a
/// nested loop and answers the page when the user has chosen, so commands and events keep
/// flowing while it is open.
std::unique_ptr<Plugin> dialog_plugin();

/// Hands URLs and paths to the desktop's default handlers. Registered, but no page is granted it.
std::unique_ptr<Plugin> opener_plugin();

}  // namespace nimbrel::shell
