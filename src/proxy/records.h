#pragma once
// Building session records from the pieces a forwarder gathers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/session.h"
#include "proxy/body.h"
#include "proxy/message_head.h"

namespace nimbrel::proxy {

/// Which road an exchange takes, and so how its record names where it goes.
enum class ExchangeRoad { Plain, Decrypted };

/// Sets where `record` says the exchange goes: host, path, scheme, url and decrypted. The
/// plain road keeps `scheme` as given (upper case) with the url from its lower case; the
/// decrypted road ignores it and records "HTTPS", decrypted, url "https://" + host + path.
void set_record_location(model::SessionDetail& record, ExchangeRoad road, std::string scheme,
                         std::string host, std::string path);

/// Fills what `record` shows of the two bodies: their kinds and previews, and the list's
/// content type and size, taken from the response once the record has a status and from the
/// request before.
void set_record_bodies(model::SessionDetail& record, const CapturedBody& request,
                       const CapturedBody& response);
/// The same, taking the response's preview over rather than copying it.
void set_record_bodies(model::SessionDetail& record, const CapturedBody& request, CapturedBody&& response);
/// The same, taking both previews over: for the last form of an exchange.
void set_record_bodies(model::SessionDetail& record, CapturedBody&& request, CapturedBody&& response);

/// The fields of a head as the record lists them: names lower case, the values of a repeated
/// name together at its first position, a value holding any byte other than TAB or
/// 0x20..0x7E made empty.
model::HeaderList header_pairs_from_map(const HeadFields& fields);

/// The fields of a head as they go on the wire: grouped like header_pairs_from_map, names
/// lower case, values unchanged.
model::HeaderList wire_header_pairs(const HeadFields& fields);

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
