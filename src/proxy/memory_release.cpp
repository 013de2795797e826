#include "proxy/memory_release.h"

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>

#include "platform/memory.h"
#include "platform/runtime.h"
#include "platform/use_tuple.h"
#include "proxy/body_buffers.h"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace nimbrel::proxy {

namespace {

// The moment of the last large release, and whether a timer already waits for the quiet.
std::atomic<Clock::rep> last_release{0};
std::atomic<bool> waiting{false};

// Lets the next large release arm a timer again, also when this one is dropped unfinished
// with the executor it waits on.
class WaitEnds {
public:
    WaitEnds() = default;
    WaitEnds(const WaitEnds&) = delete;
    WaitEnds& operator=(const WaitEnds&) = delete;
    ~WaitEnds() { now(); }
    // From here on a release arms a timer of its own.
    void now() {
        if (armed_) waiting.store(false);
        armed_ = false;
    }

private:
    bool armed_ = true;
};

asio::awaitable<void> release_when_quiet() {
    WaitEnds ends;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        const Clock::time_point due =
            Clock::time_point(Clock::duration(last_release.load())) + memory_release_delay;
        if (Clock::now() >= due) break;
        timer.expires_at(due);
        (void)co_await timer.async_wait(platform::use_tuple);
    }
    ends.now();
    drop_kept_body_buffers();
    platform::release_free_memory();
}

}  // namespace

void note_bodies_released(std::uint64_t body_bytes, const asio::any_io_executor& executor) noexcept {
    if (body_bytes < large_body_bytes) return;
    last_release.store(Clock::now().time_since_epoch().count());
    if (waiting.exchange(true)) return;
    try {
        platform::spawn_reporting(executor, release_when_quiet(), "memory release");
    } catch (const std::exception&) {
        // Out of memory right now: the next large release tries again.
        waiting.store(false);
    }
}

}  // namespace nimbrel::proxy
