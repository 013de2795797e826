#include "proxy/events.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "proxy/capture_event.h"

namespace asio = boost::asio;

namespace nimbrel::proxy {

CaptureEvent CaptureEvent::created(model::SessionDetail session) {
    CaptureEvent event;
    event.kind = Kind::SessionCreated;
    event.session = std::move(session);
    return event;
}

CaptureEvent CaptureEvent::updated(model::SessionDetail session) {
    CaptureEvent event;
    event.kind = Kind::SessionUpdated;
    event.session = std::move(session);
    return event;
}

CaptureEvent CaptureEvent::failure(std::string text) {
    CaptureEvent event;
    event.kind = Kind::Error;
    event.error = std::move(text);
    return event;
}

namespace detail {

// A bounded multi-producer queue whose end is decided by the sender count rather than by
// closing: Asio's own channels drop what is still buffered when they are closed, and here
// nothing buffered may be lost. Completions are always posted, never run under the lock.
class CaptureChannelState {
public:
    using SendHandler = asio::any_completion_handler<void()>;
    using ReceiveHandler = asio::any_completion_handler<void(std::optional<CaptureEvent>)>;

    CaptureChannelState(asio::any_io_executor executor, std::size_t capacity)
        : executor_(std::move(executor)), capacity_(capacity == 0 ? 1 : capacity) {}

    // Copies come only from live senders, so the count never climbs back from zero; the
    // last one out takes the lock to release a receiver waiting on an empty queue.
    void add_sender() { senders_.fetch_add(1, std::memory_order_relaxed); }

    void remove_sender() {
        if (senders_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        std::optional<Parked<ReceiveHandler>> wake;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() && waiting_senders_.empty() && receiver_) {
                wake = std::move(receiver_);
                receiver_.reset();
            }
        }
        if (wake) complete_receive(std::move(*wake), std::nullopt);
    }

    // Delivers without waiting when that is possible (room, a waiting receiver, or no
    // receiver at all); otherwise leaves `event` untouched and returns false.
    bool try_send(CaptureEvent& event) {
        std::optional<Parked<ReceiveHandler>> receiver;
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_) return true;
            if (receiver_) {
                receiver = std::move(receiver_);
                receiver_.reset();
            } else if (queue_.size() < capacity_ && waiting_senders_.empty()) {
                queue_.push_back(std::move(event));
                return true;
            } else {
                return false;
            }
        }
        complete_receive(std::move(*receiver), std::move(event));
        return true;
    }

    // Takes the next event when one is ready, or reports the end; nullopt means "wait".
    std::optional<std::optional<CaptureEvent>> try_receive() {
        std::optional<CaptureEvent> event;
        std::optional<Parked<SendHandler>> released;
        {
            std::lock_guard lock(mutex_);
            if (!queue_.empty()) {
                event = std::move(queue_.front());
                queue_.pop_front();
                if (!waiting_senders_.empty()) {
                    queue_.push_back(std::move(waiting_senders_.front().event));
                    released = std::move(waiting_senders_.front().handler);
                    waiting_senders_.pop_front();
                }
            } else if (!waiting_senders_.empty()) {
                event = std::move(waiting_senders_.front().event);
                released = std::move(waiting_senders_.front().handler);
                waiting_senders_.pop_front();
            } else if (senders_.load(std::memory_order_acquire) == 0 || receiver_gone_) {
                return std::optional<CaptureEvent>();
            } else {
                return std::nullopt;
            }
        }
        if (released) complete_send(std::move(*released));
        return event;
    }

    // Either takes the event at once, or parks the sender with its event.
    template <typename Handler>
    void start_send(CaptureEvent event, Handler&& handler) {
        std::optional<Parked<ReceiveHandler>> receiver;
        std::optional<CaptureEvent> handed;
        {
            std::unique_lock lock(mutex_);
            if (!receiver_gone_) {
                if (receiver_) {
                    // The receiver only waits on an empty queue: hand the event straight over.
                    receiver = std::move(receiver_);
                    receiver_.reset();
                    handed = std::move(event);
                } else if (queue_.size() < capacity_ && waiting_senders_.empty()) {
                    queue_.push_back(std::move(event));
                } else {
                    auto executor = asio::get_associated_executor(handler, executor_);
                    waiting_senders_.push_back(Waiting{std::move(event), Parked<SendHandler>{executor, SendHandler(std::move(handler))}});
                    return;
                }
            }
        }
        if (receiver) complete_receive(std::move(*receiver), std::move(handed));
        auto executor = asio::get_associated_executor(handler, executor_);
        complete_send(Parked<SendHandler>{executor, SendHandler(std::move(handler))});
    }

    template <typename Handler>
    void start_receive(Handler&& handler) {
        std::optional<CaptureEvent> event;
        std::optional<Parked<SendHandler>> released;
        bool finished = false;
        auto executor = asio::get_associated_executor(handler, executor_);
        {
            std::unique_lock lock(mutex_);
            if (!queue_.empty()) {
                event = std::move(queue_.front());
                queue_.pop_front();
                if (!waiting_senders_.empty()) {
                    queue_.push_back(std::move(waiting_senders_.front().event));
                    released = std::move(waiting_senders_.front().handler);
                    waiting_senders_.pop_front();
                }
            } else if (!waiting_senders_.empty()) {
                // Only possible with a capacity smaller than the waiting crowd; take from it.
                event = std::move(waiting_senders_.front().event);
                released = std::move(waiting_senders_.front().handler);
                waiting_senders_.pop_front();
            } else if (senders_.load(std::memory_order_acquire) == 0 || receiver_gone_) {
                finished = true;
            } else {
                receiver_.emplace(Parked<ReceiveHandler>{executor, ReceiveHandler(std::move(handler))});
                return;
            }
        }
        if (released) complete_send(std::move(*released));
        Parked<ReceiveHandler> parked{executor, ReceiveHandler(std::move(handler))};
        if (finished) {
            complete_receive(std::move(parked), std::nullopt);
        } else {
            complete_receive(std::move(parked), std::move(event));
        }
    }

    void close_receiver() {
        std::vector<Parked<SendHandler>> released;
        std::optional<Parked<ReceiveHandler>> receiver;
        std::deque<CaptureEvent> dropped;
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_) return;
            receiver_gone_ = true;
            dropped.swap(queue_);
            for (auto& waiting : waiting_senders_) released.push_back(std::move(waiting.handler));
            waiting_senders_.clear();
            receiver = std::move(receiver_);
            receiver_.reset();
        }
        for (auto& handler : released) complete_send(std::move(handler));
        if (receiver) complete_receive(std::move(*receiver), std::nullopt);
    }

