#include "proxy/context.h"

namespace nimbrel::proxy {

std::string socket_address_text(const boost::asio::ip::tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    std::string text;
    if (address.is_v6()) {
        text = "[" + address.to_string() + "]";
    } else {
        text = address.to_string();
    }
    text += ":" + std::to_string(endpoint.port());
    return text;
}

}  // namespace nimbrel::proxy
