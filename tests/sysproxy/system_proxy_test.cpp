#include "sysproxy/system_proxy.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>

#include "fake_registry.h"
#include "platform/block_on.h"
#include "snapshots.h"
#include "test_env.h"

namespace nimbrel::sysproxy {
namespace {

using namespace nimbrel::sysproxy::testing;
using namespace std::chrono_literals;

// Bounds every wait so a deadlock fails the test instead of hanging it.
constexpr auto no_hang = 30s;

const ValueMap switched_values = {{"ProxyEnable", dword(1)},
                                  {"ProxyServer", wide_string("http=127.0.0.1:8899;https=127.0.0.1:8899")}};
const ValueMap restored_values = {{"ProxyEnable", dword(1)}, {"ProxyServer", wide_string("10.0.0.5:3128")}};

TEST(RestoreBlocking, RunsOnAPrivateRuntimeAndReturnsTheResult) {
    platform::Runtime runtime(2, 1);
    FakeRegistry registry;
    registry.values = switched_values;
    Status restored = restore_system_proxy_blocking(runtime, registry, before_capture());
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_EQ(registry.values, restored_values);

    registry.fail_open_write = access_denied;
    Status failed = restore_system_proxy_blocking(runtime, registry, before_capture());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Failed to open registry key for writing: Access is denied. (os error 5)");
}

TEST(RestoreBlocking, FromTheRuntimesOwnWorkerDoesNotDeadlock) {
    platform::Runtime runtime(1, 1);
    FakeRegistry registry;
    registry.values = switched_values;
    std::promise<Status> result;
    boost::asio::post(runtime.executor(), [&] {
        result.set_value(restore_system_proxy_blocking(runtime, registry, before_capture()));
    });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(no_hang), std::future_status::ready);
    EXPECT_TRUE(future.get().ok());
    EXPECT_EQ(registry.values, restored_values);
}

TEST(RestoreBlocking, OnAStoppedRuntimeStillRestores) {
    platform::Runtime runtime(1, 1);
    runtime.shutdown();
    FakeRegistry registry;
    registry.values = switched_values;
    auto done = std::async(std::launch::async, [&] {
        return restore_system_proxy_blocking(runtime, registry, before_capture());
    });
    ASSERT_EQ(done.wait_for(no_hang), std::future_status::ready);
    EXPECT_TRUE(done.get().ok());
    EXPECT_EQ(registry.values, restored_values);
}

class SystemProxyOnStandIn : public RegistryTest {
protected:
    platform::Registry& registry_ = platform::system_registry();
};

TEST_F(SystemProxyOnStandIn, SwitchOnInATaskThenRestoreAtExit) {
    platform::Runtime runtime(2, 1);
    auto switched = std::async(std::launch::async, [&] {
        return platform::block_on(runtime.executor(),
                                  enable_system_proxy(registry_, system_proxy_host("::"), 8899));
    });
    ASSERT_EQ(switched.wait_for(no_hang), std::future_status::ready);
    auto result = switched.get();
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(result->windows_raw_proxy_enable, 0u);
    EXPECT_EQ(result->windows_raw_proxy_server, "");

    auto now = read_windows_proxy_snapshot(registry_);
    ASSERT_TRUE(now.ok());
    EXPECT_EQ(now->windows_raw_proxy_server, "http=127.0.0.1:8899;https=127.0.0.1:8899");

    ASSERT_TRUE(restore_system_proxy_blocking(runtime, registry_, *result).ok());
    auto after = read_windows_proxy_snapshot(registry_);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(*after, *result);
}

TEST_F(SystemProxyOnStandIn, RestoreInATask) {
    platform::Runtime runtime(1, 1);
    FakeRegistry registry;
    registry.values = switched_values;
    auto restored = boost::asio::co_spawn(
        runtime.executor(), restore_system_proxy(registry, before_capture()), boost::asio::use_future);
    ASSERT_EQ(restored.wait_for(no_hang), std::future_status::ready);
    EXPECT_TRUE(restored.get().ok());
    EXPECT_EQ(registry.values, restored_values);
}

}  // namespace
}  // namespace nimbrel::sysproxy
