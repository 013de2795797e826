#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.h"
#include "platform/registry.h"
#include "sysproxy/snapshot.h"

namespace nimbrel::sysproxy {

inline constexpr std::string_view proxy_enable_value = "ProxyEnable";
inline constexpr std::string_view proxy_server_value = "ProxyServer";

inline constexpr std::string_view failed_to_open_key = "Failed to open registry key: ";
inline constexpr std::string_view failed_to_open_key_for_writing =
    "Failed to open registry key for writing: ";
inline constexpr std::string_view failed_to_set_proxy_enable = "Failed to set ProxyEnable: ";
inline constexpr std::string_view failed_to_set_proxy_server = "Failed to set ProxyServer: ";

/// The HTTP and HTTPS servers named by a ProxyServer text.
struct ProxyServers {
    std::optional<std::string> http_server;
    std::optional<std::string> https_server;

    bool operator==(const ProxyServers&) const = default;
};

/// Splits a ProxyServer text: a text without "=" serves both protocols; otherwise the
/// "http=" and "https=" parts of its ";"-separated list (keys case-insensitive, the last
/// entry for a key wins).
ProxyServers parse_proxy_server(std::string_view text);

/// The host to write into the system setting for a listen address: the wildcard addresses
/// "0.0.0.0" and "::" (exactly those texts) become "127.0.0.1"; anything else is kept as is.
std::string system_proxy_host(std::string_view listen_address);

/// The ProxyServer text that points both protocols at host:port.
std::string proxy_server_text(std::string_view host, std::uint16_t port);

/// A switch-on that failed.
struct EnableProxyFailure {
    /// What went wrong, with the step's prefix.
    std::string text;
    /// The setting as it was before the switch, held when the failure came after the registry
    /// had already been changed, so that the caller can still put the old values back.
    std::optional<SystemProxySnapshot> snapshot;
};

/// The current ProxyEnable and ProxyServer values as a snapshot. Only a key that cannot be
/// opened is an error; a missing or odd value reads as 0 or as empty text.
Result<SystemProxySnapshot> read_windows_proxy_snapshot(platform::Registry& registry);

/// Points the system proxy at host:port (ProxyEnable 1, ProxyServer for HTTP and HTTPS) and
/// gives the setting as it was before. Blocks on the registry.
Result<SystemProxySnapshot, EnableProxyFailure> enable_windows_proxy(platform::Registry& registry,
                                                                     std::string_view host,
                                                                     std::uint16_t port);

/// Writes a snapshot's ProxyEnable and ProxyServer back (deleting ProxyServer where the
/// snapshot says there was none). Blocks on the registry. `macos_services` is not looked at.
Status restore_windows_proxy(platform::Registry& registry, const SystemProxySnapshot& snapshot);

}  // namespace nimbrel::sysproxy
