#pragma once
// Host-name lookups in which one slow lookup never stalls the others: many are in flight at
// once, and each answer comes back on the executor of the coroutine that asked.
//
// On Linux a lookup costs no thread: c-ares runs it on that executor, next to the coroutine's
// other I/O, honouring the hosts file and /etc/resolv.conf. On Windows the name goes to the
// system's own resolver (GetAddrInfoExW), so that what Windows adds (per-domain DNS rules of
// VPN clients, DNS over HTTPS, LLMNR, single-label names) holds as it does for the browser:
// asynchronous where the system offers it, otherwise on a pool of blocking threads of the
// resolver's own.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/result.h"

namespace nimbrel::platform {

/// The addresses of the name `host`, each with `port`, in the system resolver's order, answered
/// on the calling coroutine's own executor. Error: the resolver's message (a name that does
/// not exist, a failed or timed-out query).
boost::asio::awaitable<Result<std::vector<boost::asio::ip::tcp::endpoint>>> resolve_name(std::string host,
                                                                                         std::uint16_t port);

#ifdef _WIN32
/// Answers one name in place of the system's resolver (tests bring their own): the addresses
/// with `port`, or the error text. It runs on a thread of the resolver's blocking pool and may
/// block as long as it likes.
using NameLookupStandIn = std::function<Result<std::vector<boost::asio::ip::tcp::endpoint>>(
    const std::string& host, std::uint16_t port)>;

/// Where lookups of one execution context go instead of the system's resolver. Windows gives
/// a program no name servers of its own: tests stand in for the system's lookup call.
struct NameResolverSettings {
    /// Called for every name looked up on the context.
    NameLookupStandIn stand_in;
};
#else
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
#endif

/// Points the lookups made on `context` from now on at `settings` instead of the system
/// configuration (tests bring name servers or a stand-in of their own), or back at it with
/// std::nullopt. Lookups already running finish where they started.
void configure_name_resolver(boost::asio::execution_context& context,
                             std::optional<NameResolverSettings> settings);

}  // namespace nimbrel::platform
