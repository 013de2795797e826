// The wake-up signal on Windows: an auto-reset event, waited for through Asio's object
// handle (the system's thread pool waits and hands the completion to the context's port).
#ifdef _WIN32

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <stdexcept>

#include "platform/os_error.h"
#include "platform/wake_signal.h"
#include "platform/windows_api.h"

namespace asio = boost::asio;

namespace nimbrel::platform {

struct WakeSignal::Native {
    HANDLE event = nullptr;
};

WakeSignal::WakeSignal() : native_(std::make_unique<Native>()) {
    native_->event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (native_->event == nullptr) throw std::runtime_error("wake signal: " + last_os_error_message());
}

WakeSignal::~WakeSignal() { ::CloseHandle(native_->event); }

void WakeSignal::raise() { ::SetEvent(native_->event); }

struct WakeSignal::Waiter::Impl {
    asio::windows::object_handle handle;
};

WakeSignal::Waiter::Waiter(WakeSignal& signal, asio::any_io_executor executor)
    : impl_(std::make_unique<Impl>(Impl{asio::windows::object_handle(executor)})) {
    // The object handle closes what it holds: give it a handle of its own to the event.
    HANDLE own = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), signal.native_->event, ::GetCurrentProcess(), &own, 0,
                           FALSE, DUPLICATE_SAME_ACCESS)) {
        throw std::runtime_error("wake signal: " + last_os_error_message());
    }
    impl_->handle.assign(own);
}

WakeSignal::Waiter::~Waiter() = default;

asio::awaitable<void> WakeSignal::Waiter::wait() {
    // An auto-reset event is lowered by the wait it satisfies, but the completion reaches this
    // context only later: raises in between set it again and would end the next wait at once.
    // Lowering it here takes them in with this wait, as they are on other systems.
    auto [error] = co_await impl_->handle.async_wait(asio::as_tuple(asio::use_awaitable));
    if (error && error != asio::error::operation_aborted)
        throw std::runtime_error("wake signal: " + error.message());
    if (!error) ::ResetEvent(impl_->handle.native_handle());
}

}  // namespace nimbrel::platform

#endif  // _WIN32
