#pragma once
// The save-file dialog's options, read the same on every system, and the native dialog each
// toolkit shows (dialog_gtk.cpp, dialog_windows.cpp).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/result.h"
#include "shell/app.h"

namespace nimbrel::shell {

/// One file-type choice: its name and its extensions without the dot ("json"; "*" for any).
struct SaveDialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct SaveDialogOptions {
    std::string title = "Save File";
    /// The suggested file: a name, or a path whose folder the dialog opens in.
    std::optional<std::string> default_path;
    std::vector<SaveDialogFilter> filters;
};

/// The answer to a save request while another save dialog is still open.
inline constexpr std::string_view save_dialog_busy_text = "a save dialog is already open";
/// The answer when the system could not show the dialog.
inline constexpr std::string_view save_dialog_failed_text = "the save dialog could not be opened";

/// Reads the `options` argument of "plugin:dialog|save"; error: the bridge's argument text.
Result<SaveDialogOptions> read_save_dialog_options(const model::Json& args);

/// Shows the native save dialog over `window` without blocking the main loop, and answers
/// `responder` with the chosen path, or null when the user cancels. One dialog is open at a
/// time: a request while one is open is refused with save_dialog_busy_text.
void show_save_dialog(Window& window, SaveDialogOptions options, Responder responder);

}  // namespace nimbrel::shell
