// The window's `theme` query follows the app mode the user chose in the system's settings
// (Personalize\AppsUseLightTheme: 0 dark, 1 or missing light). The value is put back after.
#include <optional>

#include "shell_harness.h"

namespace nimbrel::shell::testing {
namespace {

constexpr const wchar_t* personalize_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t* light_value = L"AppsUseLightTheme";

std::optional<DWORD> read_app_mode() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, personalize_key, light_value, RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

void write_app_mode(std::optional<DWORD> value) {
    if (value) {
        RegSetKeyValueW(HKEY_CURRENT_USER, personalize_key, light_value, REG_DWORD, &*value, sizeof(*value));
    } else {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, personalize_key, light_value);
    }
}

class SystemAppMode : public ShellTest {
protected:
    ~SystemAppMode() override { write_app_mode(saved_); }
    const std::optional<DWORD> saved_ = read_app_mode();
};

TEST_F(SystemAppMode, AnswersTheThemeQuery) {
    struct Case {
        std::optional<DWORD> light;
        const char* theme;
    };
    const Case cases[] = {{0, "dark"}, {1, "light"}, {std::nullopt, "light"}, {0, "dark"}};
    auto app = assemble();
    ASSERT_TRUE(app);
    run(*app, [&](App& running) {
        Page page(fake_, running.bridge_token());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.light ? std::to_string(*c.light) : "no value");
            write_app_mode(c.light);
            // Read at each question: a change in the settings shows without a restart.
            const auto reply = page.reply(page.send("plugin:window|theme"));
            ASSERT_TRUE(reply);
            EXPECT_TRUE(reply->resolved);
            EXPECT_EQ(reply->value, c.theme);
        }
    });
}

}  // namespace
}  // namespace nimbrel::shell::testing
