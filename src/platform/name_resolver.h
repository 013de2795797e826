#pragma once
// Host-name lookups that cost no thread: a lookup runs on the executor of the coroutine
// that asks for it, next to that coroutine's other I/O, and many lookups of one thread are
// in flight at once, so one slow lookup never stalls the others. The system's hosts file
// and resolver configuration are honoured.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/result.h"

namespace nimbrel::platform {

/// The addresses of the name `host`, each with `port`, in the system resolver's order. The
/// lookup runs on the calling coroutine's own execution context. Error: the resolver's
/// message (a name that does not exist, a failed or timed-out query).
boost::asio::awaitable<Result<std::vector<boost::asio::ip::tcp::endpoint>>> resolve_name(std::string host,
                                                                                         std::uint16_t port);

/// Where lookups of one execution context go instead of the system configuration.
struct NameResolverSettings {
    /// Name servers as "address:port" entries separated by commas ("127.0.0.1:5353").
    std::string name_servers;
    /// Skip the hosts file and ask the name servers only.
    bool name_servers_only = false;
    /// Time allowed for the first try of a query; later tries wait longer.
    std::optional<std::chrono::milliseconds> timeout;
    /// How many times a query is sent to each server.
    std::optional<int> tries;
};

/// Points the lookups made on `context` from now on at `settings` instead of the system
/// configuration (tests bring name servers of their own), or back at the system's with
/// std::nullopt. Lookups already running finish where they started.
void configure_name_resolver(boost::asio::execution_context& context,
                             std::optional<NameResolverSettings> settings);

}  // namespace nimbrel::platform
