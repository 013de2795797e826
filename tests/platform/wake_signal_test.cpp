// The wake-up signal between threads: a raise before the wait is kept, a raise from another
// thread wakes a waiting coroutine, and raises that pile up wake one wait only.
#include "platform/wake_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <thread>

namespace {

namespace asio = boost::asio;
using namespace nimbrel;
using namespace std::chrono_literals;

asio::awaitable<void> wait_times(platform::WakeSignal::Waiter* waiter, int times, std::atomic<int>* woken) {
    for (int i = 0; i < times; ++i) {
        Status waited = co_await waiter->wait();
        EXPECT_TRUE(waited.ok()) << waited.error();
        ++*woken;
    }
}

// Runs `io` until `done` holds or a generous bound passes (a lost wake-up would hang).
template <typename Done>
void run_until(asio::io_context& io, Done done) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < give_up) {
        io.run_for(10ms);
        io.restart();
    }
}

TEST(WakeSignal, ARaiseBeforeTheWaitIsKept) {
    asio::io_context io(1);
    platform::WakeSignal signal;
    platform::WakeSignal::Waiter waiter(signal, io.get_executor());
    signal.raise();
    std::atomic<int> woken{0};
    asio::co_spawn(io, wait_times(&waiter, 1, &woken), asio::detached);
    run_until(io, [&] { return woken.load() == 1; });
    EXPECT_EQ(woken.load(), 1);
}

TEST(WakeSignal, RaisesFromAnotherThreadWakeTheWaiterAndPiledUpRaisesWakeOneWait) {
    asio::io_context io(1);
    platform::WakeSignal signal;
    platform::WakeSignal::Waiter waiter(signal, io.get_executor());
    std::atomic<int> woken{0};
    asio::co_spawn(io, wait_times(&waiter, 2, &woken), asio::detached);
    io.poll();
    EXPECT_EQ(woken.load(), 0) << "woke without a raise";

    // Three raises while the waiter waits: one wait ends, the second waits on.
    std::thread raiser([&] {
        for (int i = 0; i < 3; ++i) signal.raise();
    });
    raiser.join();
    run_until(io, [&] { return woken.load() >= 1; });
    EXPECT_EQ(woken.load(), 1);
    io.run_for(50ms);
    io.restart();
    EXPECT_EQ(woken.load(), 1) << "piled-up raises woke more than one wait";

    std::thread again([&] { signal.raise(); });
    again.join();
    run_until(io, [&] { return woken.load() == 2; });
    EXPECT_EQ(woken.load(), 2);
}

}  // namespace
