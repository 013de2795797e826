#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/json_fwd.h"

namespace nimbrel::model {

/// The status record shown by the interface. Field order is the JSON key order.
struct AppStatus {
    std::string captureStatus = "stopped";      ///< "stopped" or "running"
    std::string proxyStatus = "disabled";       ///< "disabled", "enabled" or "error"
    std::string certificateStatus = "missing";  ///< "missing", "untrusted" or "trusted"
    std::uint16_t port = 8899;
    std::uint64_t sessionCount = 0;
    std::optional<std::string> lastError;

    bool operator==(const AppStatus&) const = default;
};

/// The user's settings, held in memory only. Field order is the JSON key order.
struct AppSettings {
    std::string listenAddress = "0.0.0.0";
    std::uint16_t port = 8899;
    std::uint32_t maxBodySizeKb = 512;
    bool autoEnableSystemProxy = true;
    bool restoreProxyOnExit = true;
    std::string defaultExportFormat = "json";

    bool operator==(const AppSettings&) const = default;
};

Json to_json(const AppStatus& status);
Json to_json(const AppSettings& settings);

}  // namespace nimbrel::model
