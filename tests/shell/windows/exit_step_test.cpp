// The exit step under the current user's real registry: a capture that switched the system
// proxy on is stopped and the proxy setting put back when the window closes, and before the
// answer to the end of the user's session.
#include <filesystem>
#include <string>

#include "platform/utf16.h"
#include "shell_harness.h"
#include "support/http_client.h"
#include "support/socket_calls.h"
#include "sysproxy/recovery_marker.h"
#include "sysproxy/test_env.h"

namespace nimbrel::shell::testing {
namespace {

using nimbrel::testing::TestSocket;

const ProxyValues seeded{0u, L"10.1.1.1:3128"};

enum class Ending { WindowCloses, SessionEnds };

struct Case {
    const char* name;
    Ending ending;
    bool restore_on_exit;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

bool accepts_connections(std::uint16_t port) {
    return TestSocket::connect(port, "127.0.0.1", std::chrono::seconds(5)).valid();
}

class ExitStep : public ShellTest, public ::testing::WithParamInterface<Case> {
protected:
    ExitStep() { write_proxy_values(seeded); }

    std::filesystem::path marker() const {
        return temp_dir() / sysproxy::recovery_folder_name / sysproxy::recovery_marker_name;
    }

    // Starts a capture on `port` that switches the system proxy on, as the page does.
    void start_capture(Page& page, std::uint16_t port) {
        const Json settings{{"listenAddress", "127.0.0.1"},
                            {"port", port},
                            {"maxBodySizeKb", 512},
                            {"autoEnableSystemProxy", true},
                            {"restoreProxyOnExit", GetParam().restore_on_exit},
                            {"defaultExportFormat", "json"}};
        const auto updated = page.reply(page.send("update_settings", Json{{"settings", settings}}));
        ASSERT_TRUE(updated);
        ASSERT_TRUE(updated->resolved) << updated->value.dump();
        const auto started = page.reply(page.send("start_capture"));
        ASSERT_TRUE(started);
        ASSERT_TRUE(started->resolved) << started->value.dump();
        EXPECT_EQ(started->value.at("captureStatus"), "running") << started->value.dump();
        EXPECT_EQ(started->value.at("proxyStatus"), "enabled") << started->value.dump();
    }

    // The exit step has run: the proxy is gone; the setting and the marker are as before,
    // unless the settings said to leave the system proxy on.
    void expect_exit_step_ran(std::uint16_t port, const ProxyValues& switched) {
        EXPECT_FALSE(accepts_connections(port)) << "the proxy still listens on " << port;
        if (GetParam().restore_on_exit) {
            EXPECT_EQ(read_proxy_values(), seeded);
            EXPECT_FALSE(std::filesystem::exists(marker()));
        } else {
            EXPECT_EQ(read_proxy_values(), switched);
        }
    }

private:
    sysproxy::testing::RegistryGuard registry_;
};

TEST_P(ExitStep, StopsTheCaptureAndPutsTheSystemProxyBack) {
    const std::uint16_t port = nimbrel::testing::sockets::closed_loopback_port();
    const std::wstring address = L"127.0.0.1:" + std::to_wstring(port);
    const ProxyValues switched{1u, L"http=" + address + L";https=" + address};
    bool checked_in_time = false;
    auto app = assemble();
    ASSERT_TRUE(app);
    const RunEnd end = run(*app, [&](App& running) {
        Page page(fake_, running.bridge_token());
        start_capture(page, port);
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(read_proxy_values(), switched);
        EXPECT_TRUE(accepts_connections(port));
        EXPECT_TRUE(std::filesystem::exists(marker()));

        HWND window = main_window(running);
        ASSERT_NE(window, nullptr);
        if (GetParam().ending == Ending::WindowCloses) {
            PostMessageW(window, WM_CLOSE, 0, 0);
            return;
        }
        // The system ends the process soon after WM_ENDSESSION is answered: the exit step has
        // run by then.
        EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
        EXPECT_EQ(read_proxy_values(), switched) << "the session may still go on";
        SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        expect_exit_step_ran(port, switched);
        checked_in_time = true;
    });
    EXPECT_FALSE(end.fault) << *end.fault;
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(run_events_,
              (std::vector{RunEvent::Kind::Ready, RunEvent::Kind::ExitRequested, RunEvent::Kind::Exit}));
    expect_exit_step_ran(port, switched);
    EXPECT_EQ(checked_in_time, GetParam().ending == Ending::SessionEnds);

    // What the run left open goes with the application.
    app.reset();
    EXPECT_TRUE(own_program_windows().empty());
    EXPECT_EQ(fake_.live_objects(), 0) << fake_.live_object_summary();
}

INSTANTIATE_TEST_SUITE_P(Table, ExitStep,
                         ::testing::Values(Case{"WindowCloses", Ending::WindowCloses, true},
                                           Case{"SessionEnds", Ending::SessionEnds, true},
                                           Case{"WindowClosesKeepingTheProxyOn", Ending::WindowCloses, false},
                                           Case{"SessionEndsKeepingTheProxyOn", Ending::SessionEnds, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbrel::shell::testing
