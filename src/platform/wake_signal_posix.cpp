// The wake-up signal on POSIX systems: an eventfd on Linux (a pipe elsewhere) that the
// waiter's reactor watches.
#ifndef _WIN32

#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/eventfd.h>
#endif

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/os_error.h"
#include "platform/use_tuple.h"
#include "platform/wake_signal.h"

namespace asio = boost::asio;

namespace nimbrel::platform {

struct WakeSignal::Native {
    int read_end = -1;
    int write_end = -1;
};

WakeSignal::WakeSignal() : native_(std::make_unique<Native>()) {
#ifdef __linux__
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string(wake_signal_error_prefix) + last_os_error_message());
    native_->read_end = native_->write_end = fd;
#else
    int ends[2];
    if (::pipe(ends) != 0)
        throw std::runtime_error(std::string(wake_signal_error_prefix) + last_os_error_message());
    for (int fd : ends) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    native_->read_end = ends[0];
    native_->write_end = ends[1];
#endif
}

WakeSignal::~WakeSignal() {
    ::close(native_->read_end);
    if (native_->write_end != native_->read_end) ::close(native_->write_end);
}

void WakeSignal::raise() {
#ifdef __linux__
    const std::uint64_t one = 1;
#else
    const char one = 1;
#endif
    // A full pipe (or counter) already holds a raise: nothing is lost by a refused write.
    while (::write(native_->write_end, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

struct WakeSignal::Waiter::Impl {
    asio::posix::stream_descriptor descriptor;
    /// Why the descriptor could not be watched; told by the first wait.
    std::optional<std::string> failure;
};

WakeSignal::Waiter::Waiter(WakeSignal& signal, asio::any_io_executor executor)
    : impl_(std::make_unique<Impl>(Impl{asio::posix::stream_descriptor(executor), std::nullopt})) {
    boost::system::error_code error;
    impl_->descriptor.assign(signal.native_->read_end, error);
    if (error) impl_->failure = std::string(wake_signal_error_prefix) + error.message();
}

WakeSignal::Waiter::~Waiter() {
    // The descriptor belongs to the signal: leave the reactor without closing it.
    (void)impl_->descriptor.release();
}

asio::awaitable<Status> WakeSignal::Waiter::wait() {
    if (impl_->failure) co_return make_error(*impl_->failure);
    // Reading empties the counter (or the pipe's bytes): every raise so far is consumed.
    std::array<char, 64> sink{};
    auto [error, read] = co_await impl_->descriptor.async_read_some(asio::buffer(sink), platform::use_tuple);
    (void)read;
    if (error && error != asio::error::operation_aborted)
        co_return make_error(std::string(wake_signal_error_prefix) + error.message());
    co_return Status{};
}

}  // namespace nimbrel::platform

#endif  // !_WIN32
