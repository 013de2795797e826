#include "capture/capture_fixture.h"

#include <boost/asio/co_spawn.hpp>
#include <future>

#include "capture/consumer.h"
#include "capture/session_store.h"
#include "model/session.h"
#include "platform/runtime.h"
#include "proxy/capture_event.h"

namespace nimbrel::capture::testing {

namespace {

constexpr auto reply_timeout = std::chrono::seconds(30);

boost::asio::awaitable<void> send_one(proxy::EventSender sender, proxy::CaptureEvent event) {
    co_await sender.send(std::move(event));
}

}  // namespace

void RecordingSink::emit(std::string_view event, const model::Json& payload) {
    emit_text(event, model::to_compact_json(payload));
}

void RecordingSink::emit_text(std::string_view event, std::string payload_json) {
    RecordedEvent recorded{std::string(event), std::move(payload_json)};
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(recorded));
    }
    changed_.notify_all();
}

std::vector<RecordedEvent> RecordingSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingSink::names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& event : events_) names.push_back(event.name);
    return names;
}

std::size_t RecordingSink::size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

bool RecordingSink::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

void RecordingSink::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::optional<std::string> FakeLanProbe::local_address_toward(const std::string& target_ip,
                                                              std::uint16_t port) {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (port != 80) return std::nullopt;
    for (const auto& [ip, local] : answers_) {
        if (ip == target_ip) return local;
    }
    return std::nullopt;
}

void FakeLanProbe::answer(const std::string& target_ip, std::optional<std::string> local) {
    std::lock_guard lock(mutex_);
    for (auto& [ip, held] : answers_) {
        if (ip == target_ip) {
            held = std::move(local);
            return;
        }
    }
    answers_.emplace_back(target_ip, std::move(local));
}

int FakeLanProbe::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

boost::asio::awaitable<Result<int>> FakeChildProcesses::run(platform::Runtime&, std::string program,
                                                            std::vector<std::string> arguments) {
    Behaviour behaviour;
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> call{program};
        call.insert(call.end(), arguments.begin(), arguments.end());
        calls_.push_back(std::move(call));
        behaviour = behaviour_;
    }
    co_return behaviour ? behaviour(program, arguments) : Result<int>(0);
}

void FakeChildProcesses::answer(Behaviour behaviour) {
    std::lock_guard lock(mutex_);
    behaviour_ = std::move(behaviour);
}

std::vector<std::vector<std::string>> FakeChildProcesses::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

model::SessionDetail make_record(std::string id, std::string method, std::string host, std::string path,
                                 std::optional<std::uint16_t> status, std::string content_type,
                                 std::string scheme) {
    model::SessionDetail record;
    record.id = std::move(id);
    record.method = std::move(method);
    record.status = status;
    record.scheme = std::move(scheme);
    record.host = std::move(host);
    record.path = std::move(path);
    record.contentType = std::move(content_type);
    record.size = 0;
    if (status) record.durationMs = 3;
    record.startedAt = "10:11:12";
    record.url = "http://" + record.host + record.path;
    record.remoteAddress = "127.0.0.1:50000";
    record.requestBodyKind = "empty";
    record.responseBodyKind = "empty";
    return record;
}

CaptureTest::CaptureTest()
    : registry_(platform::make_file_registry(registry_file())),
      temp_dir_(platform::make_temp_dir_at(nimbrel::testing::make_private_dir(temp_dir()))),
      probe_(std::make_shared<FakeLanProbe>()),
      state_(AppState::with_certificate_status("missing")),
      sink_(std::make_shared<RecordingSink>()),
      dispatcher_(
          std::make_unique<CommandDispatcher>(state_, sink_, platform::Runtime::shared(), facilities())) {}

CaptureTest::~CaptureTest() {
    // Leave no listener or switched setting behind for the next test.
    bool running = false;
    bool holds_snapshot = false;
    {
        auto slot = state_->proxy_handle().lock();
        running = slot && (**slot).has_value();
    }
    {
        auto slot = state_->snapshot().lock();
        holds_snapshot = slot && (**slot).has_value();
    }
    if (running || holds_snapshot) (void)call("stop_capture");
}

void CaptureTest::use_registry(std::unique_ptr<platform::Registry> registry) {
    dispatcher_.reset();
    registry_ = std::move(registry);
    dispatcher_ =
        std::make_unique<CommandDispatcher>(state_, sink_, platform::Runtime::shared(), facilities());
}

platform::Facilities CaptureTest::facilities() {
    return platform::Facilities{*registry_, *temp_dir_, processes_, *probe_, programs_};
}

