#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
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

asio::awaitable<std::vector<std::string>> receive_all(proxy::EventReceiver receiver) {
    std::vector<std::string> texts;
    while (auto event = co_await receiver.receive()) texts.push_back(event->error);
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

}  // namespace

TEST(CaptureChannel, ThousandEventsThroughCapacityHundredArriveCompleteAndInOrder) {
    auto ex = platform::Runtime::shared().executor();
    auto [sender, receiver] = proxy::make_capture_channel(ex);
    // The sender fills the channel before the receiver starts, and then finishes and leaves:
    // every buffered event must still come out.
    auto sending = asio::co_spawn(ex, send_numbered(std::move(sender), 0, 1000, nullptr), asio::use_future);
    std::this_thread::sleep_for(50ms);
    auto receiving = asio::co_spawn(ex, receive_slowly(std::move(receiver)), asio::use_future);
    wait_for(sending);
    auto texts = wait_for(receiving);
    ASSERT_EQ(texts.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(texts[static_cast<std::size_t>(i)], std::to_string(i));
}

TEST(CaptureChannel, FullChannelMakesTheSenderWait) {
    auto ex = platform::Runtime::shared().executor();
    auto [sender, receiver] = proxy::make_capture_channel(ex, 100);
    std::atomic<int> sent{0};
    auto sending = asio::co_spawn(ex, send_numbered(sender, 0, 150, &sent), asio::use_future);
    sender.reset();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sent.load(), 100);  // the 101st send waits for room
    auto receiving = asio::co_spawn(ex, receive_all(std::move(receiver)), asio::use_future);
    wait_for(sending);
    EXPECT_EQ(wait_for(receiving).size(), 150u);
}

TEST(CaptureChannel, ClosingTheReceiverReleasesBlockedSendersAndDropsLaterSends) {
    auto ex = platform::Runtime::shared().executor();
    auto [sender, receiver] = proxy::make_capture_channel(ex, 10);
    std::atomic<int> sent{0};
    std::vector<std::future<void>> senders;
    for (int s = 0; s < 4; ++s) {
        senders.push_back(asio::co_spawn(ex, send_numbered(sender, s * 100, 20, &sent), asio::use_future));
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sent.load(), 10);
    receiver.close();
    for (auto& future : senders) wait_for(future);
    EXPECT_EQ(sent.load(), 80);
    // A send after the receiver is gone returns at once.
    auto late = asio::co_spawn(ex, send_numbered(sender, 0, 5, nullptr), asio::use_future);
    wait_for(late);
}

TEST(CaptureChannel, DestroyingTheReceiverReleasesBlockedSenders) {
    auto ex = platform::Runtime::shared().executor();
    auto [sender, receiver] = proxy::make_capture_channel(ex, 1);
    auto sending = asio::co_spawn(ex, send_numbered(sender, 0, 3, nullptr), asio::use_future);
    std::this_thread::sleep_for(50ms);
    { proxy::EventReceiver gone = std::move(receiver); }
    wait_for(sending);
}

TEST(CaptureChannel, ReceiverEndsWhenTheLastSenderCopyIsDropped) {
    auto ex = platform::Runtime::shared().executor();
    auto [sender, receiver] = proxy::make_capture_channel(ex);
    proxy::EventSender copy = sender;
    auto receiving = asio::co_spawn(ex, receive_all(std::move(receiver)), asio::use_future);
    auto first = asio::co_spawn(ex, send_numbered(std::move(sender), 0, 3, nullptr), asio::use_future);
    wait_for(first);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(receiving.wait_for(0s), std::future_status::timeout);  // a copy is still alive
    auto second = asio::co_spawn(ex, send_numbered(std::move(copy), 3, 2, nullptr), asio::use_future);
    wait_for(second);
    EXPECT_EQ(wait_for(receiving).size(), 5u);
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
