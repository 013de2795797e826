#pragma once
// The GTK side of a window: the top-level window and its web view.

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace nimbrel::shell {

struct NativeWindow {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

}  // namespace nimbrel::shell
