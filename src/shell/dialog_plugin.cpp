// The native save-file dialog. It is shown with gtk_native_dialog_show() and answers from its
// "response" signal: no nested main loop, so the window keeps drawing and commands and events
// keep flowing while the user chooses.

#include <gtk/gtk.h>

#include <filesystem>

#include "shell/plugin_args.h"
#include "shell/plugins.h"
#include "shell/window.h"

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
void add_filters(GtkFileChooser* chooser, const Json& filters) {
    if (!filters.is_array()) return;
    for (const auto& entry : filters) {
        if (!entry.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        auto name = entry.find("name");
        if (name != entry.end() && name->is_string())
            gtk_file_filter_set_name(filter, name->get_ref<const std::string&>().c_str());
        bool any = false;
        if (auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array()) {
            for (const auto& extension : *extensions) {
                if (!extension.is_string()) continue;
                std::string pattern = "*." + extension.get<std::string>();
                if (extension.get_ref<const std::string&>() == "*") pattern = "*";
                gtk_file_filter_add_pattern(filter, pattern.c_str());
                std::string upper = pattern;
                for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
                if (upper != pattern) gtk_file_filter_add_pattern(filter, upper.c_str());
                any = true;
            }
        }
        if (!any) gtk_file_filter_add_pattern(filter, "*");
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

class DialogPlugin final : public Plugin {
public:
    std::string_view name() const override { return "dialog"; }

    bool handle(App&, Window& window, std::string_view command, const Json& args,
                const Responder& responder) override {
        if (command == "save") {
            save(window, args, responder);
            return true;
        }
        if (command == "open" || command == "message" || command == "ask" || command == "confirm") {
            // Exist for completeness; the main window holds no grant for them.
            responder.reject("dialog command `" + std::string(command) + "` is not available");
            return true;
        }
        return false;
    }

private:
    static void save(Window& window, const Json& args, const Responder& responder) {
        Json options = Json::object();
        if (auto it = args.find("options"); it != args.end()) {
            if (!it->is_object()) {
                responder.reject(invalid_args_text("options", "save", "an object"));
                return;
            }
            options = *it;
        }
        std::string title = "Save File";
        if (auto it = options.find("title"); it != options.end() && it->is_string())
            title = it->get<std::string>();

        GtkWindow* parent = window.native() ? GTK_WINDOW(window.native()) : nullptr;
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

        if (auto it = options.find("defaultPath"); it != options.end() && it->is_string()) {
            const std::filesystem::path path(it->get<std::string>());
            if (path.has_parent_path() && path.is_absolute()) {
                gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
            }
            if (path.has_filename()) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        }
        if (auto it = options.find("filters"); it != options.end()) add_filters(chooser, *it);

        auto* pending = new PendingSave{responder, dialog};
        g_signal_connect(dialog, "response", G_CALLBACK(save_response), pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }
};

}  // namespace

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace nimbrel::shell
