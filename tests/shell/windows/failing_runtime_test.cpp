// A web view runtime that is missing or fails: the run ends with the setup fault, leaves no
// window behind and never reaches the system proxy setting.
#include <string>

#include "platform/utf16.h"
#include "shell_harness.h"
#include "sysproxy/test_env.h"

namespace nimbrel::shell::testing {
namespace {

struct Case {
    const char* name;
    HRESULT environment;
    FailureDelivery delivery;
    HRESULT controller;
    std::string fault;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::string install_advice =
    "; install the WebView2 Runtime from Microsoft and start the program again";
const std::string repair_advice =
    "; install or repair the WebView2 Runtime from Microsoft and start the program again";

class FailingRuntime : public ShellTest, public ::testing::WithParamInterface<Case> {
private:
    sysproxy::testing::RegistryGuard registry_;
};

TEST_P(FailingRuntime, EndsTheRunWithTheSetupFaultAndLeavesNothingBehind) {
    const Case& c = GetParam();
    const ProxyValues seeded{1u, L"10.2.2.2:8080"};
    write_proxy_values(seeded);
    fake_.fail_environment(c.environment, c.delivery);
    fake_.fail_controller(c.controller);

    auto app = assemble();
    ASSERT_TRUE(app);
    bool body_ran = false;
    const RunEnd end = run(*app, [&](App&) { body_ran = true; });
    ASSERT_TRUE(end.fault);
    EXPECT_EQ(*end.fault, c.fault);
    EXPECT_FALSE(body_ran);
    EXPECT_TRUE(run_events_.empty()) << "no run event after a setup fault";
    EXPECT_TRUE(own_program_windows().empty());
    EXPECT_EQ(app->window("main"), nullptr);
    EXPECT_EQ(read_proxy_values(), seeded);

    app.reset();
    EXPECT_TRUE(fake_.idle());
    EXPECT_EQ(fake_.live_objects(), 0) << fake_.live_object_summary();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailingRuntime,
    ::testing::Values(
        // The loader finds no runtime and says so from the call itself.
        Case{"MissingFromTheCall", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), FailureDelivery::from_call, S_OK,
             ("Failed to setup app: the Microsoft Edge WebView2 Runtime is not installed (0x80070002)" +
              install_advice)},
        Case{"MissingThroughTheHandler", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
             FailureDelivery::to_handler, S_OK,
             ("Failed to setup app: the Microsoft Edge WebView2 Runtime is not installed (0x80070002)" +
              install_advice)},
        Case{"FailsToStart", E_FAIL, FailureDelivery::to_handler, S_OK,
             ("Failed to setup app: the Microsoft Edge WebView2 Runtime could not be started (0x80004005)" +
              repair_advice)},
        Case{"RefusedFromTheCall", E_ACCESSDENIED, FailureDelivery::from_call, S_OK,
             ("Failed to setup app: the Microsoft Edge WebView2 Runtime could not be started (0x80070005)" +
              repair_advice)},
        Case{"WebViewNotMade", S_OK, FailureDelivery::to_handler, E_ABORT,
             "Failed to setup app: the web view could not be created (0x80004004)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbrel::shell::testing
