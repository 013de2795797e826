// Elsewhere the toolkit's own setting says it (the GTK window reads its prefer-dark flag).
#ifndef _WIN32

#include "platform/apps_theme.h"

namespace nimbrel::platform {

AppsTheme apps_theme() { return AppsTheme::Light; }

}  // namespace nimbrel::platform

#endif