Result<Json> CaptureTest::call(std::string_view command, const Json& args) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    auto replies = std::make_shared<std::atomic<int>>(0);
    dispatcher_->dispatch(command, args, [promise, replies](Result<Json> reply) {
        if (replies->fetch_add(1) == 0) promise->set_value(std::move(reply));
    });
    if (future.wait_for(reply_timeout) != std::future_status::ready) {
        ADD_FAILURE() << "no reply to " << command;
        return make_error(std::string("no reply"));
    }
    Result<Json> reply = future.get();
    if (!CommandDispatcher::is_async_command(command)) {
        EXPECT_EQ(replies->load(), 1) << command << " replied more than once";
    }
    return reply;
}

Json CaptureTest::ok(std::string_view command, const Json& args) {
    auto reply = call(command, args);
    if (!reply) {
        ADD_FAILURE() << command << " failed: " << reply.error();
        return Json();
    }
    return std::move(reply).value();
}

std::string CaptureTest::error(std::string_view command, const Json& args) {
    auto reply = call(command, args);
    if (reply) {
        ADD_FAILURE() << command << " succeeded: " << model::to_compact_json(reply.value());
        return {};
    }
    return reply.error();
}

Json CaptureTest::loopback_settings(bool auto_enable_system_proxy) {
    return Json{{"listenAddress", "127.0.0.1"}, {"port", 0},
                {"maxBodySizeKb", 512},         {"autoEnableSystemProxy", auto_enable_system_proxy},
                {"restoreProxyOnExit", true},   {"defaultExportFormat", "json"}};
}

std::uint16_t CaptureTest::bound_port() {
    auto slot = state_->proxy_handle().lock();
    if (!slot || !(**slot).has_value()) return 0;
    return (**slot)->local_endpoint().port();
}

void CaptureTest::set_registry_dword(std::string_view name, std::uint32_t value) {
    auto registry = platform::make_file_registry(registry_file());
    auto key = registry->open_internet_settings(platform::RegistryAccess::Write);
    ASSERT_TRUE(key) << key.error();
    auto set = (*key)->set_dword(name, value);
    ASSERT_TRUE(set) << set.error();
}

void CaptureTest::set_registry_string(std::string_view name, std::string_view value) {
    auto registry = platform::make_file_registry(registry_file());
    auto key = registry->open_internet_settings(platform::RegistryAccess::Write);
    ASSERT_TRUE(key) << key.error();
    auto set = (*key)->set_string(name, value);
    ASSERT_TRUE(set) << set.error();
}

std::optional<std::uint32_t> CaptureTest::registry_dword(std::string_view name) {
    auto registry = platform::make_file_registry(registry_file());
    auto key = registry->open_internet_settings(platform::RegistryAccess::Read);
    if (!key) return std::nullopt;
    auto value = (*key)->query_value(name);
    if (!value || value->type != platform::registry_type::dword || value->data.size() != 4)
        return std::nullopt;
    const auto& d = value->data;
    return std::uint32_t(d[0]) | std::uint32_t(d[1]) << 8 | std::uint32_t(d[2]) << 16 |
           std::uint32_t(d[3]) << 24;
}

std::optional<std::string> CaptureTest::registry_string(std::string_view name) {
    auto registry = platform::make_file_registry(registry_file());
    auto key = registry->open_internet_settings(platform::RegistryAccess::Read);
    if (!key) return std::nullopt;
    auto value = (*key)->query_value(name);
    if (!value || value->type != platform::registry_type::sz) return std::nullopt;
    std::u16string units;
    for (std::size_t i = 0; i + 1 < value->data.size(); i += 2) {
        units.push_back(static_cast<char16_t>(value->data[i] | (value->data[i + 1] << 8)));
    }
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    return platform::utf16_to_utf8(units);
}

EventFeed::EventFeed(AppState& state, std::shared_ptr<EventSink> sink) {
    auto& runtime = platform::Runtime::shared();
    auto channel = proxy::make_capture_channel(runtime.executor());
    sender_ = std::move(channel.first);
    spawn_capture_event_consumer(runtime.executor(), std::move(sink), std::move(channel.second),
                                 state.status(), state.sessions());
}

void EventFeed::send(proxy::CaptureEvent event) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    boost::asio::co_spawn(platform::Runtime::shared().executor(), send_one(sender_, std::move(event)),
                          [done](std::exception_ptr) { done->set_value(); });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "a capture event could not be delivered";
    }
}

void EventFeed::close() { sender_.reset(); }

}  // namespace nimbrel::capture::testing
