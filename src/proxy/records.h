#pragma once
// Building session records from the pieces a forwarder gathers.

#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/session.h"
#include "proxy/body.h"

namespace nimbrel::proxy {

/// The pieces of one exchange that a forwarder hands to a record builder.
struct SessionParts {
    std::optional<std::uint64_t> durationMs;
    std::string id;
    std::string method;
    /// Plain road only (upper case); the decrypted road always records "HTTPS".
    std::string scheme;
    std::string host;
    std::string path;
    std::string startedAt;
    std::string remoteAddress;
    model::HeaderList requestHeaders;
    model::HeaderList responseHeaders;
    std::optional<std::string> error;
    const CapturedBody* requestCapture = nullptr;
    const CapturedBody* responseCapture = nullptr;
    std::optional<std::uint16_t> status;
};

/// The record of a plain-HTTP exchange (url from the lower-cased scheme).
model::SessionDetail build_http_session(SessionParts parts);
/// The record of a decrypted exchange ("HTTPS", decrypted, url "https://" + host + path).
model::SessionDetail build_https_session(SessionParts parts);

/// The header map as a list: names lower case, the values of a repeated name together at
/// its first position, a value holding any byte other than TAB or 0x20..0x7E made empty.
model::HeaderList header_pairs_from_map(const boost::beast::http::fields& fields);

/// The header map as it goes on the wire: grouped like header_pairs_from_map, names lower
/// case, values unchanged.
model::HeaderList wire_header_pairs(const boost::beast::http::fields& fields);

/// True for "content-type" in any ASCII case.
bool is_content_type_header(std::string_view name);

/// The value of the first Content-Type entry, or nullopt.
std::optional<std::string_view> first_content_type(const model::HeaderList& headers);

/// The local time of day "HH:MM:SS" (UTC when the local offset is unavailable).
std::string format_started_at();

/// Formats a given UTC instant (seconds since the epoch) as a time of day; `utc_offset_seconds`
/// nullopt or outside ±25:59:59 gives the UTC time of day.
std::string format_time_of_day(std::int64_t unix_seconds, std::optional<std::int64_t> utc_offset_seconds);

}  // namespace nimbrel::proxy
