#pragma once
// What the opener hands to the desktop, per system (opener_gtk.cpp, opener_windows.cpp).

#include <string>

#include "model/result.h"

namespace nimbrel::shell {

/// Hands a URL to the desktop's default handler for its scheme; error: the system's text.
Result<void> open_url_natively(const std::string& url);

/// Opens a file or folder with its default handler; with `reveal`, the folder that holds it.
Result<void> open_path_natively(const std::string& path, bool reveal);

}  // namespace nimbrel::shell
