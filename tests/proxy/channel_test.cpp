#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "platform/runtime.h"
#include "proxy/capture_event.h"
#include "proxy/events.h"

namespace asio = boost::asio;
using namespace nimbrel;
using namespace std::chrono_literals;

namespace {

asio::awaitable<void> send_numbered(proxy::EventSender sender, int first, int count, std::atomic<int>* sent) {
    for (int i = first; i < first + count; ++i) {
        co_await sender.send(proxy::CaptureEvent::failure(std::to_string(i)));
        if (sent) ++*sent;
    }
}

asio::awaitable<std::vector<std::string>> receive_all(proxy::EventReceiver receiver,
                                                      std::atomic<int>* received = nullptr) {
    std::vector<std::string> texts;
    while (auto event = co_await receiver.receive()) {
        texts.push_back(event->error);
        if (received) ++*received;
    }
    co_return texts;
}

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<std::vector<std::string>> receive_slowly(proxy::EventReceiver receiver) {
    std::vector<std::string> texts;
    while (auto event = co_await receiver.receive()) {
        texts.push_back(event->error);
        if (texts.size() % 100 == 0) co_await pause(1ms);
    }
    co_return texts;
}

template <typename T>
T wait_for(std::future<T>& future) {
    if (future.wait_for(20s) != std::future_status::ready) throw std::runtime_error("timed out");
    return future.get();
}

// Runs on this thread whatever can run on `io` until nothing more can. Where only senders
// move, every one of them then waits for room or has finished: with both ends on one private
// context, that a sender waits is the state it settles in, not a guess at time.
void settle(asio::io_context& io) {
    io.restart();
    while (io.poll() > 0) {
    }
}

// Runs `io` on this thread until `done` holds (bounded). A receiver that waits for an event is
// woken through the system (on Windows by its thread pool), so it may resume only later.
template <typename Condition>
bool run_until(asio::io_context& io, Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        io.restart();
        io.run_one_for(10ms);
    }
    return true;
}

template <typename T>
bool finished(const std::future<T>& future) {
    return future.wait_for(0s) == std::future_status::ready;
}

}  // namespace

