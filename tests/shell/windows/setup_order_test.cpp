// The web view's set-up before the first page: every step is checked, the page is asked for
// only once the bridge is in place, a runtime that keeps the window waiting lets it be closed,
// and a fault inside a handler stays on the shell's side of the runtime and of user32.
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#include "platform/utf16.h"
#include "shell/app_context.h"
#include "shell/startup.h"
#include "shell/window.h"
#include "shell_harness.h"

namespace nimbrel::shell::testing {
namespace {

using WebViewSetUp = ShellTest;

std::ptrdiff_t position_of(const std::vector<std::wstring>& calls, std::wstring_view call) {
    const auto found = std::find(calls.begin(), calls.end(), call);
    return found == calls.end() ? -1 : found - calls.begin();
}

TEST_F(WebViewSetUp, TheFirstPageIsAskedForOnlyOnceTheBridgeScriptIsRegistered) {
    // Answered late: a navigation asked for together with the registration would start first.
    fake_.answer_script(S_OK, 3);
    auto app = assemble();
    ASSERT_TRUE(app);
    const RunEnd end = run(*app, [&](App&) {
        EXPECT_EQ(fake_.source(), app_address(L"/index.html"));
        const auto calls = fake_.calls();
        const auto answered = position_of(calls, L"AddScriptToExecuteOnDocumentCreated answered");
        const auto navigated = position_of(calls, L"Navigate");
        ASSERT_GE(answered, 0);
        ASSERT_GE(navigated, 0);
        EXPECT_LT(answered, navigated);
        // Every other part of the set-up came first as well.
        for (const wchar_t* call : {L"add_NavigationStarting", L"add_WebMessageReceived",
                                    L"add_WebResourceRequested", L"AddWebResourceRequestedFilter"}) {
            const auto at = position_of(calls, call);
            EXPECT_GE(at, 0) << platform::utf8_text(call);
            EXPECT_LT(at, navigated) << platform::utf8_text(call);
        }
    });
    EXPECT_FALSE(end.fault) << *end.fault;
}

struct FailingStep {
    const char* name;
    std::wstring call;  // a call that fails from the call itself; empty: the script's answer fails
    std::string fault;
};

void PrintTo(const FailingStep& step, std::ostream* out) { *out << step.name; }

class FailingSetUpStep : public ShellTest, public ::testing::WithParamInterface<FailingStep> {};

TEST_P(FailingSetUpStep, EndsTheRunWithTheSetupFaultBeforeAnyPage) {
    const FailingStep& step = GetParam();
    if (step.call.empty()) {
        fake_.answer_script(E_FAIL);
    } else {
        fake_.fail_call(step.call, E_ACCESSDENIED);
    }
    auto app = assemble();
    ASSERT_TRUE(app);
    bool body_ran = false;
    const RunEnd end = run(*app, [&](App&) { body_ran = true; });
    ASSERT_TRUE(end.fault);
    EXPECT_EQ(*end.fault, "Failed to setup app: " + step.fault);
    EXPECT_FALSE(body_ran);
    EXPECT_TRUE(run_events_.empty());
    EXPECT_TRUE(own_program_windows().empty());
    EXPECT_EQ(app->window(main_window_label), nullptr);
    // No page was loaded, nor asked for unless that was the step that failed.
    EXPECT_EQ(fake_.source(), L"");
    if (step.call != L"Navigate") {
        EXPECT_EQ(position_of(fake_.calls(), L"Navigate"), -1);
    }

    app.reset();
    EXPECT_TRUE(fake_.idle());
    EXPECT_EQ(fake_.live_objects(), 0) << fake_.live_object_summary();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailingSetUpStep,
    ::testing::Values(
        FailingStep{"Filter", L"AddWebResourceRequestedFilter",
                    "the web view could not be set up: AddWebResourceRequestedFilter failed (0x80070005)"},
        FailingStep{
            "Script", L"AddScriptToExecuteOnDocumentCreated",
            "the web view could not be set up: AddScriptToExecuteOnDocumentCreated failed (0x80070005)"},
        FailingStep{
            "ScriptAnswer", L"",
            "the web view could not be set up: AddScriptToExecuteOnDocumentCreated failed (0x80004005)"},
        FailingStep{"NavigationEvent", L"add_NavigationStarting",
                    "the web view could not be set up: add_NavigationStarting failed (0x80070005)"},
        FailingStep{"MessageEvent", L"add_WebMessageReceived",
                    "the web view could not be set up: add_WebMessageReceived failed (0x80070005)"},
        FailingStep{"ResourceEvent", L"add_WebResourceRequested",
                    "the web view could not be set up: add_WebResourceRequested failed (0x80070005)"},
        FailingStep{"Navigate", L"Navigate",
                    "the web view could not be set up: Navigate failed (0x80070005)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a runtime that does not answer ---------------------------------------------------------

enum class Ending { WindowCloses, SessionEnds };

struct Waiting {
    const char* name;
    FakeCall held;
    Ending ending;
};

void PrintTo(const Waiting& waiting, std::ostream* out) { *out << waiting.name; }

class WaitingForTheRuntime : public ShellTest, public ::testing::WithParamInterface<Waiting> {};

// The run ends at once, through the exit step, as after a normal close: no fault (which the
// program would show in a message box), no waiting out the runtime's time.
TEST_P(WaitingForTheRuntime, EndsTheRunAtOnceWithoutAFault) {
    const Waiting& waiting = GetParam();
    bool ended_from_the_wait = false;
    fake_.never_answer(waiting.held, [&] {
        const auto windows = own_program_windows();
        ASSERT_EQ(windows.size(), 1u);
        HWND window = windows.front();
        if (waiting.ending == Ending::WindowCloses) {
            PostMessageW(window, WM_CLOSE, 0, 0);
        } else {
            EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
            SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        }
        ended_from_the_wait = true;
    });
    auto app = assemble();
    ASSERT_TRUE(app);
    const auto started = std::chrono::steady_clock::now();
    bool body_ran = false;
    const RunEnd end = run(*app, [&](App&) { body_ran = true; });
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_TRUE(ended_from_the_wait);
    EXPECT_FALSE(end.fault) << *end.fault;
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(run_events_, (std::vector{RunEvent::Kind::ExitRequested, RunEvent::Kind::Exit}));
    EXPECT_FALSE(body_ran);
    // Far below the set-up's own limit on the runtime (half a minute).
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_EQ(position_of(fake_.calls(), L"Navigate"), -1);

    app.reset();
    EXPECT_TRUE(own_program_windows().empty());
    EXPECT_EQ(fake_.live_objects(), 0) << fake_.live_object_summary();
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaitingForTheRuntime,
    ::testing::Values(Waiting{"EnvironmentWindowCloses", FakeCall::create_environment, Ending::WindowCloses},
                      Waiting{"EnvironmentSessionEnds", FakeCall::create_environment, Ending::SessionEnds},
                      Waiting{"WebViewWindowCloses", FakeCall::create_controller, Ending::WindowCloses},
                      Waiting{"WebViewSessionEnds", FakeCall::create_controller, Ending::SessionEnds},
                      Waiting{"BridgeScriptWindowCloses", FakeCall::add_script, Ending::WindowCloses},
                      Waiting{"BridgeScriptSessionEnds", FakeCall::add_script, Ending::SessionEnds}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- faults inside handlers ------------------------------------------------------------------

using HandlerFaults = ShellTest;

// A page-load handler that throws, called from inside the runtime's event: the runtime gets an
// error HRESULT back, and the window goes on.
TEST_F(HandlerFaults, AFaultInAWebViewHandlerReturnsAnErrorToTheRuntime) {
    auto context = build_app_context(interface_files().table());
    int loads = 0;
    AppBuilder builder;
    builder.setup([&](App& app) -> Result<void> {
        NIMBREL_TRY(WindowBuilder(app, std::string(main_window_label), std::string(main_window_start_page))
                        .on_page_load([&](Window&, const PageLoadPayload&) {
                            ++loads;
                            throw std::runtime_error("the page-load handler broke");
                        })
                        .build());
        return {};
    });
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    auto app = std::move(built).value();
    // Run bare: this application has none of the program's state for the exit step.
    const RunEnd end = app->run([&](App& running, RunEvent& event) {
        if (event.kind() != RunEvent::Kind::Ready) return;
        running.main_queue().post([&] {
            EXPECT_TRUE(fake_.settle());
            EXPECT_EQ(fake_.source(), app_address(L"/index.html"));
            EXPECT_TRUE(fake_.navigate_from_page(app_address(L"/about")));
            EXPECT_EQ(fake_.source(), app_address(L"/about"));
            HWND window = main_window(running);
            ASSERT_NE(window, nullptr);
            PostMessageW(window, WM_CLOSE, 0, 0);
        });
    });
    EXPECT_FALSE(end.fault) << *end.fault;
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(loads, 4);  // started and finished, twice
    const auto failures = fake_.handler_failures();
    EXPECT_EQ(failures.size(), 4u);
    for (const HRESULT failure : failures) EXPECT_EQ(failure, E_UNEXPECTED);
}

// A run-event handler that throws while the window is being destroyed (inside user32's
// DestroyWindow): the run ends with a fault instead of unwinding through the system.
TEST_F(HandlerFaults, AFaultInsideTheWindowProcedureEndsTheRunWithAFault) {
    auto app = assemble();
    ASSERT_TRUE(app);
    const RunEnd end = app->run([&](App& running, RunEvent& event) {
        if (event.kind() == RunEvent::Kind::Ready) {
            running.main_queue().post([&] {
                EXPECT_TRUE(fake_.settle());
                if (HWND window = main_window(running)) PostMessageW(window, WM_CLOSE, 0, 0);
            });
        }
        if (event.kind() == RunEvent::Kind::ExitRequested) throw std::runtime_error("the exit step broke");
    });
    ASSERT_TRUE(end.fault);
    EXPECT_EQ(*end.fault, "the main window failed: the exit step broke");
    EXPECT_TRUE(own_program_windows().empty());
}

}  // namespace
}  // namespace nimbrel::shell::testing
