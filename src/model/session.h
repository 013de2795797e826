#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/json_fwd.h"
#include "model/message_parts.h"

namespace nimbrel::model {

/// The row of the session list, and the first part of every record. Field order is the JSON
/// key order.
struct SessionSummary {
    std::string id;
    std::string method;
    std::optional<std::uint16_t> status;
    std::string scheme;
    std::string host;
    std::string path;
    std::string contentType;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> durationMs;
    std::string startedAt;
    bool decrypted = false;

    bool operator==(const SessionSummary&) const = default;
};

/// One captured request/response exchange: its summary row, then the rest. Field order is the
/// JSON key order (the summary's keys first).
struct SessionDetail : SessionSummary {
    std::string url;
    std::string remoteAddress;
    HeaderList requestHeaders;
    HeaderList responseHeaders;
    std::string requestBodyKind;
    std::string requestBody;
    std::string responseBodyKind;
    std::string responseBody;
    std::optional<std::string> error;

    bool operator==(const SessionDetail&) const = default;
};

/// The summary row of a record.
SessionSummary summarize(const SessionDetail& detail);

/// JSON objects with every key present, absent optionals as null.
Json to_json(const HeaderEntry& header);
Json to_json(const SessionDetail& detail);
Json to_json(const SessionSummary& summary);

}  // namespace nimbrel::model
