// Lookups through the system's own resolver on Windows: GetAddrInfoExW, which applies what
// the system knows about names (the hosts file, per-domain DNS rules that VPN clients set, DNS
// over HTTPS, LLMNR, single-label names) as it does for every other program.
//
// Since Windows 8 the call can run asynchronously: it returns WSA_IO_PENDING at once and
// calls a completion routine, on a thread of the system's, with the answer. Where the system
// refuses that form (an error such as WSAEINVAL for the overlapped call) or answers it before
// returning (so that the calling worker waited), the process switches to the blocking form on
// a pool of threads of the resolver's own, which grows with the lookups in flight: one slow
// lookup holds one thread, never the others.
#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/name_resolver.h"
#include "platform/name_resolver_waiter.h"
#include "platform/os_error.h"
#include "platform/utf16.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace nimbrel::platform {

namespace {

using detail::Addresses;
using detail::LookupHandler;
using detail::Waiter;

// The blocking pool's bound: the runtime's pool for blocking work holds at most this many.
constexpr std::size_t most_lookup_threads = 512;
// A thread of the pool that has had nothing to do for this long ends.
constexpr auto idle_thread_life = std::chrono::seconds(30);

// Threads of the resolver's own for the blocking form of the call. A lookup never waits
// behind another while fewer than `most_lookup_threads` are busy; a thread ends once idle.
class BlockingLookups {
public:
    // Never destroyed: its threads may still be inside a lookup while the process ends.
    static BlockingLookups& shared() {
        static auto* pool = new BlockingLookups;
        return *pool;
    }

