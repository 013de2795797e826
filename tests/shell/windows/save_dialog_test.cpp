// The save dialog as the page calls it: the system's own dialog, on a thread of its own and
// modal to the main window, answered by pressing its buttons as a person would.
#include <filesystem>
#include <string>

#include "platform/utf16.h"
#include "shell_harness.h"

namespace nimbrel::shell::testing {
namespace {

using SaveDialog = ShellTest;

constexpr std::wstring_view dialog_title = L"导出会话";

struct Search {
    HWND found = nullptr;
};

BOOL CALLBACK consider(HWND window, LPARAM data) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    wchar_t title[128] = {};
    GetWindowTextW(window, title, 128);
    if (process != GetCurrentProcessId() || std::wstring_view(name) != L"#32770" || title != dialog_title ||
        !IsWindowVisible(window))
        return TRUE;
    reinterpret_cast<Search*>(data)->found = window;
    return FALSE;
}

// The dialog this process shows, once it is on screen.
HWND wait_for_dialog() {
    Search search;
    FakeWebView2::pump_until(
        [&] {
            EnumWindows(consider, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        std::chrono::seconds(30));
    return search.found;
}

Json save_arguments(const std::filesystem::path& suggested) {
    return Json{
        {"options",
         {{"title", platform::utf8_text(dialog_title)},
          {"defaultPath", platform::utf8_text(suggested.wstring())},
          {"filters", Json::array({Json{{"name", "JSON"}, {"extensions", Json::array({"json"})}}})}}}};
}

TEST_F(SaveDialog, AnswersTheChosenPathAndCommandsFlowWhileItIsOpen) {
    const auto folder = scratch() / "exports";
    std::filesystem::create_directories(folder);
    auto app = assemble();
    ASSERT_TRUE(app);
    run(*app, [&](App& running) {
        Page page(fake_, running.bridge_token());
        const auto save = page.send("plugin:dialog|save", save_arguments(folder / "sessions.json"));
        HWND dialog = wait_for_dialog();
        ASSERT_NE(dialog, nullptr) << "no save dialog appeared";
        // The dialog is modal to the main window, not to the main thread's loop.
        EXPECT_FALSE(IsWindowEnabled(main_window(running)));
        const auto status = page.reply(page.send("get_app_status"));
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->resolved);

        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        const auto chosen = page.reply(save);
        ASSERT_TRUE(chosen);
        ASSERT_TRUE(chosen->resolved);
        ASSERT_TRUE(chosen->value.is_string()) << chosen->value.dump();
        const std::filesystem::path path(platform::wide_text(chosen->value.get<std::string>()));
        EXPECT_EQ(path.filename(), "sessions.json");
        EXPECT_TRUE(std::filesystem::equivalent(path.parent_path(), folder)) << path;
        EXPECT_TRUE(IsWindowEnabled(main_window(running)));
    });
}

TEST_F(SaveDialog, CancellingAnswersNull) {
    auto app = assemble();
    ASSERT_TRUE(app);
    run(*app, [&](App& running) {
        Page page(fake_, running.bridge_token());
        const auto save = page.send("plugin:dialog|save", save_arguments(scratch() / "sessions.json"));
        HWND dialog = wait_for_dialog();
        ASSERT_NE(dialog, nullptr) << "no save dialog appeared";
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        const auto chosen = page.reply(save);
        ASSERT_TRUE(chosen);
        EXPECT_TRUE(chosen->resolved);
        EXPECT_TRUE(chosen->value.is_null()) << chosen->value.dump();
    });
}

// Two dialogs over one window would answer in any order: a second request while one is open
// is refused, and once the first has answered the next one opens.
TEST_F(SaveDialog, OneIsOpenAtATime) {
    auto app = assemble();
    ASSERT_TRUE(app);
    run(*app, [&](App& running) {
        Page page(fake_, running.bridge_token());
        const auto first = page.send("plugin:dialog|save", save_arguments(scratch() / "first.json"));
        HWND dialog = wait_for_dialog();
        ASSERT_NE(dialog, nullptr) << "no save dialog appeared";
        const auto second =
            page.reply(page.send("plugin:dialog|save", save_arguments(scratch() / "second.json")));
        ASSERT_TRUE(second);
        EXPECT_FALSE(second->resolved);
        EXPECT_EQ(second->value, "a save dialog is already open");

        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        const auto first_answer = page.reply(first);
        ASSERT_TRUE(first_answer);
        EXPECT_TRUE(first_answer->resolved);
        EXPECT_TRUE(first_answer->value.is_null());

        const auto third = page.send("plugin:dialog|save", save_arguments(scratch() / "third.json"));
        dialog = wait_for_dialog();
        ASSERT_NE(dialog, nullptr) << "no save dialog after the first was cancelled";
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        const auto third_answer = page.reply(third);
        ASSERT_TRUE(third_answer);
        EXPECT_TRUE(third_answer->resolved);
    });
}

// The window going (the user's session ends while the dialog is open) cancels the dialog and
// waits for its thread: nothing of it is left once the run is over.
TEST_F(SaveDialog, EndsWithItsWindow) {
    auto app = assemble();
    ASSERT_TRUE(app);
    const RunEnd end = run(*app, [&](App& running) {
        Page page(fake_, running.bridge_token());
        page.send("plugin:dialog|save", save_arguments(scratch() / "sessions.json"));
        ASSERT_NE(wait_for_dialog(), nullptr) << "no save dialog appeared";
        DestroyWindow(main_window(running));
    });
    EXPECT_FALSE(end.fault) << *end.fault;
    Search search;
    EnumWindows(consider, reinterpret_cast<LPARAM>(&search));
    EXPECT_EQ(search.found, nullptr) << "the dialog outlived its window";
}

}  // namespace
}  // namespace nimbrel::shell::testing