private:
    // A waiting completion with the executor it must resume on (a coroutine's strand).
    template <typename Handler>
    struct Parked {
        asio::any_io_executor executor;
        Handler handler;
    };

    struct Waiting {
        CaptureEvent event;
        Parked<SendHandler> handler;
    };

    static void complete_send(Parked<SendHandler> parked) {
        asio::post(parked.executor, [handler = std::move(parked.handler)]() mutable { std::move(handler)(); });
    }

    static void complete_receive(Parked<ReceiveHandler> parked, std::optional<CaptureEvent> event) {
        asio::post(parked.executor, [handler = std::move(parked.handler), event = std::move(event)]() mutable {
            std::move(handler)(std::move(event));
        });
    }

    asio::any_io_executor executor_;
    std::size_t capacity_;
    std::mutex mutex_;
    std::deque<CaptureEvent> queue_;
    std::deque<Waiting> waiting_senders_;
    std::optional<Parked<ReceiveHandler>> receiver_;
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

struct ReceiveInitiation {
    template <typename Handler>
    void operator()(Handler&& handler, std::shared_ptr<detail::CaptureChannelState> state) const {
        state->start_receive(std::forward<Handler>(handler));
    }
};

}  // namespace

asio::awaitable<void> EventSender::send(CaptureEvent event) const {
    if (!state_) co_return;
    // Most sends find room: finish them without a trip through the scheduler.
    if (state_->try_send(event)) co_return;
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(SendInitiation{}, asio::use_awaitable,
                                                                          state_, std::move(event));
}

EventReceiver::EventReceiver(std::shared_ptr<detail::CaptureChannelState> state) : state_(std::move(state)) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

EventReceiver::~EventReceiver() { close(); }

asio::awaitable<std::optional<CaptureEvent>> EventReceiver::receive() {
    if (!state_) co_return std::nullopt;
    if (auto ready = state_->try_receive()) co_return std::move(*ready);
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<CaptureEvent>)>(
        ReceiveInitiation{}, asio::use_awaitable, state_);
}

void EventReceiver::close() {
    if (state_) {
        auto state = std::move(state_);
        state_.reset();
        state->close_receiver();
    }
}

std::pair<EventSender, EventReceiver> make_capture_channel(asio::any_io_executor executor, std::size_t capacity) {
    auto state = std::make_shared<detail::CaptureChannelState>(std::move(executor), capacity);
    return {EventSender(state), EventReceiver(state)};
}

}  // namespace nimbrel::proxy
