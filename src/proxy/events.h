#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/wake_signal.h"

namespace nimbrel::proxy {

/// What the proxy's tasks report (proxy/capture_event.h); the channel only carries it.
struct CaptureEvent;

namespace detail {
class CaptureChannelState;
}

/// A sender handle of the bounded capture-event channel. Copies are cheap and each copy
/// counts as a sender; the channel ends for the receiver when the last copy is gone.
class EventSender {
public:
    EventSender() = default;
    EventSender(const EventSender& other);
    EventSender& operator=(const EventSender& other);
    EventSender(EventSender&& other) noexcept;
    EventSender& operator=(EventSender&& other) noexcept;
    ~EventSender();

    /// Waits while the channel is full. When the receiver is gone the event is dropped
    /// silently and the call returns at once, as if it had been delivered.
    boost::asio::awaitable<void> send(CaptureEvent event) const;

    /// True when this handle is attached to a channel.
    bool valid() const { return state_ != nullptr; }

    /// Detaches this handle (counts as dropping it).
    void reset();

private:
    friend std::pair<EventSender, class EventReceiver> make_capture_channel(boost::asio::any_io_executor,
                                                                            std::size_t);
    explicit EventSender(std::shared_ptr<detail::CaptureChannelState> state);
    std::shared_ptr<detail::CaptureChannelState> state_;
};

/// The one receiving end, held by the consumer.
class EventReceiver {
public:
    EventReceiver() = default;
    EventReceiver(EventReceiver&&) noexcept = default;
    EventReceiver& operator=(EventReceiver&& other) noexcept;
    ~EventReceiver();

    /// The next event in send order; std::nullopt once every sender has gone and every
    /// buffered event has been taken (nothing buffered is ever discarded), or once the
    /// receiver cannot wait any more: status() then says why, and the channel is given up as
    /// by close().
    boost::asio::awaitable<std::optional<CaptureEvent>> receive();

    /// Why receive() ended early; success while it has not.
    const Status& status() const { return status_; }

    /// Gives up the channel: buffered events are dropped, senders waiting for room are
    /// released at once and every later send is dropped. Destruction does the same.
    void close();

private:
    friend std::pair<EventSender, EventReceiver> make_capture_channel(boost::asio::any_io_executor,
                                                                      std::size_t);
    explicit EventReceiver(std::shared_ptr<detail::CaptureChannelState> state);
    std::shared_ptr<detail::CaptureChannelState> state_;
    /// Made on the first wait, on the receiving coroutine's executor; goes before state_.
    std::unique_ptr<platform::WakeSignal::Waiter> waiter_;
    Status status_;
};

/// Capacity of the capture-event channel.
inline constexpr std::size_t capture_channel_capacity = 100;

/// A fresh bounded channel; `executor` runs the completions of waiting senders that have no
/// executor of their own.
std::pair<EventSender, EventReceiver> make_capture_channel(boost::asio::any_io_executor executor,
                                                           std::size_t capacity = capture_channel_capacity);

}  // namespace nimbrel::proxy
