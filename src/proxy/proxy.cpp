#include "proxy/proxy.h"

#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <exception>
#include <mutex>
#include <vector>

#include "cert/authority.h"
#include "cert/host_certs.h"
#include "platform/block_on.h"
#include "platform/memory.h"
#include "platform/os_error.h"
#include "platform/runtime.h"
#include "platform/tcp_listen.h"
#include "platform/use_tuple.h"
#include "proxy/capture_event.h"
#include "proxy/context.h"
#include "proxy/forward_http.h"
#include "proxy/http_connection.h"
#include "proxy/resolve.h"
#include "proxy/tunnel.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace nimbrel::proxy {

namespace {

// Pause after a failed accept: without one, running out of descriptors would spin a core
// and flood the channel with the same error.
constexpr auto accept_retry_pause = std::chrono::milliseconds(50);
constexpr int listen_backlog = 1024;

}  // namespace

namespace detail {

struct AcceptLoopState : std::enable_shared_from_this<AcceptLoopState> {
    explicit AcceptLoopState(platform::Runtime& runtime)
        : runtime(runtime), strand(asio::make_strand(runtime.io())), acceptor(strand) {}

    void request_shutdown() {
        if (shutdown.exchange(true)) return;
        // The acceptor belongs to the loop's strand; closing it there wakes the pending accept.
        asio::post(strand, [self = shared_from_this()] {
            boost::system::error_code ignored;
            self->acceptor.close(ignored);
        });
    }

    platform::Runtime& runtime;
    asio::any_io_executor strand;
    tcp::acceptor acceptor;
    tcp::endpoint local;
    std::atomic<bool> shutdown{false};

    std::mutex mutex;
    bool finished = false;
    std::optional<std::string> failure;
    struct Waiter {
        asio::any_io_executor executor;
        asio::any_completion_handler<void()> handler;
    };
    std::vector<Waiter> finish_waiters;
};

}  // namespace detail

namespace {

using detail::AcceptLoopState;

asio::awaitable<void> handle_connection(tcp::socket socket, ProxyContext context) {
    // The service works on copies; this handle stays for the connection's own error event.
    EventSender events = context.events;
    // Replies are written at once where the kernel takes them (see write_all). Asio would
    // switch the socket to non-blocking mode itself at its first operation all the same.
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    RequestHandler handler = [context](IncomingRequest& request) { return route_request(request, context); };
    beast::flat_buffer buffer;
    Result<ServiceEnd> end = co_await serve_http_connection(socket, buffer, std::move(handler));
    if (!end) {
        co_await events.send(CaptureEvent::failure(end.error()));
        co_return;
    }
    // An intercepted CONNECT: its tunnel carries the connection on, as a task of its own.
    if (end->handover) {
        asio::any_io_executor executor = co_await asio::this_coro::executor;
        platform::spawn_reporting(executor, intercept_tunnel(std::move(*end->handover)), "tunnel");
    }
}

asio::awaitable<void> accept_loop(std::shared_ptr<AcceptLoopState> state, ProxyContext base) {
    asio::steady_timer pause(state->strand);
    while (!state->shutdown.load()) {
        // Each connection goes to the next worker and stays there, with every exchange and
        // tunnel it carries, until it closes.
        auto [error, socket] =
            co_await state->acceptor.async_accept(state->runtime.executor(), platform::use_tuple);
        if (state->shutdown.load()) break;
        if (error) {
            co_await base.events.send(CaptureEvent::failure(platform::socket_error_message(error)));
            pause.expires_after(accept_retry_pause);
            co_await pause.async_wait(platform::use_tuple);
            continue;
        }
        ProxyContext context = base;
        boost::system::error_code peer_error;
        context.client_addr = socket.remote_endpoint(peer_error);
        auto executor = socket.get_executor();
        platform::spawn_reporting(executor, handle_connection(std::move(socket), std::move(context)),
                                  "proxy connection");
    }
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
}

void finish_loop(const std::shared_ptr<AcceptLoopState>& state, std::exception_ptr fault) {
    std::optional<std::string> failure;
    if (fault) failure = exception_text(fault);
    std::vector<AcceptLoopState::Waiter> waiters;
    {
        std::lock_guard lock(state->mutex);
        state->finished = true;
        state->failure = failure;
        waiters.swap(state->finish_waiters);
    }
    if (failure) platform::report_failed_task("proxy accept loop", *failure);
    for (auto& waiter : waiters) {
        asio::post(waiter.executor,
                   [handler = std::move(waiter.handler)]() mutable { std::move(handler)(); });
    }
}

struct FinishInitiation {
    template <typename Handler>
    void operator()(Handler&& handler, std::shared_ptr<AcceptLoopState> state) const {
        asio::any_io_executor executor = asio::get_associated_executor(handler, state->strand);
        AcceptLoopState::Waiter waiter{executor,
                                       asio::any_completion_handler<void()>(std::forward<Handler>(handler))};
        {
            std::lock_guard lock(state->mutex);
            if (!state->finished) {
                state->finish_waiters.push_back(std::move(waiter));
                return;
            }
        }
        asio::post(waiter.executor,
                   [handler = std::move(waiter.handler)]() mutable { std::move(handler)(); });
    }
};

std::string bind_host_of(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return std::string(host.substr(1, host.size() - 2));
    return std::string(host);
}

}  // namespace

