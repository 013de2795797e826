#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "capture/capture_fixture.h"
#include "support/http_client.h"
#include "support/proxy_fixture.h"
#include "support/socket_calls.h"
#include "support/upstream_server.h"
#include "sysproxy/recovery_marker.h"
#include "sysproxy/snapshot.h"

namespace nimbrel::capture::testing {
namespace {

using nimbrel::testing::MessageKind;
using nimbrel::testing::TestSocket;
using nimbrel::testing::UpstreamServer;

const std::string recovery_tail =
    "; Crash recovery unavailable - please stop capture normally or manually check proxy settings if crash "
    "occurs";

// A listening socket on 127.0.0.1 that keeps its port taken.
class PortBlocker {
public:
    PortBlocker()
        : socket_(nimbrel::testing::sockets::listen_on("127.0.0.1", 0, false)),
          port_(nimbrel::testing::sockets::local_port(socket_)) {}
    ~PortBlocker() { nimbrel::testing::sockets::close(socket_); }
    std::uint16_t port() const { return port_; }

private:
    nimbrel::testing::SocketHandle socket_;
    std::uint16_t port_ = 0;
};

// The registry stand-in, except that writing ProxyServer fails `failures` times.
class ProxyServerWriteFails final : public platform::Registry {
public:
    ProxyServerWriteFails(std::filesystem::path file, int failures)
        : inner_(platform::make_file_registry(std::move(file))),
          failures_(std::make_shared<std::atomic<int>>(failures)) {}

    Result<std::unique_ptr<platform::RegistryKey>> open_internet_settings(
        platform::RegistryAccess access) override {
        auto key = inner_->open_internet_settings(access);
        if (!key) return make_error(key.error());
        return std::unique_ptr<platform::RegistryKey>(std::make_unique<Key>(std::move(*key), failures_));
    }

private:
    class Key final : public platform::RegistryKey {
    public:
        Key(std::unique_ptr<platform::RegistryKey> inner, std::shared_ptr<std::atomic<int>> failures)
            : inner_(std::move(inner)), failures_(std::move(failures)) {}
        Result<platform::RegistryValue> query_value(std::string_view name) override {
            return inner_->query_value(name);
        }
        Status set_dword(std::string_view name, std::uint32_t value) override {
            return inner_->set_dword(name, value);
        }
        Status set_string(std::string_view name, std::string_view text) override {
            if (name == "ProxyServer" && failures_->fetch_sub(1) > 0) {
                return make_error(std::string("Access is denied. (os error 5)"));
            }
            return inner_->set_string(name, text);
        }
        Status delete_value(std::string_view name) override { return inner_->delete_value(name); }

    private:
        std::unique_ptr<platform::RegistryKey> inner_;
        std::shared_ptr<std::atomic<int>> failures_;
    };

