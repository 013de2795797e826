#pragma once
// The waiting side of a host-name lookup, shared by the resolver of each system. Internal to
// the platform layer.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "model/result.h"

namespace nimbrel::platform::detail {

/// What a lookup answers: the addresses, or the resolver's message.
using Addresses = Result<std::vector<boost::asio::ip::tcp::endpoint>>;
/// The handler of the coroutine that waits for a lookup.
using LookupHandler = boost::asio::any_completion_handler<void(Addresses)>;

/// The waiting side of one lookup: its handler until the answer or a cancellation takes it,
/// whichever comes first, and the slot through which the waiter may cancel.
class Waiter : public std::enable_shared_from_this<Waiter> {
public:
    // Move-assigning an any_completion_handler recurses without end in Boost 1.81: the
    // handler is only ever move-constructed.
    /// Takes the handler that waits for the answer, the executor it is delivered on, and the
    /// waiter's cancellation slot.
    Waiter(LookupHandler waiting, boost::asio::any_io_executor where,
           boost::asio::cancellation_slot cancellation)
        : executor_(std::move(where)), slot_(cancellation) {
        handler_.emplace(std::move(waiting));
    }

    /// Lets the waiter give up: the handler then completes at once with the cancellation's
    /// error, and the query runs on to its end unheard.
    void allow_cancellation() {
        if (!slot_.is_connected()) return;
        slot_.template emplace<Cancel>(weak_from_this());
    }

    /// Completes the waiting handler with `addresses` unless it has already been completed.
    /// Always posted, never run here: the caller may be in the middle of a library call.
    void finish(Addresses addresses) {
        std::optional<LookupHandler> handler;
        boost::asio::any_io_executor executor;
        {
            std::lock_guard lock(mutex_);
            if (!handler_) return;
            handler.emplace(std::move(*handler_));
            handler_.reset();
            executor = executor_;
        }
        boost::asio::post(executor, [self = shared_from_this(), handler = std::move(*handler),
                                     addresses = std::move(addresses)]() mutable {
            // The slot belongs to the waiter's operation, which ends here.
            if (self->slot_.is_connected()) self->slot_.clear();
            std::move(handler)(std::move(addresses));
        });
    }

    /// Lets go of the handler and of the executor's work without answering: the execution
    /// context is shutting down, and an answer that comes later must not reach it.
    void abandon() {
        std::optional<LookupHandler> handler;
        boost::asio::any_io_executor executor;
        {
            std::lock_guard lock(mutex_);
            if (handler_) handler.emplace(std::move(*handler_));
            handler_.reset();
            executor = std::move(executor_);
            executor_ = boost::asio::any_io_executor();
        }
        // Both go here, outside the lock: destroying the handler ends its coroutine.
    }

    /// Where the answer is delivered.
    const boost::asio::any_io_executor& executor() const { return executor_; }

private:
    struct Cancel {
        std::weak_ptr<Waiter> waiter;
        void operator()(boost::asio::cancellation_type type) {
            if ((type & (boost::asio::cancellation_type::terminal | boost::asio::cancellation_type::partial |
                         boost::asio::cancellation_type::total)) == boost::asio::cancellation_type::none) {
                return;
            }
            if (auto self = waiter.lock()) {
                self->finish(
                    make_error(boost::system::error_code(boost::asio::error::operation_aborted).message()));
            }
        }
    };

    std::mutex mutex_;
    std::optional<LookupHandler> handler_;
    boost::asio::any_io_executor executor_;
    boost::asio::cancellation_slot slot_;
};

}  // namespace nimbrel::platform::detail
