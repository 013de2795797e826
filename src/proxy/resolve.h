#pragma once
// Host-name lookups for the proxy engine. A name goes to the system resolver on the
// runtime's blocking pool, so a slow lookup holds neither a worker nor other lookups.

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
