#include "platform/lan_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nimbrel::platform {

namespace {

class SocketLanProbe final : public LanProbe {
public:
    std::optional<std::string> local_address_toward(const std::string& target_ip,
                                                    std::uint16_t port) override {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        if (::inet_pton(AF_INET, target_ip.c_str(), &target.sin_addr) != 1) return std::nullopt;

        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::nullopt;
        std::optional<std::string> result;
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = 0;
        // A UDP connect only fixes the peer: the system picks the local address from its
        // routing table and no datagram leaves the machine.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
            sockaddr_storage local{};
            socklen_t length = sizeof local;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
                char text[INET6_ADDRSTRLEN] = {};
                const void* address = nullptr;
                if (local.ss_family == AF_INET) {
                    address = &reinterpret_cast<sockaddr_in*>(&local)->sin_addr;
                } else if (local.ss_family == AF_INET6) {
                    address = &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr;
                }
                if (address != nullptr &&
                    ::inet_ntop(local.ss_family, address, text, sizeof text) != nullptr) {
                    result = std::string(text);
                }
            }
        }
        ::close(fd);
        return result;
    }
};

}  // namespace

std::shared_ptr<LanProbe> make_system_lan_probe() { return std::make_shared<SocketLanProbe>(); }

}  // namespace nimbrel::platform
