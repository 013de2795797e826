// The opener on a GLib desktop: GIO's default application for a URI.

#include <gio/gio.h>

#include "shell/opener.h"

namespace nimbrel::shell {

namespace {

Result<void> launch(const char* uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
    std::string text = error ? error->message : "failed to open";
    if (error) g_error_free(error);
    return make_error(std::move(text));
}

}  // namespace

Result<void> open_url_natively(const std::string& url) { return launch(url.c_str()); }

Result<void> open_path_natively(const std::string& path, bool reveal) {
    GFile* file = g_file_new_for_path(path.c_str());
    if (reveal) {
        if (GFile* parent = g_file_get_parent(file)) {
            g_object_unref(file);
            file = parent;
        }
    }
    gchar* uri = g_file_get_uri(file);
    auto launched = launch(uri);
    g_free(uri);
    g_object_unref(file);
    return launched;
}

}  // namespace nimbrel::shell
