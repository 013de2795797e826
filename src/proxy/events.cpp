#include "proxy/events.h"

#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "proxy/capture_event.h"

namespace asio = boost::asio;

namespace nimbrel::proxy {

namespace detail {

// A bounded multi-producer queue whose end is decided by the sender count rather than by
// closing: Asio's own channels drop what is still buffered when they are closed, and here
// nothing buffered may be lost.
//
// The events live in a ring of fixed slots, so nothing is allocated or freed under the lock,
// which is held only to move one event in or out. A receiver with nothing to take parks and
// is woken through a wake signal, by its own reactor: a post to its context would hand the
// sender's thread that context's lock, and the woken receiver would then block on it.
// Senders that find the channel full wait with their event; their completions are posted,
// never run under the lock.
class CaptureChannelState {
public:
    using SendHandler = asio::any_completion_handler<void()>;

    CaptureChannelState(asio::any_io_executor executor, std::size_t capacity)
        : executor_(std::move(executor)), slots_(capacity == 0 ? 1 : capacity) {}

    // Copies come only from live senders, so the count never climbs back from zero; the
    // last one out takes the lock to wake a receiver parked on an empty queue.
    void add_sender() { senders_.fetch_add(1, std::memory_order_relaxed); }

    void remove_sender() {
        if (senders_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            wake = std::exchange(receiver_parked_, false);
        }
        if (wake) wake_.raise();
    }

    // Delivers without waiting when that is possible (room, or no receiver at all);
    // otherwise leaves `event` untouched and returns false.
    bool try_send(CaptureEvent& event) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (!offer(event, wake)) return false;
        }
        if (wake) wake_.raise();
        return true;
    }

    // Either takes the event at once, or parks the sender with its event.
    template <typename Handler>
    void start_send(CaptureEvent event, Handler&& handler) {
        auto executor = asio::get_associated_executor(handler, executor_);
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (!offer(event, wake)) {
                waiting_senders_.push_back(
                    Waiting{std::move(event), Parked{executor, SendHandler(std::forward<Handler>(handler))}});
                return;
            }
        }
        if (wake) wake_.raise();
        complete_send(Parked{executor, SendHandler(std::forward<Handler>(handler))});
    }

    // The next event, or the end (an empty optional); nullopt means the receiver is parked
    // and must wait for the wake signal before it asks again.
    std::optional<std::optional<CaptureEvent>> take_or_park() {
        std::optional<CaptureEvent> event;
        std::optional<Parked> released;
        {
            std::lock_guard lock(mutex_);
            if (count_ > 0) {
                event = std::move(slots_[head_]);
                slots_[head_].reset();
                head_ = (head_ + 1) % slots_.size();
                --count_;
                if (!waiting_senders_.empty()) {
                    push(std::move(waiting_senders_.front().event));
                    released = std::move(waiting_senders_.front().handler);
                    waiting_senders_.pop_front();
                }
            } else if (senders_.load(std::memory_order_acquire) == 0 || receiver_gone_) {
                return std::optional<CaptureEvent>();
            } else {
                receiver_parked_ = true;
                return std::nullopt;
            }
        }
        if (released) complete_send(std::move(*released));
        return event;
    }

    platform::WakeSignal& wake_signal() { return wake_; }

    void close_receiver() {
        std::vector<Parked> released;
        std::vector<std::optional<CaptureEvent>> dropped;
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_) return;
            receiver_gone_ = true;
            dropped.swap(slots_);
            count_ = 0;
            for (auto& waiting : waiting_senders_) released.push_back(std::move(waiting.handler));
            waiting_senders_.clear();
        }
        for (auto& handler : released) complete_send(std::move(handler));
    }

