// Lookups through c-ares, its sockets and timers driven by the caller's execution context.
// How a socket is watched and where the configuration lives is in name_resolver_posix.cpp.
// Windows asks the system's own resolver instead (name_resolver_windows.cpp).
#ifndef _WIN32

#include "platform/name_resolver.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/name_resolver_os.h"
#include "platform/name_resolver_waiter.h"
#include "text/ascii.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace nimbrel::platform {

namespace {

using detail::Addresses;
using detail::LookupHandler;
using detail::Waiter;

// How often the resolver configuration is looked at for changes (a laptop that moves to
// another network gets new name servers).
constexpr auto config_check_interval = std::chrono::seconds(2);
// The system resolver sends a query twice per server when its configuration says nothing.
constexpr int system_default_tries = 2;

void initialise_library() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

class Channel;

// One lookup handed to the library. It keeps its channel alive until it is answered.
struct Lookup {
    std::shared_ptr<Channel> channel;
    std::shared_ptr<Waiter> waiter;
    std::uint16_t port = 0;
};

std::vector<tcp::endpoint> endpoints_of(const ares_addrinfo* result, std::uint16_t port) {
    std::vector<tcp::endpoint> endpoints;
    if (!result) return endpoints;
    for (const ares_addrinfo_node* node = result->nodes; node != nullptr; node = node->ai_next) {
        if (!node->ai_addr) continue;
        tcp::endpoint endpoint;
        const auto length = static_cast<std::size_t>(node->ai_addrlen);
        if (node->ai_addr->sa_family != AF_INET && node->ai_addr->sa_family != AF_INET6) continue;
        if (length > endpoint.capacity()) continue;
        std::memcpy(endpoint.data(), node->ai_addr, length);
        endpoint.resize(length);
        endpoint.port(port);
        endpoints.push_back(endpoint);
    }
    return endpoints;
}

// One c-ares channel and the sockets and timer that drive it on an execution context. The
// library is not thread-safe: every call into it holds `mutex_`.
class Channel : public std::enable_shared_from_this<Channel> {
public:
    explicit Channel(asio::any_io_executor executor) : executor_(executor), timer_(executor) {}

    ~Channel() { close(); }

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    Result<void> open(const std::optional<NameResolverSettings>& settings) {
        initialise_library();
        ares_options options{};
        int mask = ARES_OPT_SOCK_STATE_CB;
        options.sock_state_cb = &Channel::on_socket_state;
        options.sock_state_cb_data = this;
        if (settings && settings->timeout) {
            mask |= ARES_OPT_TIMEOUTMS;
            options.timeout = static_cast<int>(settings->timeout->count());
        }
        if (settings && settings->tries) {
            mask |= ARES_OPT_TRIES;
            options.tries = *settings->tries;
        } else if (!detail::configuration_names_attempts()) {
            mask |= ARES_OPT_TRIES;
            options.tries = system_default_tries;
        }
        std::string lookups = "b";
        if (settings && settings->name_servers_only) {
            mask |= ARES_OPT_LOOKUPS;
            options.lookups = lookups.data();
        }
        std::lock_guard lock(mutex_);
        int status = ares_init_options(&channel_, &options, mask);
        if (status != ARES_SUCCESS) {
            channel_ = nullptr;
            return make_error(ares_strerror(status));
        }
        if (settings && !settings->name_servers.empty()) {
            status = ares_set_servers_ports_csv(channel_, settings->name_servers.c_str());
            if (status != ARES_SUCCESS) return make_error(ares_strerror(status));
        }
        return Result<void>{};
    }

    // Stops the channel: queries still waiting are answered with the library's
    // "destruction" error, and the sockets are let go. Idempotent.
    void close() {
        std::lock_guard lock(mutex_);
        closing_ = true;
        if (channel_) {
            ares_destroy(channel_);
            channel_ = nullptr;
        }
        timer_.cancel();
        for (auto& [fd, watch] : watches_) watch->socket.release();
        watches_.clear();
    }

    void start(std::unique_ptr<Lookup> lookup, const std::string& host) {
        std::lock_guard lock(mutex_);
        ++pending_;
        if (!channel_) {
            answer(std::move(lookup), make_error(ares_strerror(ARES_EDESTRUCTION)));
            return;
        }
        ares_addrinfo_hints hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        // Names are looked up in lower case: DNS ignores case, and c-ares answers "localhost"
        // itself only when it is written so (the system's resolvers ignore case there too).
        const std::string name = text::to_ascii_lowercase(host);
        // The port is set on each address afterwards: no service lookup is wanted.
        ares_getaddrinfo(channel_, name.c_str(), nullptr, &hints, &Channel::on_answer, lookup.release());
        rearm_timer();
    }

    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return pending_;
    }

private:
    struct Watch {
        explicit Watch(asio::any_io_executor executor) : socket(executor) {}
        detail::ResolverSocket socket;
        bool want_read = false;
        bool want_write = false;
        bool reading = false;
        bool writing = false;
        std::uint64_t generation = 0;
    };

