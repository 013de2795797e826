#pragma once
// A wake-up from any thread to one coroutine that waits on its own execution context.
//
// Posting a completion to a context whose thread sleeps in its reactor interrupts the reactor
// while holding the context's lock, and the woken thread then blocks on that very lock: two
// futex calls on top of the wake-up, for every hand-over. Raising this signal costs the
// raising thread one system call and touches no lock of the waiting context; the waiter is
// woken by its own reactor.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "model/result.h"

namespace nimbrel::platform {

/// Begins every failure of a wake signal, whichever system raised it.
inline constexpr std::string_view wake_signal_error_prefix = "wake signal: ";

/// A signal raised by any thread and awaited by one coroutine at a time. Raises that come
/// while nobody waits are kept, and several of them wake one wait.
class WakeSignal {
public:
    /// Throws std::runtime_error ("wake signal: {}") when the system has no signal to give.
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    /// Raises the signal; safe from any thread, also while a Waiter waits.
    void raise();

    /// The waiting end on one execution context. It must go before the signal does, and
    /// before its context is destroyed.
    class Waiter {
    public:
        /// Never fails: a signal that cannot be watched is reported by wait().
        Waiter(WakeSignal& signal, boost::asio::any_io_executor executor);
        ~Waiter();
        Waiter(const Waiter&) = delete;
        Waiter& operator=(const Waiter&) = delete;

        /// Returns once the signal has been raised since the last wait ended, and lowers it;
        /// or the error "wake signal: {}" when the signal cannot be waited for.
        boost::asio::awaitable<Status> wait();

    private:
        struct Impl;
        std::unique_ptr<Impl> impl_;
    };

private:
    struct Native;
    std::unique_ptr<Native> native_;
};

}  // namespace nimbrel::platform
