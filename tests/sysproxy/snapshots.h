#pragma once
// Snapshots of the system proxy setting, as the switch reads them from ProxyEnable and
// ProxyServer.

#include <cstdint>
#include <optional>
#include <string>

#include "sysproxy/snapshot.h"

namespace nimbrel::sysproxy::testing {

/// ProxyEnable `enable` and ProxyServer `server`, with the servers read from it for each protocol.
inline SystemProxySnapshot made_snapshot(std::uint32_t enable, std::string server,
                                         std::optional<std::string> http, std::optional<std::string> https) {
    SystemProxySnapshot s;
    s.http_enabled = s.https_enabled = enable != 0;
    s.http_server = std::move(http);
    s.https_server = std::move(https);
    s.windows_raw_proxy_enable = enable;
    s.windows_raw_proxy_server = std::move(server);
    return s;
}

/// A machine's own setting before a capture switches it: one proxy for both protocols, on.
inline SystemProxySnapshot before_capture() {
    return made_snapshot(1, "10.0.0.5:3128", "10.0.0.5:3128", "10.0.0.5:3128");
}

}  // namespace nimbrel::sysproxy::testing
