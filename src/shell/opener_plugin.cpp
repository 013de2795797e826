// Opens URLs and paths with the desktop's default handlers. The main window holds no grant
// for this group, so no page reaches it; it is kept narrow all the same.

#include <gio/gio.h>

#include "shell/plugin_args.h"
#include "shell/plugins.h"

namespace nimbrel::shell {

namespace {

bool allowed_url(std::string_view url) {
    for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
        if (url.starts_with(scheme)) return true;
    return false;
}

void launch(const std::string& uri, const Responder& responder) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        responder.resolve(nullptr);
    } else {
        responder.reject(error ? error->message : "failed to open");
        if (error) g_error_free(error);
    }
}

class OpenerPlugin final : public Plugin {
public:
    std::string_view name() const override { return "opener"; }
    bool handle(App&, Window&, std::string_view command, const Json& args,
                const Responder& responder) override {
        if (command == "open_url") {
            auto url = text_arg(args, "url", command);
            if (!url) {
                responder.reject(url.error());
            } else if (!allowed_url(*url)) {
                responder.reject("Not allowed to open url " + *url);
            } else {
                launch(*url, responder);
            }
            return true;
        }
        if (command == "open_path" || command == "reveal_item_in_dir") {
            auto path = text_arg(args, "path", command);
            if (!path) {
                responder.reject(path.error());
                return true;
            }
            GFile* file = g_file_new_for_path(path->c_str());
            if (command == "reveal_item_in_dir") {
                GFile* parent = g_file_get_parent(file);
                if (parent) {
                    g_object_unref(file);
                    file = parent;
                }
            }
            gchar* uri = g_file_get_uri(file);
            launch(uri, responder);
            g_free(uri);
            g_object_unref(file);
            return true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace nimbrel::shell
