#include "proxy/resolve.h"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

#include "platform/runtime.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace nimbrel::proxy {

namespace {

using Addresses = Result<std::vector<tcp::endpoint>>;

Addresses lookup_blocking(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        if (status == EAI_SYSTEM) return make_error(std::strerror(errno));
        return make_error(::gai_strerror(status));
    }
    std::vector<tcp::endpoint> endpoints;
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        tcp::endpoint endpoint;
        if (entry->ai_addrlen <= endpoint.capacity()) {
            std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
            endpoint.resize(entry->ai_addrlen);
            endpoints.push_back(endpoint);
        }
    }
    ::freeaddrinfo(found);
    return endpoints;
}

struct LookupInitiation {
    template <typename Handler>
    void operator()(Handler&& handler, std::string host, std::uint16_t port) const {
        auto executor = asio::get_associated_executor(handler);
        asio::post(platform::Runtime::shared().blocking(),
                   [handler = std::forward<Handler>(handler), executor, host = std::move(host), port]() mutable {
                       Addresses addresses = lookup_blocking(host, port);
                       asio::post(executor, [handler = std::move(handler), addresses = std::move(addresses)]() mutable {
                           std::move(handler)(std::move(addresses));
                       });
                   });
    }
};

}  // namespace

asio::awaitable<Addresses> resolve_host(std::string host, std::uint16_t port) {
    boost::system::error_code not_literal;
    auto literal = asio::ip::make_address(host, not_literal);
    if (!not_literal) co_return Addresses(std::vector<tcp::endpoint>{tcp::endpoint(literal, port)});
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Addresses)>(
        LookupInitiation{}, asio::use_awaitable, std::move(host), port);
}

}  // namespace nimbrel::proxy
