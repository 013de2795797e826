#pragma once
// The options the WebView2 environment is created with. The SDK's own options class needs
// WRL, which MinGW lacks: this one is written by hand.

#include <string_view>

#include "shell/webview_com.h"

namespace nimbrel::shell {

/// Environment options that set the web view's language (its Accept-Language, the page's
/// navigator.language and the fonts it picks for text without a language of its own) and
/// leave every other option at the runtime's default.
ComPtr<ICoreWebView2EnvironmentOptions> environment_options(std::string_view language);

}  // namespace nimbrel::shell