std::string format_host_port(std::string_view host, std::uint16_t port) {
    const bool bracketed = !host.empty() && host.front() == '[' && host.back() == ']';
    const bool bare_ipv6 = !host.empty() && !bracketed && host.find(':') != std::string_view::npos &&
                           host.find('.') == std::string_view::npos;
    std::string text;
    if (bare_ipv6) {
        text = "[" + std::string(host) + "]:";
    } else {
        text = std::string(host) + ":";
    }
    return text + std::to_string(port);
}

ProxyHandle::ProxyHandle(ProxyHandle&& other) noexcept : state_(std::move(other.state_)) {}

ProxyHandle& ProxyHandle::operator=(ProxyHandle&& other) noexcept {
    if (this != &other) {
        if (state_) state_->request_shutdown();
        state_ = std::move(other.state_);
    }
    return *this;
}

ProxyHandle::~ProxyHandle() {
    if (state_) state_->request_shutdown();
}

tcp::endpoint ProxyHandle::local_endpoint() const { return state_ ? state_->local : tcp::endpoint(); }

asio::awaitable<Result<void>> ProxyHandle::stop() {
    auto state = std::move(state_);
    state_.reset();
    if (!state) co_return Result<void>{};
    state->request_shutdown();
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(FinishInitiation{},
                                                                         asio::use_awaitable, state);
    std::lock_guard lock(state->mutex);
    if (state->failure) co_return make_error(std::string(proxy_task_failed_prefix) + *state->failure);
    co_return Result<void>{};
}

struct ProxyHandleAccess {
    static ProxyHandle make(std::shared_ptr<detail::AcceptLoopState> state) {
        ProxyHandle handle;
        handle.state_ = std::move(state);
        return handle;
    }
};

asio::awaitable<Result<ProxyHandle>> start_proxy(model::AppSettings settings, EventSender events,
                                                 std::shared_ptr<const cert::TrustAnchors> trust,
                                                 ProxyServices services) {
    // Bodies are held whole for a moment: their memory goes back once they are gone, apart
    // from a few buffers kept for the next bodies while exchanges go on (body_buffers.h).
    platform::return_large_blocks_when_freed();
    ProxyContext base;
    base.listen_host = settings.listenAddress;
    // The CA folder and a new, empty host-certificate cache for this run.
    base.ca_dir = cert::ca_folder_path(services.temp_dir);
    base.cert_cache = std::make_shared<cert::HostCertCache>();
    base.max_body_bytes = static_cast<std::uint64_t>(settings.maxBodySizeKb) * 1024;
    base.port = settings.port;
    base.trust = std::move(trust);
    base.runtime = &services.runtime;

    auto fail = [&events](std::string text) -> Result<ProxyHandle> {
        events.reset();
        return make_error(std::string(bind_failed_prefix) + text);
    };

    std::vector<tcp::endpoint> endpoints;
    {
        // The bind text is "host:port" with an IPv6 host in brackets; a literal needs no lookup.
        const std::string host = bind_host_of(base.listen_host);
        auto resolved = co_await resolve_host(host, settings.port);
        if (!resolved) co_return fail(resolved.error());
        endpoints = std::move(resolved.value());
    }
    if (endpoints.empty()) co_return fail("could not resolve to any address");

    auto state = std::make_shared<AcceptLoopState>(services.runtime);
    // The first address that can be bound; the error of the last one otherwise.
    Result<void> listening;
    for (const auto& endpoint : endpoints) {
        listening = platform::listen_tcp(state->acceptor, endpoint, listen_backlog);
        if (listening) break;
    }
    if (!listening) co_return fail(listening.error());

    boost::system::error_code local_error;
    state->local = state->acceptor.local_endpoint(local_error);
    // Port 0 asks the system for a free port: the run shows and uses the one it got.
    if (base.port == 0) base.port = state->local.port();
    base.events = std::move(events);

    asio::co_spawn(state->strand, accept_loop(state, std::move(base)),
                   [state](std::exception_ptr fault) { finish_loop(state, fault); });
    co_return ProxyHandleAccess::make(std::move(state));
}

Result<void> stop_proxy_on_exit(platform::Runtime& runtime, ProxyHandle handle) {
    try {
        return platform::block_on(runtime.executor(), handle.stop());
    } catch (const std::exception& e) {
        return make_error(std::string(proxy_task_failed_prefix) + e.what());
    }
}

}  // namespace nimbrel::proxy
