#include "platform/lan_probe.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/ip_address.h"

namespace nimbrel::platform {

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

class SocketLanProbe final : public LanProbe {
public:
    std::optional<std::string> local_address_toward(const std::string& target_ip,
                                                    std::uint16_t port) override {
        auto target = parse_ipv4_literal(target_ip);
        if (!target) return std::nullopt;
        asio::io_context io(1);
        udp::socket socket(io);
        boost::system::error_code error;
        socket.open(udp::v4(), error);
        if (error) return std::nullopt;
        // A UDP connect only fixes the peer: the system picks the local address from its
        // routing table and no datagram leaves the machine.
        socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), error);
        if (error) return std::nullopt;
        socket.connect(udp::endpoint(asio::ip::address_v4(*target), port), error);
        if (error) return std::nullopt;
        udp::endpoint local = socket.local_endpoint(error);
        if (error) return std::nullopt;
        return local.address().to_string();
    }
};

}  // namespace

LanProbe& system_lan_probe() {
    static SocketLanProbe probe;
    return probe;
}

}  // namespace nimbrel::platform
