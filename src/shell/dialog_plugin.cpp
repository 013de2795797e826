#include "capture/texts.h"
#include "shell/dialog.h"
#include "shell/plugin_args.h"
#include "shell/plugins.h"

namespace nimbrel::shell {

namespace {

class DialogPlugin final : public Plugin {
public:
    std::string_view name() const override { return "dialog"; }

    bool handle(App&, Window& window, std::string_view command, const Json& args,
                const Responder& responder) override {
        if (command == "save") {
            auto options = read_save_dialog_options(args);
            if (!options) {
                responder.reject(options.error());
            } else {
                show_save_dialog(window, std::move(options).release_value(), responder);
            }
            return true;
        }
        if (command == "open" || command == "message" || command == "ask" || command == "confirm") {
            // Exist for completeness; the main window holds no grant for them.
            responder.reject("dialog command `" + std::string(command) + "` is not available");
            return true;
        }
        return false;
    }
};

}  // namespace

Result<SaveDialogOptions> read_save_dialog_options(const model::Json& args) {
    SaveDialogOptions options;
    auto it = args.find("options");
    if (it == args.end()) return options;
    if (!it->is_object())
        return make_error(capture::invalid_args_text("options", "save", "expected an object"));
    const Json& given = *it;
    if (auto title = given.find("title"); title != given.end() && title->is_string())
        options.title = title->get<std::string>();
    if (auto path = given.find("defaultPath"); path != given.end() && path->is_string())
        options.default_path = path->get<std::string>();
    if (auto filters = given.find("filters"); filters != given.end() && filters->is_array()) {
        for (const auto& entry : *filters) {
            if (!entry.is_object()) continue;
            SaveDialogFilter filter;
            if (auto name = entry.find("name"); name != entry.end() && name->is_string())
                filter.name = name->get<std::string>();
            if (auto extensions = entry.find("extensions");
                extensions != entry.end() && extensions->is_array())
                for (const auto& extension : *extensions)
                    if (extension.is_string()) filter.extensions.push_back(extension.get<std::string>());
            if (filter.extensions.empty()) filter.extensions.push_back("*");
            options.filters.push_back(std::move(filter));
        }
    }
    return options;
}

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace nimbrel::shell
