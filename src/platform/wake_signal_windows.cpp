// The wake-up signal on Windows: an auto-reset event, waited for through Asio's object
// handle (the system's thread pool waits and hands the completion to the context's port).
#ifdef _WIN32

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/os_error.h"
#include "platform/use_tuple.h"
#include "platform/wake_signal.h"
#include "platform/windows_api.h"

namespace asio = boost::asio;

namespace nimbrel::platform {

struct WakeSignal::Native {
    HANDLE event = nullptr;
};

WakeSignal::WakeSignal() : native_(std::make_unique<Native>()) {
    native_->event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (native_->event == nullptr)
        throw std::runtime_error(std::string(wake_signal_error_prefix) + last_os_error_message());
}

WakeSignal::~WakeSignal() { ::CloseHandle(native_->event); }

void WakeSignal::raise() { ::SetEvent(native_->event); }

struct WakeSignal::Waiter::Impl {
    asio::windows::object_handle handle;
    /// Why the event could not be watched; told by the first wait.
    std::optional<std::string> failure;
};

WakeSignal::Waiter::Waiter(WakeSignal& signal, asio::any_io_executor executor)
    : impl_(std::make_unique<Impl>(Impl{asio::windows::object_handle(executor), std::nullopt})) {
    // The object handle closes what it holds: give it a handle of its own to the event.
    HANDLE own = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), signal.native_->event, ::GetCurrentProcess(), &own, 0,
                           FALSE, DUPLICATE_SAME_ACCESS)) {
        impl_->failure = std::string(wake_signal_error_prefix) + last_os_error_message();
        return;
    }
    impl_->handle.assign(own);
}

WakeSignal::Waiter::~Waiter() = default;

asio::awaitable<Status> WakeSignal::Waiter::wait() {
    if (impl_->failure) co_return make_error(*impl_->failure);
    // An auto-reset event is lowered by the wait it satisfies, but the completion reaches this
    // context only later: raises in between set it again and would end the next wait at once.
    // Lowering it here takes them in with this wait, as they are on other systems.
    auto [error] = co_await impl_->handle.async_wait(platform::use_tuple);
    if (error && error != asio::error::operation_aborted)
        co_return make_error(std::string(wake_signal_error_prefix) + error.message());
    if (!error) ::ResetEvent(impl_->handle.native_handle());
    co_return Status{};
}

}  // namespace nimbrel::platform

#endif  // _WIN32
