#pragma once
// What every task of one running proxy works with. Copies are deep: texts are duplicated,
// the host-certificate cache and the trust store are shared, and each copy holds its own
// sender handle of the capture-event channel.

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "proxy/events.h"

namespace nimbrel::cert {
class HostCertCache;  // cert/host_cert_cache.h
class TrustAnchors;   // cert/trust_anchors.h
}  // namespace nimbrel::cert

namespace nimbrel::platform {
class Runtime;  // platform/runtime.h
}

namespace nimbrel::proxy {

/// The values shared by the tasks of one proxy run, plus the client address of one connection.
struct ProxyContext {
    /// The settings' listenAddress exactly as configured (shown by the helper page).
    std::string listen_host;
    /// The CA folder.
    std::filesystem::path ca_dir;
    /// One cache per run; every copy refers to the same cache.
    std::shared_ptr<cert::HostCertCache> cert_cache;
    /// Body capture limit in bytes (maxBodySizeKb × 1024); bounds previews only.
    std::uint64_t max_body_bytes = 0;
    /// The port the listener serves (the bound port when port 0 was asked for).
    std::uint16_t port = 0;
    /// Peer address of the client connection (set per connection).
    boost::asio::ip::tcp::endpoint client_addr;
    /// This copy's sender handle of the capture-event channel.
    EventSender events;
    /// Upstream trust store for decrypted exchanges.
    std::shared_ptr<const cert::TrustAnchors> trust;
    /// The runtime the run was handed; its blocking pool issues host certificates.
    platform::Runtime* runtime = nullptr;
};

/// The context of one intercepted CONNECT tunnel.
struct TunnelContext {
    ProxyContext proxy;
    /// Host of the CONNECT authority, without brackets and without case change.
    std::string connect_host;
    /// Port of the CONNECT authority, 443 when none was given.
    std::uint16_t connect_port = 443;
};

}  // namespace nimbrel::proxy
