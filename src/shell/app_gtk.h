#pragma once
// The GTK side of the application: the web engine's context shared by every window.

typedef struct _WebKitWebContext WebKitWebContext;

namespace nimbrel::shell {

struct NativeApp {
    WebKitWebContext* web_context = nullptr;
    /// True when web views are created for a WebDriver session.
    bool automation = false;
};

}  // namespace nimbrel::shell
