#pragma once
// What a phone needs to use the capture proxy: the address, the port and the download
// address of the root certificate.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/json_fwd.h"
#include "model/result.h"

namespace nimbrel::platform {
class LanProbe;
}

namespace nimbrel::capture {

class AppState;

/// The reply of get_mobile_setup_info. Field order is the JSON key order.
struct MobileSetupInfo {
    std::string host;
    std::uint16_t port = 0;
    std::string certUrl;

    bool operator==(const MobileSetupInfo&) const = default;
};

model::Json to_json(const MobileSetupInfo& info);

/// How a trimmed listen address is shown to a phone.
struct MobileHostChoice {
    bool needs_probe = false;  ///< wildcard, loopback, link-local, broadcast or empty
    std::string host;          ///< the host to show when no probe is needed
};

/// The host rule for a listen address (trimmed here of Unicode white space): IPv4 in dotted
/// decimal, IPv6 in its canonical text, anything else unchanged.
MobileHostChoice choose_mobile_host(std::string_view listen_address);

/// RFC 5952 text of an IPv6 address (lower case, the longest run of two or more zero
/// groups compressed, IPv4-mapped addresses as ::ffff:a.b.c.d).
std::string canonical_ipv6_text(const unsigned char (&bytes)[16]);

/// "http://{host}:{port}/cert", the host bracketed when it holds ":" and does not begin
/// with "[".
std::string cert_url(std::string_view host, std::uint16_t port);

/// The machine's LAN IPv4 address as `probe` sees it toward 8.8.8.8:80 then 1.1.1.1:80:
/// excluded addresses dropped, a private one preferred. Error: the "not found" text.
Result<std::string> detect_lan_ipv4(platform::LanProbe& probe);

/// The command body; holds the settings lock for the whole call, the probe included.
Result<MobileSetupInfo> get_mobile_setup_info(AppState& state, platform::LanProbe& probe);

}  // namespace nimbrel::capture
