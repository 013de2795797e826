#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_fwd.h"
#include "model/result.h"

namespace nimbrel::sysproxy {

/// One network service's proxy state as another operating system keeps it. Never built here:
/// entries read from a recovery marker are carried along unchanged.
struct MacosProxyServiceState {
    std::string service_name;
    bool http_enabled = false;
    std::optional<std::string> http_server;
    std::optional<std::uint16_t> http_port;
    bool https_enabled = false;
    std::optional<std::string> https_server;
    std::optional<std::uint16_t> https_port;

    bool operator==(const MacosProxyServiceState&) const = default;
};

/// The current user's proxy setting as it was before capture switched it. Field order is the
/// JSON key order of the recovery marker.
struct SystemProxySnapshot {
    bool http_enabled = false;
    std::optional<std::string> http_server;
    bool https_enabled = false;
    std::optional<std::string> https_server;
    /// The ProxyEnable number exactly as read.
    std::optional<std::uint32_t> windows_raw_proxy_enable;
    /// The ProxyServer text exactly as read.
    std::optional<std::string> windows_raw_proxy_server;
    std::vector<MacosProxyServiceState> macos_services;

    bool operator==(const SystemProxySnapshot&) const = default;
};

/// The snapshot as a JSON object: all seven keys in field order, absent values as null.
model::Json to_json(const SystemProxySnapshot& snapshot);
model::Json to_json(const MacosProxyServiceState& service);

/// Reads a snapshot from the whole of `text`: an object (members in any order, unknown ones
/// skipped, duplicates refused) or an array of the seven field values in order. Nothing but
/// JSON white space may surround the value. The error is the reader's message followed by
/// " at line {} column {}".
Result<SystemProxySnapshot> parse_recovery_snapshot(std::string_view text);

}  // namespace nimbrel::sysproxy