    void run(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // A waiting thread counts as idle until it has the lock again: each queued job has an
        // idle thread of its own, or a new one.
        if (jobs_.size() > idle_ && threads_ < most_lookup_threads) {
            ++threads_;
            std::thread([this] { serve(); }).detach();
        } else {
            wake_.notify_one();
        }
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (!jobs_.empty()) {
                auto job = std::move(jobs_.front());
                jobs_.pop_front();
                lock.unlock();
                job();
                lock.lock();
            }
            ++idle_;
            const bool woken = wake_.wait_for(lock, idle_thread_life, [this] { return !jobs_.empty(); });
            --idle_;
            if (!woken) {
                --threads_;
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

// Whether the overlapped form of GetAddrInfoExW is honoured, learnt from the first lookups.
enum class OverlappedForm { Untried, Works, Refused };
std::atomic<OverlappedForm> overlapped_form{OverlappedForm::Untried};

// Every namespace provider the system has, as getaddrinfo asks them (the DNS client among
// them answers from the hosts file, DNS with its per-domain rules, LLMNR and NetBIOS).
ADDRINFOEXW lookup_hints() {
    ADDRINFOEXW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    return hints;
}

std::vector<tcp::endpoint> endpoints_of(const ADDRINFOEXW* result, std::uint16_t port) {
    std::vector<tcp::endpoint> endpoints;
    // MinGW declares ai_next as a pointer to a differently spelt struct: the same list.
    for (const ADDRINFOEXW* node = result; node != nullptr;
         node = reinterpret_cast<const ADDRINFOEXW*>(node->ai_next)) {
        if (!node->ai_addr) continue;
        if (node->ai_addr->sa_family != AF_INET && node->ai_addr->sa_family != AF_INET6) continue;
        // A resolver that ignores the hints lists each address once per socket type.
        if (node->ai_socktype != 0 && node->ai_socktype != SOCK_STREAM) continue;
        tcp::endpoint endpoint;
        if (node->ai_addrlen > endpoint.capacity()) continue;
        std::memcpy(endpoint.data(), node->ai_addr, node->ai_addrlen);
        endpoint.resize(node->ai_addrlen);
        endpoint.port(port);
        endpoints.push_back(endpoint);
    }
    return endpoints;
}

// The answer of a finished call: its addresses (freeing the system's list), or its error.
Addresses answer_of(int error, ADDRINFOEXW* result, std::uint16_t port) {
    if (error != NO_ERROR) {
        if (result) FreeAddrInfoExW(result);
        return make_error(os_error_message(error));
    }
    auto endpoints = endpoints_of(result, port);
    if (result) FreeAddrInfoExW(result);
    return endpoints;
}

// The error codes with which a system that lacks the overlapped form refuses it.
bool refuses_overlapped_form(int error) {
    return error == WSAEINVAL || error == ERROR_INVALID_PARAMETER || error == WSAEOPNOTSUPP ||
           error == ERROR_NOT_SUPPORTED || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// The blocking form, on a thread of the pool.
int blocking_lookup(const std::wstring& name, ADDRINFOEXW** result) {
    const ADDRINFOEXW hints = lookup_hints();
    return GetAddrInfoExW(name.c_str(), nullptr, NS_ALL, nullptr, &hints, result, nullptr, nullptr, nullptr,
                          nullptr);
}

// One lookup in the overlapped form. The OVERLAPPED comes first: the completion routine is
// handed its address and finds the rest of the lookup from it.
struct OverlappedLookup {
    OVERLAPPED overlapped{};
    ADDRINFOEXW* result = nullptr;
    std::shared_ptr<Waiter> waiter;
    std::uint16_t port = 0;
    std::wstring name;
};

void CALLBACK on_lookup_complete(DWORD error, DWORD /*bytes*/, LPWSAOVERLAPPED overlapped) {
    std::unique_ptr<OverlappedLookup> lookup(reinterpret_cast<OverlappedLookup*>(overlapped));
    lookup->waiter->finish(answer_of(static_cast<int>(error), lookup->result, lookup->port));
}

void look_up_blocking(std::shared_ptr<Waiter> waiter, std::wstring name, std::uint16_t port,
                      int refused_overlapped) {
    BlockingLookups::shared().run(
        [waiter = std::move(waiter), name = std::move(name), port, refused_overlapped] {
            ADDRINFOEXW* result = nullptr;
            const int error = blocking_lookup(name, &result);
            // The blocking form took what the overlapped form refused: the refusal was of the
            // form, not of the name, and every later lookup comes here at once.
            if (refused_overlapped != NO_ERROR && error != refused_overlapped) {
                overlapped_form = OverlappedForm::Refused;
            }
            waiter->finish(answer_of(error, result, port));
        });
}

void look_up_overlapped(std::shared_ptr<Waiter> waiter, std::wstring name, std::uint16_t port) {
    auto lookup = std::make_unique<OverlappedLookup>();
    lookup->waiter = std::move(waiter);
    lookup->port = port;
    lookup->name = std::move(name);
    const ADDRINFOEXW hints = lookup_hints();
    // The routine's type is a reserved pointer in MinGW's declaration.
    const int error = GetAddrInfoExW(
        lookup->name.c_str(), nullptr, NS_ALL, nullptr, &hints, &lookup->result, nullptr, &lookup->overlapped,
        reinterpret_cast<LPLOOKUPSERVICE_COMPLETION_ROUTINE>(&on_lookup_complete), nullptr);
    if (error == WSA_IO_PENDING) {
        overlapped_form = OverlappedForm::Works;
        // The completion routine owns the lookup from here.
        (void)lookup.release();
        return;
    }
    // Any other return means the routine is not called: the answer is here, or the form was
    // refused.
    if (error == NO_ERROR) {
        // Answered before returning: the worker waited for the lookup.
        overlapped_form = OverlappedForm::Refused;
        lookup->waiter->finish(answer_of(error, lookup->result, port));
        return;
    }
    if (refuses_overlapped_form(error) && overlapped_form != OverlappedForm::Works) {
        look_up_blocking(std::move(lookup->waiter), std::move(lookup->name), port, error);
        return;
    }
    lookup->waiter->finish(answer_of(error, lookup->result, port));
}

// The resolver of one execution context: its stand-in, if any, and the waiters of its lookups
// still in flight, which are let go when the context shuts down.
class NameResolverService final : public asio::execution_context::service {
public:
    static asio::execution_context::id id;

    explicit NameResolverService(asio::execution_context& context) : service(context) {}

    void shutdown() override {
        std::vector<std::shared_ptr<Waiter>> waiters;
        {
            std::lock_guard lock(mutex_);
            shut_down_ = true;
            for (auto& weak : waiters_) {
                if (auto waiter = weak.lock()) waiters.push_back(std::move(waiter));
            }
            waiters_.clear();
        }
        // A lookup may be answered after the context is gone: its waiter no longer reaches it.
        for (auto& waiter : waiters) waiter->abandon();
    }

    void configure(std::optional<NameResolverSettings> settings) {
        std::lock_guard lock(mutex_);
        settings_ = std::move(settings);
    }

    void start(asio::any_io_executor handler_executor, std::string host, std::uint16_t port,
               LookupHandler handler, asio::cancellation_slot cancellation) {
        auto waiter = std::make_shared<Waiter>(
            std::move(handler), asio::prefer(handler_executor, asio::execution::outstanding_work.tracked),
            cancellation);
        std::optional<NameLookupStandIn> stand_in;
        {
            std::lock_guard lock(mutex_);
            if (shut_down_) {
                waiter->finish(make_error(boost::system::error_code(asio::error::shut_down).message()));
                return;
            }
            if (settings_) stand_in = settings_->stand_in;
            // Forget the waiters already answered once as many again have come.
            if (waiters_.size() >= 2 * live_after_last_sweep_ + 64) {
                std::erase_if(waiters_, [](const std::weak_ptr<Waiter>& weak) { return weak.expired(); });
                live_after_last_sweep_ = waiters_.size();
            }
            waiters_.push_back(waiter);
        }
        waiter->allow_cancellation();
        if (stand_in) {
            BlockingLookups::shared().run([waiter = std::move(waiter), stand_in = std::move(*stand_in),
                                           host = std::move(host),
                                           port] { waiter->finish(stand_in(host, port)); });
            return;
        }
        std::wstring name = wide_text(host);
        if (overlapped_form == OverlappedForm::Refused) {
            look_up_blocking(std::move(waiter), std::move(name), port, NO_ERROR);
        } else {
            look_up_overlapped(std::move(waiter), std::move(name), port);
        }
    }

private:
    std::mutex mutex_;
    std::optional<NameResolverSettings> settings_;
    std::vector<std::weak_ptr<Waiter>> waiters_;
    std::size_t live_after_last_sweep_ = 0;
    bool shut_down_ = false;
};

asio::execution_context::id NameResolverService::id;

struct ResolveInitiation {
    template <typename Handler>
    void operator()(Handler&& handler, asio::any_io_executor executor, std::string host,
                    std::uint16_t port) const {
        asio::execution_context& context = asio::query(executor, asio::execution::context);
        auto& service = asio::use_service<NameResolverService>(context);
        asio::any_io_executor handler_executor = asio::get_associated_executor(handler, executor);
        asio::cancellation_slot cancellation = asio::get_associated_cancellation_slot(handler);
        service.start(std::move(handler_executor), std::move(host), port,
                      LookupHandler(std::forward<Handler>(handler)), cancellation);
    }
};

}  // namespace

asio::awaitable<Result<std::vector<tcp::endpoint>>> resolve_name(std::string host, std::uint16_t port) {
    // Windows answers an empty name with the local computer's own addresses. An empty name here
    // is a host text left empty (a listen address, say), not a request for those: refuse it as
    // the name that it is not, as the resolver of the other systems does.
    if (host.empty()) co_return make_error(os_error_message(WSAHOST_NOT_FOUND));
    auto executor = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Addresses)>(
        ResolveInitiation{}, asio::use_awaitable, executor, std::move(host), port);
}

void configure_name_resolver(asio::execution_context& context, std::optional<NameResolverSettings> settings) {
    asio::use_service<NameResolverService>(context).configure(std::move(settings));
}

}  // namespace nimbrel::platform

#endif  // _WIN32
