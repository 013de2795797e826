#include <gtest/gtest.h>

#include <future>

#include "capture/capture_fixture.h"
#include "capture/session_store.h"
#include "model/session.h"
#include "proxy/capture_event.h"

namespace nimbrel::capture::testing {
namespace {

using proxy::CaptureEvent;

constexpr std::string_view poisoned = "poisoned lock: another task failed inside";

using PoisonedLocks = CaptureTest;

TEST_F(PoisonedLocks, StatusLock) {
    EventFeed feed(*state_, sink_);
    feed.send(CaptureEvent::created(make_record("a", "GET", "h", "/", std::nullopt, "")));
    ASSERT_TRUE(sink_->wait_for(2));
    sink_->clear();
    poison(*state_->status());

    EXPECT_EQ(error("get_app_status"), poisoned);
    EXPECT_EQ(error("generate_ca"), poisoned);
    EXPECT_EQ(error("reset_ca"), poisoned);
    EXPECT_EQ(error("install_ca"), poisoned);
    // clear_sessions empties the store first, then meets the lock: no event.
    EXPECT_EQ(error("clear_sessions"), poisoned);
    EXPECT_EQ(ok("list_sessions", Json{{"filter", Json::array({"", "", "", ""})}}), Json::array());
    EXPECT_EQ(sink_->size(), 0u);
    EXPECT_TRUE(ok("get_settings").is_object());

    // A start runs the proxy, then cannot record it; a stop still ends the accept loop.
    ok("update_settings", Json{{"settings", loopback_settings(false)}});
    EXPECT_EQ(error("start_capture"), poisoned);
    EXPECT_NE(bound_port(), 0);
    EXPECT_EQ(error("stop_capture"), poisoned);
    EXPECT_EQ(bound_port(), 0);
    EXPECT_EQ(sink_->size(), 0u);
}

TEST_F(PoisonedLocks, SettingsLock) {
    poison(*state_->settings());
    EXPECT_EQ(error("get_settings"), poisoned);
    EXPECT_EQ(error("update_settings", Json{{"settings", loopback_settings(true)}}), poisoned);
    EXPECT_EQ(error("get_mobile_setup_info"), poisoned);
    EXPECT_EQ(error("start_capture"), poisoned);
    EXPECT_EQ(probe_->calls(), 0);
    EXPECT_TRUE(state_->restore_proxy_on_exit()) << "a poisoned settings lock counts as restore";
    EXPECT_EQ(ok("get_app_status").at("captureStatus"), "stopped");
    EXPECT_EQ(sink_->size(), 0u);
}

TEST_F(PoisonedLocks, SessionsLockStopsTheConsumerAndReleasesItsSenders) {
    poison(*state_->sessions());
    EXPECT_EQ(error("list_sessions", Json{{"filter", Json::array({"", "", "", ""})}}), poisoned);
    EXPECT_EQ(error("get_session_detail", Json{{"id", "a"}}), poisoned);
    auto path = scratch() / "never.json";
    EXPECT_EQ(
        error("export_sessions",
              Json{{"options", Json{{"ids", Json::array()}, {"format", "json"}, {"path", path.string()}}}}),
        poisoned);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(error("clear_sessions"), poisoned);

    // Far more events than the channel holds: every send must come back, none is stored.
    EventFeed feed(*state_, sink_);
    for (int i = 0; i < 3 * 100 + 7; ++i) {
        feed.send(
            CaptureEvent::created(make_record("s" + std::to_string(i), "GET", "h", "/", std::nullopt, "")));
    }
    EXPECT_EQ(sink_->size(), 0u);
    EXPECT_EQ(ok("get_app_status").at("sessionCount"), 0);
}

TEST_F(PoisonedLocks, ProxyHandleAndSnapshotLocks) {
    poison(state_->proxy_handle());
    EXPECT_EQ(error("start_capture"), poisoned);
    EXPECT_EQ(error("stop_capture"), poisoned);
    EXPECT_FALSE(state_->take_proxy_handle());
    EXPECT_EQ(sink_->size(), 0u);

    auto other = AppState::with_certificate_status("trusted");
    poison(other->snapshot());
    EXPECT_FALSE(other->take_snapshot());
    auto held = other->hold_recovered_snapshot(sysproxy::SystemProxySnapshot{});
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().rfind("lock snapshot", 0), 0u);
}

}  // namespace
}  // namespace nimbrel::capture::testing
