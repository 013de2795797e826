#include "proxy/resolve.h"

#include "platform/name_resolver.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace nimbrel::proxy {

asio::awaitable<Result<std::vector<tcp::endpoint>>> resolve_host(std::string host, std::uint16_t port) {
    boost::system::error_code not_literal;
    auto literal = asio::ip::make_address(host, not_literal);
    if (!not_literal) co_return std::vector<tcp::endpoint>{tcp::endpoint(literal, port)};
    co_return co_await platform::resolve_name(std::move(host), port);
}

}  // namespace nimbrel::proxy
