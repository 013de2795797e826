// Opens URLs and paths with the desktop's default handlers. The main window holds no grant
// for this group, so no page reaches it; it is kept narrow all the same.

#include "shell/opener.h"
#include "shell/plugin_args.h"
#include "shell/plugins.h"

namespace nimbrel::shell {

namespace {

bool allowed_url(std::string_view url) {
    for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
        if (url.starts_with(scheme)) return true;
    return false;
}

Result<Json> open_url(const Json& args) {
    NIMBREL_TRY(const std::string url, text_arg(args, "url", "open_url"));
    if (!allowed_url(url)) return make_error("Not allowed to open url " + url);
    NIMBREL_TRY(open_url_natively(url));
    return Json(nullptr);
}

Result<Json> open_path(const Json& args, std::string_view command) {
    NIMBREL_TRY(const std::string path, text_arg(args, "path", command));
    NIMBREL_TRY(open_path_natively(path, command == "reveal_item_in_dir"));
    return Json(nullptr);
}

class OpenerPlugin final : public Plugin {
public:
    std::string_view name() const override { return "opener"; }
    bool handle(App&, Window&, std::string_view command, const Json& args,
                const Responder& responder) override {
        if (command == "open_url") {
            responder.settle(open_url(args));
        } else if (command == "open_path" || command == "reveal_item_in_dir") {
            responder.settle(open_path(args, command));
        } else {
            return false;
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace nimbrel::shell