private:
    // A waiting completion with the executor it must resume on (a coroutine's strand).
    struct Parked {
        asio::any_io_executor executor;
        SendHandler handler;
    };

    struct Waiting {
        CaptureEvent event;
        Parked handler;
    };

    // Called with the lock held. Takes `event` when there is room and nobody waits before it,
    // or drops it when the receiver has gone; false when the sender must wait. `wake` tells
    // whether a parked receiver must be woken once the lock is released.
    bool offer(CaptureEvent& event, bool& wake) {
        if (receiver_gone_) return true;
        if (count_ == slots_.size() || !waiting_senders_.empty()) return false;
        push(std::move(event));
        wake = std::exchange(receiver_parked_, false);
        return true;
    }

    // Called with the lock held and a free slot.
    void push(CaptureEvent&& event) {
        slots_[(head_ + count_) % slots_.size()].emplace(std::move(event));
        ++count_;
    }

    static void complete_send(Parked parked) {
        asio::post(parked.executor,
                   [handler = std::move(parked.handler)]() mutable { std::move(handler)(); });
    }

    asio::any_io_executor executor_;
    std::mutex mutex_;
    std::vector<std::optional<CaptureEvent>> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::deque<Waiting> waiting_senders_;
    bool receiver_parked_ = false;
    platform::WakeSignal wake_;
    std::atomic<std::size_t> senders_{0};
    bool receiver_gone_ = false;
};

}  // namespace detail

EventSender::EventSender(std::shared_ptr<detail::CaptureChannelState> state) : state_(std::move(state)) {
    if (state_) state_->add_sender();
}

EventSender::EventSender(const EventSender& other) : state_(other.state_) {
    if (state_) state_->add_sender();
}

EventSender& EventSender::operator=(const EventSender& other) {
    if (this != &other) {
        EventSender copy(other);
        *this = std::move(copy);
    }
    return *this;
}

EventSender::EventSender(EventSender&& other) noexcept : state_(std::move(other.state_)) {}

EventSender& EventSender::operator=(EventSender&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
    }
    return *this;
}

EventSender::~EventSender() { reset(); }

void EventSender::reset() {
    if (state_) {
        auto state = std::move(state_);
        state_.reset();
        state->remove_sender();
    }
}

namespace {

struct SendInitiation {
    template <typename Handler>
    void operator()(Handler&& handler, std::shared_ptr<detail::CaptureChannelState> state,
                    CaptureEvent event) const {
        state->start_send(std::move(event), std::forward<Handler>(handler));
    }
};

}  // namespace

asio::awaitable<void> EventSender::send(CaptureEvent event) const {
    if (!state_) co_return;
    // Most sends find room: finish them without a trip through the scheduler.
    if (state_->try_send(event)) co_return;
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        SendInitiation{}, asio::use_awaitable, state_, std::move(event));
}

EventReceiver::EventReceiver(std::shared_ptr<detail::CaptureChannelState> state) : state_(std::move(state)) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
        waiter_ = std::move(other.waiter_);
        status_ = std::move(other.status_);
    }
    return *this;
}

EventReceiver::~EventReceiver() { close(); }

asio::awaitable<std::optional<CaptureEvent>> EventReceiver::receive() {
    if (!state_) co_return std::nullopt;
    for (;;) {
        if (auto ready = state_->take_or_park()) co_return std::move(*ready);
        if (!waiter_) {
            waiter_ = std::make_unique<platform::WakeSignal::Waiter>(state_->wake_signal(),
                                                                     co_await asio::this_coro::executor);
        }
        Status woken = co_await waiter_->wait();
        if (!woken) {
            // Without its wake-up the receiver would never learn of another event: give the
            // channel up, so that no sender waits on it, and keep why.
            status_ = std::move(woken);
            close();
            co_return std::nullopt;
        }
    }
}

void EventReceiver::close() {
    // The waiter goes before the state that holds its signal.
    waiter_.reset();
    if (state_) {
        auto state = std::move(state_);
        state_.reset();
        state->close_receiver();
    }
}

std::pair<EventSender, EventReceiver> make_capture_channel(asio::any_io_executor executor,
                                                           std::size_t capacity) {
    auto state = std::make_shared<detail::CaptureChannelState>(std::move(executor), capacity);
    return {EventSender(state), EventReceiver(state)};
}

}  // namespace nimbrel::proxy
