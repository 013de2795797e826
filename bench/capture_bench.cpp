// How many sessions per second capture control can take from the proxy: senders push the
// created and the completed record of each exchange through the capture-event channel
// (capacity 100) into the real consumer, which stores them in the session store (at its
// capacity of 1000 records, so every insert also evicts) and emits the three events to a
// sink that serialises each payload as the window bridge would.
//
// Usage: capture_bench [sessions per run, default 100000]

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "capture/app_state.h"
#include "capture/consumer.h"
#include "capture/event_sink.h"
#include "capture/session_store.h"
#include "model/json.h"
#include "platform/runtime.h"
#include "proxy/capture_event.h"
#include "proxy/events.h"

namespace {

using namespace nimbrel;

// Serialises every payload and counts the bytes, like the bridge to the page would.
class SerialisingSink final : public capture::EventSink {
public:
    void emit(std::string_view event, const model::Json& payload) override {
        emit_text(event, model::to_compact_json(payload));
    }
    void emit_text(std::string_view event, std::string text) override {
        bytes_.fetch_add(text.size() + event.size(), std::memory_order_relaxed);
        if (event == capture::event_session_updated) {
            if (updated_.fetch_add(1, std::memory_order_acq_rel) + 1 == target_.load()) {
                std::lock_guard lock(mutex_);
                done_.notify_all();
            }
        }
    }
    void expect(std::uint64_t updated) {
        updated_ = 0;
        target_ = updated;
    }
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return updated_.load() >= target_.load(); });
    }
    std::uint64_t bytes() const { return bytes_.load(); }

private:
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> updated_{0};
    std::atomic<std::uint64_t> target_{0};
    std::mutex mutex_;
    std::condition_variable done_;
};

// A record of the size a small API exchange has: a few headers and short bodies.
model::SessionDetail make_session(std::uint64_t n, bool completed) {
    model::SessionDetail s;
    char id[40];
    std::snprintf(id, sizeof id, "%08llx-0000-4000-8000-%012llx",
                  static_cast<unsigned long long>(n & 0xffffffff), static_cast<unsigned long long>(n));
    s.id = id;
    s.method = "GET";
    s.scheme = "HTTP";
    s.host = "api.example.test";
    s.path = "/v1/items/" + std::to_string(n) + "?expand=true";
    s.url = "http://" + s.host + s.path;
    s.startedAt = "12:34:56";
    s.remoteAddress = "127.0.0.1:53124";
    s.requestHeaders = {{"host", s.host}, {"user-agent", "bench/1.0"}, {"accept", "application/json"}};
    s.requestBodyKind = "empty";
    if (completed) {
        s.status = 200;
        s.durationMs = 4;
        s.contentType = "application/json";
        s.size = 180;
        s.responseHeaders = {{"content-type", "application/json"}, {"content-length", "180"}, {"date", "x"}};
        s.responseBodyKind = "json";
        s.responseBody =
            std::string(R"({"id":)") + std::to_string(n) + R"(,"name":"item","tags":["a","b","c"]})";
    } else {
        s.responseBodyKind = "empty";
    }
    return s;
}

boost::asio::awaitable<void> send_sessions(proxy::EventSender sender, std::uint64_t first,
                                           std::uint64_t count) {
    for (std::uint64_t n = first; n < first + count; ++n) {
        co_await sender.send(proxy::CaptureEvent::created(make_session(n, false)));
        co_await sender.send(proxy::CaptureEvent::updated(make_session(n, true)));
    }
}

// Building the records is the proxy's work; measured apart so it can be told from ours.
double build_rate(std::uint64_t sessions) {
    auto start = std::chrono::steady_clock::now();
    std::size_t sink = 0;
    for (std::uint64_t n = 0; n < sessions; ++n) {
        sink += make_session(n, false).path.size() + make_session(n, true).path.size();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (sink == 0) std::puts("");
    return sessions / seconds;
}

void run(platform::Runtime& runtime, std::uint64_t sessions, unsigned senders) {
    auto state = capture::AppState::with_certificate_status("untrusted");
    auto sink = std::make_shared<SerialisingSink>();
    // Fill the store first so every measured insert also walks and evicts at capacity.
    {
        auto store = state->sessions()->lock();
        for (std::uint64_t n = 0; n < capture::max_sessions; ++n)
            (*store)->upsert(make_session(1u << 30 | n, true));
    }
    auto channel = proxy::make_capture_channel(runtime.executor());
    capture::spawn_capture_event_consumer(runtime.executor(), sink, std::move(channel.second),
                                          state->status(), state->sessions());
    sink->expect(sessions);
    auto start = std::chrono::steady_clock::now();
    std::uint64_t per_sender = sessions / senders;
    for (unsigned s = 0; s < senders; ++s) {
        std::uint64_t count = s + 1 == senders ? sessions - per_sender * s : per_sender;
        platform::spawn_reporting(runtime.executor(), send_sessions(channel.first, per_sender * s, count),
                                  "bench sender");
    }
    channel.first.reset();
    sink->wait();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "senders=%-2u sessions=%llu  %.0f sessions/s  (%.0f channel events/s, %.0f sink events/s, %.1f MB/s "
        "serialised)\n",
        senders, static_cast<unsigned long long>(sessions), sessions / seconds, 2 * sessions / seconds,
        4 * sessions / seconds, sink->bytes() / seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t sessions = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    auto& runtime = platform::Runtime::shared();
    std::printf("capture consumer: %zu runtime workers, store at %zu records, channel capacity %zu\n",
                runtime.worker_count(), capture::max_sessions, proxy::capture_channel_capacity);
    std::printf("building the records alone (proxy side): %.0f sessions/s\n", build_rate(sessions));
    for (unsigned senders : {1u, 8u, 64u}) run(runtime, sessions, senders);
    return 0;
}