    static void on_socket_state(void* data, ares_socket_t fd, int readable, int writable) {
        static_cast<Channel*>(data)->watch(fd, readable != 0, writable != 0);
    }

    static void on_answer(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
        std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(arg));
        Addresses addresses = status == ARES_SUCCESS ? Addresses(endpoints_of(result, lookup->port))
                                                     : Addresses(make_error(ares_strerror(status)));
        if (result) ares_freeaddrinfo(result);
        Channel* self = lookup->channel.get();
        self->answer(std::move(lookup), std::move(addresses));
    }

    // Called with the lock held. The waiter's completion is posted: the waiting coroutine may
    // start another lookup, and the library is in the middle of a call.
    void answer(std::unique_ptr<Lookup> lookup, Addresses addresses) {
        --pending_;
        auto waiter = std::move(lookup->waiter);
        // The channel may go with the lookup: let it go before the waiter resumes.
        asio::post(waiter->executor(), [lookup = std::move(lookup)]() mutable { lookup.reset(); });
        waiter->finish(std::move(addresses));
    }

    // Called with the lock held, from inside the library.
    void watch(ares_socket_t fd, bool readable, bool writable) {
        if (closing_) return;
        auto found = watches_.find(fd);
        if (!readable && !writable) {
            if (found != watches_.end()) {
                // The library closes the socket itself; only stop watching it.
                found->second->socket.release();
                watches_.erase(found);
            }
            return;
        }
        if (found == watches_.end()) {
            auto entry = std::make_unique<Watch>(executor_);
            boost::system::error_code error = entry->socket.assign(fd);
            // Unwatched, the query ends at its timeout like one whose answer got lost.
            if (error) return;
            entry->generation = ++generations_;
            found = watches_.emplace(fd, std::move(entry)).first;
        }
        Watch& entry = *found->second;
        entry.want_read = readable;
        entry.want_write = writable;
        arm(fd, entry);
    }

    void arm(ares_socket_t fd, Watch& entry) {
        if (entry.want_read && !entry.reading) {
            entry.reading = true;
            entry.socket.async_wait(detail::ResolverSocket::Wait::Read,
                                    [weak = weak_from_this(), fd,
                                     generation = entry.generation](const boost::system::error_code& error) {
                                        if (auto self = weak.lock())
                                            self->on_ready(fd, generation, true, error);
                                    });
        }
        if (entry.want_write && !entry.writing) {
            entry.writing = true;
            entry.socket.async_wait(detail::ResolverSocket::Wait::Write,
                                    [weak = weak_from_this(), fd,
                                     generation = entry.generation](const boost::system::error_code& error) {
                                        if (auto self = weak.lock())
                                            self->on_ready(fd, generation, false, error);
                                    });
        }
    }

    void on_ready(ares_socket_t fd, std::uint64_t generation, bool read,
                  const boost::system::error_code& error) {
        std::lock_guard lock(mutex_);
        auto found = watches_.find(fd);
        if (found == watches_.end() || found->second->generation != generation) return;
        (read ? found->second->reading : found->second->writing) = false;
        if (error || !channel_) return;
        ares_process_fd(channel_, read ? fd : ARES_SOCKET_BAD, read ? ARES_SOCKET_BAD : fd);
        // The socket may have been closed and its number reused while the library ran.
        found = watches_.find(fd);
        if (found != watches_.end()) arm(fd, *found->second);
        rearm_timer();
    }

    // Keeps the timer at the library's next deadline while queries wait, and idle otherwise
    // (an armed timer would keep a context's run() from returning).
    void rearm_timer() {
        if (!channel_) return;
        timeval room{};
        timeval* next = ares_timeout(channel_, nullptr, &room);
        if (!next) {
            if (timer_armed_) {
                timer_.cancel();
                timer_armed_ = false;
            }
            return;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(next->tv_sec) +
                        std::chrono::microseconds(next->tv_usec);
        if (timer_armed_ && timer_.expiry() <= deadline) return;
        timer_armed_ = true;
        timer_.expires_at(deadline);
        timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
            if (auto self = weak.lock()) self->on_timer(error);
        });
    }

    void on_timer(const boost::system::error_code& error) {
        std::lock_guard lock(mutex_);
        if (error == asio::error::operation_aborted) return;
        timer_armed_ = false;
        if (!channel_) return;
        ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        rearm_timer();
    }

    asio::any_io_executor executor_;
    asio::steady_timer timer_;
    bool timer_armed_ = false;
    std::mutex mutex_;
    ares_channel channel_ = nullptr;
    bool closing_ = false;
    std::size_t pending_ = 0;
    std::map<ares_socket_t, std::unique_ptr<Watch>> watches_;
    std::uint64_t generations_ = 0;
};