    std::unique_ptr<platform::Registry> inner_;
    std::shared_ptr<std::atomic<int>> failures_;
};

class Capture : public CaptureTest {
protected:
    // One plain-HTTP exchange through the capture proxy; the status the client got.
    int exchange(std::uint16_t proxy_port, std::uint16_t upstream_port, const std::string& path) {
        auto client = TestSocket::connect(proxy_port);
        if (!client.valid()) return -1;
        std::string authority = "127.0.0.1:" + std::to_string(upstream_port);
        client.send("GET http://" + authority + path + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
        auto response = client.read_message(MessageKind::Response);
        return response ? response->status : -1;
    }

    void seed_registry() {
        set_registry_dword("ProxyEnable", 0);
        set_registry_string("ProxyServer", "10.1.1.1:3128");
    }

    // What a stop that restores the seeded setting leaves: the setting back, no marker.
    void expect_seed_restored() {
        EXPECT_EQ(registry_dword("ProxyEnable"), 0u);
        EXPECT_EQ(registry_string("ProxyServer"), "10.1.1.1:3128");
        EXPECT_FALSE(std::filesystem::exists(marker_file()));
    }

    std::optional<sysproxy::SystemProxySnapshot> marker_snapshot() {
        auto read = sysproxy::read_recovery_marker(recovery_dir());
        if (!read) {
            ADD_FAILURE() << read.error().text;
            return std::nullopt;
        }
        return *read;
    }

    static sysproxy::SystemProxySnapshot seeded_snapshot() {
        sysproxy::SystemProxySnapshot snapshot;
        snapshot.http_enabled = false;
        snapshot.http_server = "10.1.1.1:3128";
        snapshot.https_enabled = false;
        snapshot.https_server = "10.1.1.1:3128";
        snapshot.windows_raw_proxy_enable = 0;
        snapshot.windows_raw_proxy_server = "10.1.1.1:3128";
        return snapshot;
    }

    std::optional<sysproxy::SystemProxySnapshot> held_snapshot() {
        auto slot = state_->snapshot().lock();
        if (!slot) return std::nullopt;
        return **slot;
    }

    static std::string status_text(std::string capture, std::string proxy, std::uint16_t port,
                                   std::uint64_t count, std::optional<std::string> last_error) {
        model::AppStatus status;
        status.captureStatus = std::move(capture);
        status.proxyStatus = std::move(proxy);
        status.certificateStatus = "missing";
        status.port = port;
        status.sessionCount = count;
        status.lastError = std::move(last_error);
        return model::to_compact_json(model::to_json(status));
    }
};

TEST_F(Capture, StartTrafficAndStop) {
    UpstreamServer upstream(UpstreamServer::fixed("text/plain", "hello"));
    ok("update_settings", Json{{"settings", loopback_settings(false)}});

    Json started = ok("start_capture");
    EXPECT_EQ(model::to_compact_json(started), status_text("running", "enabled", 0, 0, std::nullopt));
    ASSERT_EQ(sink_->names(), std::vector<std::string>{"capture://status-changed"});
    EXPECT_EQ(sink_->events()[0].payload, model::to_compact_json(started));
    std::uint16_t port = bound_port();
    ASSERT_NE(port, 0);

    // A start while the capture runs answers the status and changes nothing.
    EXPECT_EQ(ok("start_capture"), started);
    EXPECT_EQ(sink_->size(), 1u);

    EXPECT_EQ(exchange(port, upstream.port(), "/hello?x=1"), 200);
    ASSERT_TRUE(sink_->wait_for(5));
    auto events = sink_->events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(sink_->names(),
              (std::vector<std::string>{"capture://status-changed", "capture://status-changed",
                                        "capture://session-created", "capture://status-changed",
                                        "capture://session-updated"}));
    EXPECT_EQ(events[1].payload, status_text("running", "enabled", 0, 1, std::nullopt));
    Json created = Json::parse(events[2].payload);
    Json updated = Json::parse(events[4].payload);
    EXPECT_TRUE(created.at("status").is_null());
    EXPECT_EQ(updated.at("status"), 200);
    EXPECT_EQ(created.at("id"), updated.at("id"));
    EXPECT_EQ(updated.at("method"), "GET");
    EXPECT_EQ(updated.at("path"), "/hello?x=1");
    EXPECT_EQ(updated.at("responseBody"), "hello");

    Json rows = ok("list_sessions", Json{{"filter", Json::array({"hello", "GET", "2", "HTTP"})}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("id"), updated.at("id"));
    EXPECT_EQ(ok_text("get_session_detail", Json{{"id", updated.at("id")}}), events[4].payload);

    Json stopped = ok("stop_capture");
    EXPECT_EQ(model::to_compact_json(stopped), status_text("stopped", "disabled", 0, 1, std::nullopt));
    EXPECT_EQ(sink_->events().back().payload, model::to_compact_json(stopped));
    EXPECT_EQ(bound_port(), 0);
    EXPECT_FALSE(TestSocket::connect(port, "127.0.0.1", std::chrono::seconds(2)).valid())
        << "listener closed";
    EXPECT_FALSE(std::filesystem::exists(registry_file())) << "the registry was never touched";
    EXPECT_FALSE(std::filesystem::exists(recovery_dir()));
    EXPECT_EQ(ok("get_app_status").at("sessionCount"), 1) << "a stop keeps the store";
}

TEST_F(Capture, StopWithNothingToStop) {
    write_bytes(registry_file(), "{}");
    std::filesystem::create_directories(recovery_dir());
    write_bytes(marker_file(), "left alone");
    EXPECT_EQ(ok_text("stop_capture"), status_text("stopped", "disabled", 8899, 0, std::nullopt));
    EXPECT_EQ(sink_->size(), 1u);
    EXPECT_EQ(read_bytes(registry_file()), "{}");
    EXPECT_EQ(read_bytes(marker_file()), "left alone");
}

TEST_F(Capture, SystemProxyIsSwitchedAndRestored) {
    seed_registry();
    ok("update_settings", Json{{"settings", loopback_settings(true)}});
    EXPECT_EQ(ok_text("start_capture"), status_text("running", "enabled", 0, 0, std::nullopt));
    EXPECT_EQ(registry_dword("ProxyEnable"), 1u);
    EXPECT_EQ(registry_string("ProxyServer"), "http=127.0.0.1:0;https=127.0.0.1:0");
    EXPECT_EQ(held_snapshot(), seeded_snapshot());
    EXPECT_EQ(marker_snapshot(), seeded_snapshot());
    EXPECT_EQ(read_bytes(marker_file()), *sysproxy::serialize_recovery_snapshot(seeded_snapshot()));

    EXPECT_EQ(ok_text("stop_capture"), status_text("stopped", "disabled", 0, 0, std::nullopt));
    expect_seed_restored();
    EXPECT_TRUE(std::filesystem::is_directory(recovery_dir())) << "the folder stays";
    EXPECT_EQ(held_snapshot(), std::nullopt);
}

TEST_F(Capture, FailedBindChangesNothing) {
    PortBlocker taken;
    Json settings = loopback_settings(true);
    settings["port"] = taken.port();
    ok("update_settings", Json{{"settings", settings}});
    std::string text = error("start_capture");
    EXPECT_EQ(text.rfind("failed to bind proxy: ", 0), 0u) << text;
    EXPECT_EQ(text, nimbrel::testing::expected_bind_failure(taken.port()));
    EXPECT_EQ(sink_->size(), 0u);
    EXPECT_EQ(ok_text("get_app_status"), status_text("stopped", "disabled", 8899, 0, std::nullopt));
    EXPECT_EQ(bound_port(), 0);
    EXPECT_FALSE(std::filesystem::exists(registry_file()));
    EXPECT_FALSE(std::filesystem::exists(recovery_dir()));
}

TEST_F(Capture, OverlappingStartsLeaveOneCapture) {
    ok("update_settings", Json{{"settings", loopback_settings(false)}});
    std::promise<Result<Json>> first, second;
    dispatcher_->dispatch("start_capture", Json::object(),
                          [&](Result<Json> r) { first.set_value(std::move(r)); });
    dispatcher_->dispatch("start_capture", Json::object(),
                          [&](Result<Json> r) { second.set_value(std::move(r)); });
    auto a = first.get_future();
    auto b = second.get_future();
    ASSERT_EQ(a.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(b.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto ra = a.get();
    auto rb = b.get();
    EXPECT_TRUE(ra || rb);
    EXPECT_NE(bound_port(), 0);
    EXPECT_EQ(ok("get_app_status").at("captureStatus"), "running");
}

TEST_F(Capture, SwitchOnThatFailsBeforeWritingLeavesTheSettingAlone) {
    write_bytes(registry_file(), "not json");
    Json settings = loopback_settings(true);
    settings["port"] = 0;
    ok("update_settings", Json{{"settings", settings}});
    EXPECT_EQ(
        ok_text("start_capture"),
        status_text("running", "error", 0, 0,
                    "Failed to open registry key: The configuration registry database is corrupt. (os error "
                    "1009); Please manually configure proxy to 127.0.0.1:0"));
    EXPECT_EQ(sink_->size(), 1u);
    EXPECT_NE(bound_port(), 0) << "the capture runs on";
    EXPECT_EQ(held_snapshot(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(recovery_dir()));
    EXPECT_EQ(read_bytes(registry_file()), "not json");
}

TEST_F(Capture, SwitchOnThatFailsHalfWayKeepsTheSnapshotAndWritesTheMarker) {
    seed_registry();
    use_registry(std::make_unique<ProxyServerWriteFails>(registry_file(), 1));
    ok("update_settings", Json{{"settings", loopback_settings(true)}});

    EXPECT_EQ(
        ok_text("start_capture"),
        status_text(
            "running", "error", 0, 0,
            "Failed to set ProxyServer: Access is denied. (os error 5); Please manually configure proxy "
            "to 127.0.0.1:0"));
    EXPECT_EQ(registry_dword("ProxyEnable"), 1u) << "written before the failure";
    EXPECT_EQ(held_snapshot(), seeded_snapshot());
    EXPECT_EQ(marker_snapshot(), seeded_snapshot()) << "a crash now must still be recoverable";

    EXPECT_EQ(ok_text("stop_capture"), status_text("stopped", "disabled", 0, 0, std::nullopt));
    expect_seed_restored();
}

TEST_F(Capture, RecoveryFolderThatCannotBeCreated) {
    seed_registry();
    write_bytes(recovery_dir(), "a file where the folder belongs");
    ok("update_settings", Json{{"settings", loopback_settings(true)}});
    Json started = ok("start_capture");
    EXPECT_EQ(started.at("captureStatus"), "running");
    EXPECT_EQ(started.at("proxyStatus"), "error");
    std::string last_error = started.at("lastError").get<std::string>();
    EXPECT_EQ(last_error.rfind("Failed to create recovery directory: ", 0), 0u) << last_error;
    EXPECT_TRUE(last_error.ends_with(recovery_tail)) << last_error;
    EXPECT_EQ(registry_dword("ProxyEnable"), 1u);
    EXPECT_EQ(held_snapshot(), seeded_snapshot());

    Json stopped = ok("stop_capture");
    EXPECT_EQ(stopped.at("proxyStatus"), "disabled");
    EXPECT_EQ(registry_string("ProxyServer"), "10.1.1.1:3128");
}

TEST_F(Capture, FailedRestoreKeepsTheMarker) {
    seed_registry();
    ok("update_settings", Json{{"settings", loopback_settings(true)}});
    ok("start_capture");
    ASSERT_TRUE(std::filesystem::exists(marker_file()));
    write_bytes(registry_file(), "broken");

    EXPECT_EQ(
        ok_text("stop_capture"),
        status_text(
            "stopped", "error", 0, 0,
            "Failed to restore system proxy: Failed to open registry key for writing: The configuration "
            "registry database is corrupt. (os error 1009)"));
    EXPECT_TRUE(std::filesystem::exists(marker_file()));
    EXPECT_EQ(held_snapshot(), std::nullopt) << "the snapshot is dropped after a failed restore";

    // The next stop finds nothing to restore and clears the error.
    EXPECT_EQ(ok_text("stop_capture"), status_text("stopped", "disabled", 0, 0, std::nullopt));
    EXPECT_EQ(read_bytes(registry_file()), "broken");
    EXPECT_TRUE(std::filesystem::exists(marker_file()));
}

class Restart : public Capture {
protected:
    // What an earlier run left: the setting switched to the capture proxy and the marker.
    void leave_crashed_run() {
        set_registry_dword("ProxyEnable", 1);
        set_registry_string("ProxyServer", "http=127.0.0.1:8899;https=127.0.0.1:8899");
        ASSERT_TRUE(sysproxy::create_recovery_folder(recovery_dir()));
        ASSERT_TRUE(sysproxy::write_recovery_marker(recovery_dir(), seeded_snapshot()));
    }

    // The setup step: read the marker and hold what it holds.
    void set_up_like_the_shell() {
        auto read = sysproxy::read_recovery_marker(recovery_dir());
        ASSERT_TRUE(read);
        ASSERT_TRUE(read->has_value());
        ASSERT_TRUE(state_->hold_recovered_snapshot(std::move(**read)));
    }

    const std::string warning = "检测到上次抓包可能未恢复系统代理，请停止抓包或手动检查系统代理设置。";
};

TEST_F(Restart, StopRestoresTheSettingFoundInTheMarker) {
    leave_crashed_run();
    set_up_like_the_shell();
    EXPECT_EQ(ok_text("get_app_status"), status_text("stopped", "error", 8899, 0, warning));
    EXPECT_EQ(sink_->size(), 0u);

    EXPECT_EQ(ok_text("stop_capture"), status_text("stopped", "disabled", 8899, 0, std::nullopt));
    expect_seed_restored();
}

TEST_F(Restart, StartKeepsTheSnapshotOfTheEarlierRun) {
    leave_crashed_run();
    set_up_like_the_shell();
    ok("update_settings", Json{{"settings", loopback_settings(true)}});
    EXPECT_EQ(ok_text("start_capture"), status_text("running", "enabled", 0, 0, std::nullopt))
        << "the warning is cleared by a start that runs the proxy";
    EXPECT_EQ(held_snapshot(), seeded_snapshot()) << "not the switched values read now";
    EXPECT_EQ(marker_snapshot(), seeded_snapshot());

    ok("stop_capture");
    expect_seed_restored();
}

TEST_F(Restart, AnUnreadableMarkerIsLeftAlone) {
    std::filesystem::create_directories(recovery_dir());
    write_bytes(marker_file(), "{ not json");
    EXPECT_FALSE(sysproxy::read_recovery_marker(recovery_dir()));
    EXPECT_EQ(ok_text("get_app_status"), status_text("stopped", "disabled", 8899, 0, std::nullopt));
    EXPECT_EQ(read_bytes(marker_file()), "{ not json");
}

// Many clients at once while the interface reads the store: every exchange is stored once
// and raises its four events in order.
TEST_F(Capture, ConcurrentTrafficWhileTheInterfaceReads) {
    UpstreamServer upstream(UpstreamServer::fixed("application/json", "{\"ok\":true}"));
    ok("update_settings", Json{{"settings", loopback_settings(false)}});
    ok("start_capture");
    std::uint16_t port = bound_port();
    constexpr int clients = 6;
    constexpr int per_client = 15;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < per_client; ++i) {
                if (exchange(port, upstream.port(), "/c" + std::to_string(c) + "/" + std::to_string(i)) ==
                    200) {
                    ++answered;
                }
            }
        });
    }
    for (int i = 0; i < 40; ++i) {
        ok("list_sessions", Json{{"filter", Json::array({"", "", "", ""})}});
        ok("get_app_status");
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered.load(), clients * per_client);
    ASSERT_TRUE(sink_->wait_for(1 + 4 * clients * per_client));
    ok("stop_capture");

    auto rows = ok("list_sessions", Json{{"filter", Json::array({"", "", "2", ""})}});
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(clients * per_client));
    EXPECT_EQ(ok("get_app_status").at("sessionCount"), clients * per_client);
    // Per session: created before updated, each right after a status event.
    auto events = sink_->events();
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].name == "capture://status-changed") continue;
        ASSERT_GT(i, 0u);
        EXPECT_EQ(events[i - 1].name, "capture://status-changed");
        auto id = Json::parse(events[i].payload).at("id").get<std::string>();
        if (events[i].name == "capture://session-created") {
            EXPECT_EQ(seen[id]++, 0);
        } else {
            EXPECT_EQ(seen[id]++, 1);
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(clients * per_client));
}

}  // namespace
}  // namespace nimbrel::capture::testing