TEST(CaptureChannel, ThousandEventsThroughCapacityHundredArriveCompleteAndInOrder) {
    auto ex = platform::Runtime::shared().executor();
    auto [sender, receiver] = proxy::make_capture_channel(ex);
    // The sender fills the channel before the receiver starts, and then finishes and leaves:
    // every buffered event must still come out.
    std::atomic<int> sent{0};
    auto sending = asio::co_spawn(ex, send_numbered(std::move(sender), 0, 1000, &sent), asio::use_future);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (sent.load() < static_cast<int>(proxy::capture_channel_capacity)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << sent.load() << " sent";
        std::this_thread::sleep_for(1ms);
    }
    auto receiving = asio::co_spawn(ex, receive_slowly(std::move(receiver)), asio::use_future);
    wait_for(sending);
    auto texts = wait_for(receiving);
    ASSERT_EQ(texts.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(texts[static_cast<std::size_t>(i)], std::to_string(i));
}

TEST(CaptureChannel, FullChannelMakesTheSenderWait) {
    asio::io_context io;
    auto [sender, receiver] = proxy::make_capture_channel(io.get_executor(), 100);
    std::atomic<int> sent{0};
    auto sending = asio::co_spawn(io, send_numbered(sender, 0, 150, &sent), asio::use_future);
    sender.reset();
    settle(io);
    EXPECT_EQ(sent.load(), 100);  // the 101st send waits for room
    EXPECT_FALSE(finished(sending));
    auto receiving = asio::co_spawn(io, receive_all(std::move(receiver)), asio::use_future);
    ASSERT_TRUE(run_until(io, [&] { return finished(sending) && finished(receiving); }));
    EXPECT_EQ(receiving.get().size(), 150u);
}

TEST(CaptureChannel, ClosingTheReceiverReleasesBlockedSendersAndDropsLaterSends) {
    asio::io_context io;
    auto [sender, receiver] = proxy::make_capture_channel(io.get_executor(), 10);
    std::atomic<int> sent{0};
    std::vector<std::future<void>> senders;
    for (int s = 0; s < 4; ++s) {
        senders.push_back(asio::co_spawn(io, send_numbered(sender, s * 100, 20, &sent), asio::use_future));
    }
    settle(io);
    EXPECT_EQ(sent.load(), 10);
    for (auto& future : senders) EXPECT_FALSE(finished(future));
    receiver.close();
    ASSERT_TRUE(run_until(io, [&] {
        return std::all_of(senders.begin(), senders.end(),
                           [](const auto& future) { return finished(future); });
    }));
    EXPECT_EQ(sent.load(), 80);
    // A send after the receiver is gone returns at once.
    auto late = asio::co_spawn(io, send_numbered(sender, 0, 5, nullptr), asio::use_future);
    EXPECT_TRUE(run_until(io, [&] { return finished(late); }));
}

TEST(CaptureChannel, DestroyingTheReceiverReleasesBlockedSenders) {
    asio::io_context io;
    auto [sender, receiver] = proxy::make_capture_channel(io.get_executor(), 1);
    std::atomic<int> sent{0};
    auto sending = asio::co_spawn(io, send_numbered(sender, 0, 3, &sent), asio::use_future);
    settle(io);
    EXPECT_EQ(sent.load(), 1);
    ASSERT_FALSE(finished(sending));  // the second send waits for room
    { proxy::EventReceiver gone = std::move(receiver); }
    EXPECT_TRUE(run_until(io, [&] { return finished(sending); }));
}

TEST(CaptureChannel, ReceiverEndsWhenTheLastSenderCopyIsDropped) {
    asio::io_context io;
    auto [sender, receiver] = proxy::make_capture_channel(io.get_executor());
    proxy::EventSender copy = sender;
    std::atomic<int> received{0};
    auto receiving = asio::co_spawn(io, receive_all(std::move(receiver), &received), asio::use_future);
    auto first = asio::co_spawn(io, send_numbered(std::move(sender), 0, 3, nullptr), asio::use_future);
    // The receiver asks for the next event in the same step in which it counts the third, so
    // by the time the count shows three it has either ended or begun to wait.
    ASSERT_TRUE(run_until(io, [&] { return finished(first) && received.load() == 3; }));
    EXPECT_FALSE(finished(receiving));  // a copy is still alive
    auto second = asio::co_spawn(io, send_numbered(std::move(copy), 3, 2, nullptr), asio::use_future);
    ASSERT_TRUE(run_until(io, [&] { return finished(second) && finished(receiving); }));
    EXPECT_EQ(receiving.get().size(), 5u);
}

TEST(CaptureChannel, ManyConcurrentSendersLoseNothingAndKeepEachSendersOrder) {
    auto ex = platform::Runtime::shared().executor();
    auto [sender, receiver] = proxy::make_capture_channel(ex, 100);
    std::vector<std::future<void>> senders;
    for (int s = 0; s < 16; ++s) {
        senders.push_back(
            asio::co_spawn(ex, send_numbered(sender, s * 10000, 500, nullptr), asio::use_future));
    }
    sender.reset();
    auto receiving = asio::co_spawn(ex, receive_all(std::move(receiver)), asio::use_future);
    for (auto& future : senders) wait_for(future);
    auto texts = wait_for(receiving);
    ASSERT_EQ(texts.size(), 16u * 500u);
    std::vector<int> last(16, -1);
    for (const auto& text : texts) {
        int value = std::stoi(text);
        int s = value / 10000;
        EXPECT_GT(value, last[static_cast<std::size_t>(s)]);
        last[static_cast<std::size_t>(s)] = value;
    }
}
