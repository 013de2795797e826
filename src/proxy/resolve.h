#pragma once
// Host-name lookups for the proxy engine. An IP literal needs none; a name is looked up on
// the connection's own thread, without a hop to another thread and back, and a slow lookup
// holds neither the thread nor other lookups.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "model/result.h"

namespace nimbrel::proxy {

/// The addresses of `host` (an IP literal needs no lookup) with `port`, in the resolver's
/// order. Error: the resolver's message.
boost::asio::awaitable<Result<std::vector<boost::asio::ip::tcp::endpoint>>> resolve_host(std::string host,
                                                                                         std::uint16_t port);

}  // namespace nimbrel::proxy
