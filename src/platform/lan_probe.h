#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nimbrel::platform {

/// Learns which local address the system would use toward a remote host, by connecting a
/// UDP socket without sending anything. Behind an interface so that tests can fake the
/// machine's network.
class LanProbe {
public:
    virtual ~LanProbe() = default;

    /// Opens a UDP socket bound to 0.0.0.0:0, connects it to `target_ip`:`port` (an IPv4
    /// literal), reads its local address and closes it. No datagram is sent. The local
    /// address as text, or nothing when any step fails.
    virtual std::optional<std::string> local_address_toward(const std::string& target_ip,
                                                            std::uint16_t port) = 0;
};

/// The probe over this machine's sockets.
LanProbe& system_lan_probe();

}  // namespace nimbrel::platform
