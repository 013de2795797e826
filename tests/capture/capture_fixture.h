#pragma once
// Drives capture control as the interface does: commands in as JSON through the dispatcher,
// replies out as JSON, events recorded in order by a recording sink. Each test gets a fresh
// scratch folder holding its temporary directory and the registry stand-in's file, child
// processes and a LAN probe that only answer as the test tells them, and the system's tools
// placed in a folder of its own.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/app_state.h"
#include "capture/commands.h"
#include "capture/event_sink.h"
#include "model/json.h"
#include "model/result.h"
#include "platform/child_process.h"
#include "platform/facilities.h"
#include "platform/lan_probe.h"
#include "platform/registry.h"
#include "platform/temp_dir.h"
#include "proxy/events.h"
#include "support/scratch.h"
#include "support/stand_in_programs.h"

namespace nimbrel::model {
struct SessionDetail;
}

namespace nimbrel::capture::testing {

using model::Json;
using nimbrel::testing::read_bytes;
using nimbrel::testing::write_bytes;

/// One event as the interface would receive it.
struct RecordedEvent {
    std::string name;
    std::string payload;  ///< compact JSON
};

/// Keeps every event in emit order; never blocks the emitter for long.
class RecordingSink final : public EventSink {
public:
    void emit(std::string_view event, const model::Json& payload) override;
    void emit_text(std::string_view event, std::string payload_json) override;

    std::vector<RecordedEvent> events() const;
    std::vector<std::string> names() const;
    std::size_t size() const;
    /// Waits until at least `count` events were emitted; false on timeout.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    void clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

/// A LAN probe answering from a table: target ip → local address.
class FakeLanProbe final : public platform::LanProbe {
public:
    std::optional<std::string> local_address_toward(const std::string& target_ip,
                                                    std::uint16_t port) override;
    void answer(const std::string& target_ip, std::optional<std::string> local);
    int calls() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::optional<std::string>>> answers_;
    int calls_ = 0;
};

/// Child processes that start nothing: every run is recorded and answered by the behaviour
/// the test gave (exit code 0 until told otherwise).
class FakeChildProcesses final : public platform::ChildProcesses {
public:
    using Behaviour =
        std::function<Result<int>(const std::string& program, const std::vector<std::string>& arguments)>;

    boost::asio::awaitable<Result<int>> run(platform::Runtime& runtime, std::string program,
                                            std::vector<std::string> arguments) override;
    void answer(Behaviour behaviour);
    /// Every run so far: the program followed by its arguments.
    std::vector<std::vector<std::string>> calls() const;

private:
    mutable std::mutex mutex_;
    Behaviour behaviour_;
    std::vector<std::vector<std::string>> calls_;
};

/// A session record with the fields the filters look at.
model::SessionDetail make_record(std::string id, std::string method, std::string host, std::string path,
                                 std::optional<std::uint16_t> status, std::string content_type,
                                 std::string scheme = "HTTP");

/// Marks `guarded` poisoned the way a failing task does: an exception leaves while it is held.
template <typename T>
void poison(Guarded<T>& guarded) {
    try {
        auto held = guarded.lock();
        if (held) throw std::runtime_error("task failed inside");
    } catch (const std::runtime_error&) {
    }
}

class CaptureTest : public ::testing::Test {
protected:
    CaptureTest();
    ~CaptureTest() override;

    /// Runs one command and waits for its reply (bounded).
    Result<Json> call(std::string_view command, const Json& args = Json::object());
    /// The reply of a command that must succeed.
    Json ok(std::string_view command, const Json& args = Json::object());
    /// ok() as compact JSON text, the form the window gets it in.
    std::string ok_text(std::string_view command, const Json& args = Json::object()) {
        return model::to_compact_json(ok(command, args));
    }
    /// The error text of a command that must fail.
    std::string error(std::string_view command, const Json& args = Json::object());

    /// Rebuilds the dispatcher on another registry (keeps the state and the sink).
    void use_registry(std::unique_ptr<platform::Registry> registry);
    /// The facilities the dispatcher is built on.
    platform::Facilities facilities();

    /// Settings for a loopback capture on a free port.
    static Json loopback_settings(bool auto_enable_system_proxy);

    /// The port the running capture's listener actually bound.
    std::uint16_t bound_port();

    std::filesystem::path scratch() const { return scratch_.path(); }
    std::filesystem::path temp_dir() const { return scratch() / "tmp"; }
    std::filesystem::path registry_file() const { return scratch() / "registry.json"; }
    std::filesystem::path ca_dir() const { return temp_dir() / "nimbrel-capture-ca"; }
    std::filesystem::path recovery_dir() const { return temp_dir() / "nimbrel-capture-recovery"; }
    std::filesystem::path marker_file() const { return recovery_dir() / ".nimbrel-proxy-recovery"; }

    /// Registry values through the stand-in's own file.
    void set_registry_dword(std::string_view name, std::uint32_t value);
    void set_registry_string(std::string_view name, std::string_view value);
    std::optional<std::uint32_t> registry_dword(std::string_view name);
    std::optional<std::string> registry_string(std::string_view name);

    nimbrel::testing::ScratchDir scratch_{"nimbrel-capture-test"};
    std::unique_ptr<platform::Registry> registry_;
    std::unique_ptr<platform::TempDir> temp_dir_;
    FakeChildProcesses processes_;
    nimbrel::testing::StandInPrograms programs_{scratch() / "tools"};
    std::shared_ptr<FakeLanProbe> probe_;
    std::shared_ptr<AppState> state_;
    std::shared_ptr<RecordingSink> sink_;
    std::unique_ptr<CommandDispatcher> dispatcher_;
};

/// Feeds capture events into a real consumer of the state, over a real channel.
class EventFeed {
public:
    EventFeed(AppState& state, std::shared_ptr<EventSink> sink);
    /// Sends one event, waiting while the channel is full (bounded: fails the test on timeout).
    void send(proxy::CaptureEvent event);
    /// Drops the sender: the consumer ends once it has taken every event.
    void close();

private:
    proxy::EventSender sender_;
};

}  // namespace nimbrel::capture::testing
