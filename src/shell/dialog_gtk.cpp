// The save-file dialog on GTK. It is shown with gtk_native_dialog_show() and answers from its
// "response" signal: no nested main loop, so the window keeps drawing and commands and events
// keep flowing while the user chooses.

#include <gtk/gtk.h>

#include <filesystem>

#include "shell/dialog.h"
#include "shell/window.h"
#include "shell/window_gtk.h"

namespace nimbrel::shell {

namespace {

struct PendingSave {
    Responder responder;
    GtkFileChooserNative* dialog = nullptr;
};

void save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingSave*>(data);
    Json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            answer = std::string(file);
            g_free(file);
        }
    }
    pending->responder.resolve(answer);
    gtk_native_dialog_destroy(dialog);
    g_object_unref(pending->dialog);
    delete pending;
}

// A filter pattern per extension; GTK's patterns are case-sensitive, so both cases are added.
void add_filters(GtkFileChooser* chooser, const std::vector<SaveDialogFilter>& filters) {
    for (const auto& entry : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, entry.name.c_str());
        for (const auto& extension : entry.extensions) {
            const std::string pattern = extension == "*" ? "*" : "*." + extension;
            gtk_file_filter_add_pattern(filter, pattern.c_str());
            std::string upper = pattern;
            for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
            if (upper != pattern) gtk_file_filter_add_pattern(filter, upper.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

}  // namespace

void show_save_dialog(Window& window, SaveDialogOptions options, Responder responder) {
    GtkWindow* parent = window.native() ? GTK_WINDOW(window.native()->window) : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

    if (options.default_path) {
        const std::filesystem::path path(*options.default_path);
        if (path.has_parent_path() && path.is_absolute()) {
            gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
        }
        if (path.has_filename()) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    }
    add_filters(chooser, options.filters);

    auto* pending = new PendingSave{std::move(responder), dialog};
    g_signal_connect(dialog, "response", G_CALLBACK(save_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace nimbrel::shell
