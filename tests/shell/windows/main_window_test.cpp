// The main window as Win32 reports it, and what the shell gives back to the web view runtime.
#include <shlobj.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/utf16.h"
#include "shell_harness.h"

namespace nimbrel::shell::testing {
namespace {

constexpr int logical_dpi = 96;

int physical(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), logical_dpi); }

std::wstring local_app_data() {
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path))) folder = path;
    CoTaskMemFree(path);
    return folder;
}

std::wstring program_folder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

bool starts_with_folder(const std::wstring& path, const std::wstring& folder) {
    return !folder.empty() && path.size() > folder.size() + 1 &&
           CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL &&
           (path[folder.size()] == L'\\' || path[folder.size()] == L'/');
}

using MainWindow = ShellTest;

TEST_F(MainWindow, OpensCentredAtItsSizeWithTheWebViewFillingIt) {
    auto app = assemble();
    ASSERT_TRUE(app);
    const RunEnd end = run(*app, [&](App& running) {
        HWND window = main_window(running);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(fake_.parent_window(), window);

        wchar_t title[64] = {};
        GetWindowTextW(window, title, static_cast<int>(std::size(title)));
        EXPECT_EQ(std::wstring(title), L"Nimbrel Capture");
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_FALSE(IsZoomed(window));
        EXPECT_FALSE(IsIconic(window));

        const UINT dpi = GetDpiForWindow(window);
        ASSERT_GT(dpi, 0u);
        RECT client{};
        GetClientRect(window, &client);
        EXPECT_EQ(client.right - client.left, physical(1100, dpi));
        EXPECT_EQ(client.bottom - client.top, physical(720, dpi));
        // The web view covers the whole client area, and is shown.
        const RECT bounds = fake_.bounds();
        EXPECT_EQ(bounds.left, 0);
        EXPECT_EQ(bounds.top, 0);
        EXPECT_EQ(bounds.right, client.right);
        EXPECT_EQ(bounds.bottom, client.bottom);
        EXPECT_TRUE(fake_.visible());

        // Centred in the work area of its monitor.
        RECT frame{};
        GetWindowRect(window, &frame);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor));
        const RECT& work = monitor.rcWork;
        const int width = frame.right - frame.left;
        const int height = frame.bottom - frame.top;
        EXPECT_LE(std::abs(frame.left - (work.left + (work.right - work.left - width) / 2)), 1)
            << "frame " << frame.left << "," << frame.top << " in work area " << work.left << "," << work.top
            << "-" << work.right << "," << work.bottom;
        EXPECT_LE(std::abs(frame.top - (work.top + (work.bottom - work.top - height) / 2)), 1);

        // Made smaller than its minimum, it keeps the minimum inner size; the web view follows.
        SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        GetClientRect(window, &client);
        EXPECT_EQ(client.right - client.left, physical(760, dpi));
        EXPECT_EQ(client.bottom - client.top, physical(520, dpi));
        EXPECT_EQ(fake_.bounds().right, client.right);
        EXPECT_EQ(fake_.bounds().bottom, client.bottom);
    });
    EXPECT_FALSE(end.fault) << *end.fault;
    EXPECT_EQ(end.exit_code, 0);
}

// The DPI the run was set up with (the tests at 144 and 192 DPI on a 1366 × 768 screen say it),
// so that a run that fell back to 96 DPI does not pass unnoticed.
std::optional<UINT> expected_dpi() {
    const char* text = std::getenv("NIMBREL_EXPECTED_DPI");
    if (!text || !*text) return std::nullopt;
    return static_cast<UINT>(std::strtoul(text, nullptr, 10));
}

