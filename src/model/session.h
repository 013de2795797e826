#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/json_fwd.h"
#include "model/message_parts.h"

namespace nimbrel::model {

/// One captured request/response exchange. Field order is the JSON key order.
struct SessionDetail {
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

/// The row of the session list: the first eleven fields of a SessionDetail.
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
};

/// The summary row of a record.
SessionSummary summarize(const SessionDetail& detail);

/// JSON objects with every key present, absent optionals as null.
Json to_json(const HeaderEntry& header);
Json to_json(const SessionDetail& detail);
Json to_json(const SessionSummary& summary);

}  // namespace nimbrel::model
