// The "Choose your app mode" setting: AppsUseLightTheme in the current user's Personalize key,
// 0 for dark. Older systems have no value at all, and light applications.
#ifdef _WIN32

#include "platform/apps_theme.h"
#include "platform/windows_api.h"

namespace nimbrel::platform {

AppsTheme apps_theme() {
    DWORD light = 1;
    DWORD size = sizeof(light);
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    return status == ERROR_SUCCESS && light == 0 ? AppsTheme::Dark : AppsTheme::Light;
}

}  // namespace nimbrel::platform

#endif