// At any scaling on any screen: the asked size where it fits, else as large as the work area
// allows but never below the minimum, centred where it fits, and the title bar on the screen.
TEST_F(MainWindow, FitsTheWorkArea) {
    // As the program declares itself in its manifest.
    SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    auto app = assemble();
    ASSERT_TRUE(app);
    const RunEnd end = run(*app, [&](App& running) {
        HWND window = main_window(running);
        ASSERT_NE(window, nullptr);
        const UINT dpi = GetDpiForWindow(window);
        if (const auto expected = expected_dpi()) {
            ASSERT_EQ(dpi, *expected);
        }
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor));
        const RECT& work = monitor.rcWork;
        RECT frame{};
        GetWindowRect(window, &frame);
        RECT client{};
        GetClientRect(window, &client);
        SCOPED_TRACE(::testing::Message()
                     << "at " << dpi << " DPI: frame " << frame.left << "," << frame.top << "-" << frame.right
                     << "," << frame.bottom << ", client " << client.right << "x" << client.bottom
                     << ", work area " << work.left << "," << work.top << "-" << work.right << ","
                     << work.bottom);

        // The title bar, the one handle that moves the window, is on the screen.
        EXPECT_GE(frame.top, work.top);
        EXPECT_GE(frame.left, work.left);
        EXPECT_LT(frame.top, work.bottom);

        struct Dimension {
            const char* name;
            int inner, outer, start, work_start, work_length, asked, least;
        };
        const Dimension dimensions[] = {
            {"width", client.right, frame.right - frame.left, frame.left, work.left, work.right - work.left,
             physical(1100, dpi), physical(760, dpi)},
            {"height", client.bottom, frame.bottom - frame.top, frame.top, work.top, work.bottom - work.top,
             physical(720, dpi), physical(520, dpi)},
        };
        for (const Dimension& d : dimensions) {
            SCOPED_TRACE(d.name);
            EXPECT_LE(d.inner, d.asked);
            EXPECT_GE(d.inner, d.least);
            // Smaller than asked only because the work area is full, or the minimum is reached.
            if (d.inner < d.asked) {
                EXPECT_TRUE(d.outer == d.work_length || d.inner == d.least);
            }
            if (d.outer <= d.work_length) {
                EXPECT_LE(d.start + d.outer, d.work_start + d.work_length);
                EXPECT_LE(std::abs(d.start - (d.work_start + (d.work_length - d.outer) / 2)), 1);
            } else {
                EXPECT_EQ(d.start, d.work_start);
            }
        }
        // The web view fills whatever the window got.
        EXPECT_EQ(fake_.bounds().right, client.right);
        EXPECT_EQ(fake_.bounds().bottom, client.bottom);
    });
    EXPECT_FALSE(end.fault) << *end.fault;
}

TEST_F(MainWindow, KeepsTheWebViewProfileWithTheUsersLocalApplicationData) {
    auto app = assemble();
    ASSERT_TRUE(app);
    run(*app);
    ASSERT_EQ(fake_.environment_requests(), 1);
    ASSERT_TRUE(fake_.user_data_folder());
    const std::wstring folder = *fake_.user_data_folder();
    EXPECT_TRUE(starts_with_folder(folder, local_app_data())) << platform::utf8_text(folder);
    EXPECT_FALSE(starts_with_folder(folder, program_folder())) << platform::utf8_text(folder);
}

// The web view speaks the interface's language whatever the system's is, as on Linux.
TEST_F(MainWindow, CreatesTheWebViewInTheInterfacesLanguage) {
    auto app = assemble();
    ASSERT_TRUE(app);
    run(*app);
    ASSERT_EQ(fake_.environment_requests(), 1);
    EXPECT_EQ(fake_.language(), std::optional<std::wstring>(L"zh-CN"));
}

// The page's side is set up before the first page: the bridge script (for the application's
// own origin only) and the filter that brings the origin's requests to the shell.
TEST_F(MainWindow, LoadsTheStartPageWithTheBridge) {
    auto app = assemble();
    ASSERT_TRUE(app);
    run(*app, [&](App& running) {
        EXPECT_EQ(fake_.source(), app_address(L"/index.html"));
        const auto document = fake_.last_document_response();
        ASSERT_TRUE(document);
        EXPECT_EQ(document->status, 200);
        EXPECT_EQ(document->body, interface_files().content("/index.html"));

        // Offered to every document: it carries no token, which the own top document asks for.
        const auto scripts = fake_.document_created_scripts();
        ASSERT_EQ(scripts.size(), 1u);
        const std::string script = platform::utf8_text(scripts[0]);
        EXPECT_EQ(script.find(running.bridge_token()), std::string::npos);
        EXPECT_NE(script.find("__NIMBREL_IPC_TOKEN__?"), std::string::npos);
        EXPECT_TRUE(script.starts_with("if (window.location.origin === \"https://nimbrel.localhost\") "))
            << script.substr(0, 120);

        const auto filters = fake_.filters();
        ASSERT_EQ(filters.size(), 1u);
        EXPECT_EQ(filters[0].uri, L"https://nimbrel.localhost/*");
        EXPECT_EQ(filters[0].context, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    });
}

// Everything the shell took from the runtime goes back: the web view when its window closes,
// the environment (shared by the windows) with the application.
TEST_F(MainWindow, ClosingReleasesTheWebViewAndTheApplicationTheRest) {
    auto app = assemble();
    ASSERT_TRUE(app);
    const RunEnd end = run(*app);
    EXPECT_FALSE(end.fault) << *end.fault;
    EXPECT_EQ(run_events_,
              (std::vector{RunEvent::Kind::Ready, RunEvent::Kind::ExitRequested, RunEvent::Kind::Exit}));
    EXPECT_TRUE(own_program_windows().empty());
    EXPECT_TRUE(fake_.close_called());
    EXPECT_EQ(fake_.registered_handlers(), 0);
    EXPECT_EQ(fake_.live_object_summary(), "Environment:1");
    app.reset();
    EXPECT_EQ(fake_.live_objects(), 0) << fake_.live_object_summary();
}

}  // namespace
}  // namespace nimbrel::shell::testing