// The resolver of one execution context: its current channel, replaced when the system's
// configuration changes, and the older channels that still answer lookups.
class NameResolverService final : public asio::execution_context::service {
public:
    static asio::execution_context::id id;

    explicit NameResolverService(asio::execution_context& context) : service(context) {}

    void shutdown() override {
        std::vector<std::shared_ptr<Channel>> channels;
        {
            std::lock_guard lock(mutex_);
            shut_down_ = true;
            for (auto& weak : channels_) {
                if (auto channel = weak.lock()) channels.push_back(std::move(channel));
            }
            channels_.clear();
            current_.reset();
        }
        for (auto& channel : channels) channel->close();
    }

    void configure(std::optional<NameResolverSettings> settings) {
        std::lock_guard lock(mutex_);
        settings_ = std::move(settings);
        current_.reset();
    }

    // `handler_executor` is where the answer is delivered; `io_executor` drives the sockets.
    void start(asio::any_io_executor io_executor, asio::any_io_executor handler_executor, std::string host,
               std::uint16_t port, LookupHandler handler, asio::cancellation_slot cancellation) {
        auto waiter = std::make_shared<Waiter>(
            std::move(handler), asio::prefer(handler_executor, asio::execution::outstanding_work.tracked),
            cancellation);
        auto channel = channel_for_lookup(io_executor);
        if (!channel) {
            waiter->finish(make_error(channel.error()));
            return;
        }
        waiter->allow_cancellation();
        auto lookup = std::make_unique<Lookup>();
        lookup->channel = channel.value();
        lookup->waiter = std::move(waiter);
        lookup->port = port;
        channel.value()->start(std::move(lookup), host);
    }

private:
    Result<std::shared_ptr<Channel>> channel_for_lookup(const asio::any_io_executor& io_executor) {
        std::lock_guard lock(mutex_);
        if (shut_down_) return make_error(ares_strerror(ARES_EDESTRUCTION));
        const auto now = std::chrono::steady_clock::now();
        if (current_ && !settings_ && now - last_check_ >= config_check_interval) {
            last_check_ = now;
            if (detail::resolver_configuration_stamp() != stamp_) current_.reset();
        }
        if (!current_) {
            if (!settings_) {
                stamp_ = detail::resolver_configuration_stamp();
                last_check_ = now;
            }
            auto channel = std::make_shared<Channel>(io_executor);
            NIMBREL_TRY(channel->open(settings_));
            current_ = channel;
            // Older channels end with their last lookup; forget the ones already gone.
            std::erase_if(channels_, [](const std::weak_ptr<Channel>& weak) { return weak.expired(); });
            channels_.push_back(channel);
        }
        return current_;
    }

    std::mutex mutex_;
    std::shared_ptr<Channel> current_;
    std::vector<std::weak_ptr<Channel>> channels_;
    std::optional<NameResolverSettings> settings_;
    std::string stamp_;
    std::chrono::steady_clock::time_point last_check_{};
    bool shut_down_ = false;
};

asio::execution_context::id NameResolverService::id;

// The executor that the channel's sockets and timer use: the plain io_context executor, never
// a strand that some caller happened to run on.
asio::any_io_executor plain_executor(const asio::any_io_executor& executor) {
    using IoExecutor = asio::io_context::executor_type;
    if (const auto* io = executor.target<IoExecutor>()) return *io;
    if (const auto* strand = executor.target<asio::strand<IoExecutor>>()) return strand->get_inner_executor();
    return executor;
}

struct ResolveInitiation {
    template <typename Handler>
    void operator()(Handler&& handler, asio::any_io_executor executor, std::string host,
                    std::uint16_t port) const {
        asio::execution_context& context = asio::query(executor, asio::execution::context);
        auto& service = asio::use_service<NameResolverService>(context);
        asio::any_io_executor handler_executor = asio::get_associated_executor(handler, executor);
        asio::cancellation_slot cancellation = asio::get_associated_cancellation_slot(handler);
        service.start(plain_executor(executor), std::move(handler_executor), std::move(host), port,
                      LookupHandler(std::forward<Handler>(handler)), cancellation);
    }
};

}  // namespace

asio::awaitable<Result<std::vector<tcp::endpoint>>> resolve_name(std::string host, std::uint16_t port) {
    auto executor = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Addresses)>(
        ResolveInitiation{}, asio::use_awaitable, executor, std::move(host), port);
}

void configure_name_resolver(asio::execution_context& context, std::optional<NameResolverSettings> settings) {
    asio::use_service<NameResolverService>(context).configure(std::move(settings));
}

}  // namespace nimbrel::platform

#endif  // _WIN32
