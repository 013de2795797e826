#include "shell/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace nimbrel::shell {
namespace {

using namespace std::chrono_literals;

// The "main loop" of these tests is the test thread: wakes are only counted, drains are explicit.
struct Loop {
    std::atomic<int> wakes{0};
    MainQueue queue{[this] { wakes.fetch_add(1); }};
};

TEST(MainQueue, RunsTasksInPostOrderOnTheDrainingThread) {
    Loop loop;
    std::vector<int> seen;
    const auto main = std::this_thread::get_id();
    for (int i = 0; i < 100; ++i)
        loop.queue.post([&, i] {
            EXPECT_EQ(std::this_thread::get_id(), main);
            seen.push_back(i);
        });
    EXPECT_EQ(loop.queue.pending(), 100u);
    EXPECT_EQ(loop.queue.drain(), 100u);
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_EQ(loop.queue.drain(), 0u);
}

TEST(MainQueue, OneWakePerBatch) {
    Loop loop;
    for (int i = 0; i < 1000; ++i) loop.queue.post([] {});
    EXPECT_EQ(loop.wakes.load(), 1);
    loop.queue.drain();
    loop.queue.post([] {});
    EXPECT_EQ(loop.wakes.load(), 2);
}

// A wake-up that could not be arranged (the system's message queue full, say) must not leave
// the queue waiting for it: the next post asks again, and the drain finds both tasks.
TEST(MainQueue, ALostWakeIsAskedForAgainByTheNextPost) {
    int wakes = 0;
    MainQueue* lost_once = nullptr;
    MainQueue queue([&] {
        if (++wakes == 1) lost_once->wake_lost();
    });
    lost_once = &queue;
    queue.post([] {});
    EXPECT_EQ(wakes, 1);
    queue.post([] {});
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(queue.drain(), 2u);
    queue.post([] {});
    EXPECT_EQ(wakes, 3);
}

// Senders on other threads never wait for the main thread: the main thread does not drain at
// all while they post, and every post still returns.
TEST(MainQueue, SendersNeverWaitForTheMainThread) {
    Loop loop;
    constexpr int producers = 8;
    constexpr int per_producer = 20'000;
    std::vector<std::vector<int>> seen(producers);
    std::vector<std::future<void>> done;
    for (int p = 0; p < producers; ++p) {
        done.push_back(std::async(std::launch::async, [&, p] {
            for (int i = 0; i < per_producer; ++i) loop.queue.post([&, p, i] { seen[p].push_back(i); });
        }));
    }
    for (auto& f : done) ASSERT_EQ(f.wait_for(60s), std::future_status::ready) << "a sender was blocked";
    EXPECT_EQ(loop.queue.pending(), static_cast<std::size_t>(producers * per_producer));
    EXPECT_EQ(loop.queue.drain(), static_cast<std::size_t>(producers * per_producer));
    // Each sender's tasks ran in the order that sender posted them.
    for (int p = 0; p < producers; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(per_producer));
        for (int i = 0; i < per_producer; ++i) ASSERT_EQ(seen[p][i], i) << "producer " << p;
    }
}

// Concurrent senders and a draining main thread: one global order, each sender's order kept,
// nothing lost, and every post finished without waiting for a drain.
TEST(MainQueue, DrainsWhileSendersPost) {
    Loop loop;
    constexpr int producers = 4;
    constexpr int per_producer = 50'000;
    std::vector<int> last(producers, -1);
    std::atomic<int> total{0};
    std::atomic<bool> order_ok{true};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < per_producer; ++i)
                loop.queue.post([&, p, i] {
                    if (last[p] != i - 1) order_ok = false;
                    last[p] = i;
                    total.fetch_add(1, std::memory_order_relaxed);
                });
        });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (total.load() < producers * per_producer && std::chrono::steady_clock::now() < deadline)
        loop.queue.drain();
    for (auto& t : threads) t.join();
    loop.queue.drain();
    EXPECT_EQ(total.load(), producers * per_producer);
    EXPECT_TRUE(order_ok.load());
}

TEST(MainQueue, TasksPostedByATaskRunInTheNextDrain) {
    Loop loop;
    std::vector<std::string> seen;
    loop.queue.post([&] {
        seen.push_back("first");
        loop.queue.post([&] { seen.push_back("posted from first"); });
    });
    loop.queue.post([&] { seen.push_back("second"); });
    EXPECT_EQ(loop.queue.drain(), 2u);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(loop.wakes.load(), 2);  // the inner post woke the loop again
    EXPECT_EQ(loop.queue.drain(), 1u);
    EXPECT_EQ(seen.back(), "posted from first");
}

TEST(MainQueue, AFailingTaskDoesNotDropTheOthers) {
    Loop loop;
    int after = 0;
    int flushes = 0;
    loop.queue.set_after_drain([&] { ++flushes; });
    loop.queue.post([] { throw std::runtime_error("reply could not be serialised"); });
    loop.queue.post([&] { ++after; });
    EXPECT_EQ(loop.queue.drain(), 2u);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(flushes, 1);
    loop.queue.drain();  // empty drain: no flush
    EXPECT_EQ(flushes, 1);
}

}  // namespace
}  // namespace nimbrel::shell
