#pragma once
// Request targets: routing form, absolute-form splitting and upstream addresses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.h"
#include "proxy/failures.h"

namespace nimbrel::proxy {

/// The form of a request target, for routing.
enum class TargetForm { Origin, Asterisk, Absolute, Authority };

/// Origin ("/..."), asterisk ("*"), absolute (has a scheme) or anything else (authority-like).
TargetForm classify_target(std::string_view target);

/// The parts of an absolute-form target that the records and the upstream request use.
struct AbsoluteTarget {
    /// The scheme with ASCII a-z upper-cased.
    std::string scheme;
    /// The authority's host (user-info dropped, IPv6 brackets kept), plus ":port" when the
    /// authority names a port.
    std::string host;
    /// Path and query as written, "/" when empty.
    std::string path;
    bool operator==(const AbsoluteTarget&) const = default;
};

/// Splits a target with a scheme and an authority. Errors: missing_scheme_text, missing_host_text.
Result<AbsoluteTarget> absolute_target(std::string_view target);

/// Where to connect for a recorded host text: the name (IPv6 brackets stripped) and the
/// port after the name (80 when none or unreadable).
struct UpstreamAddress {
    std::string name;
    std::uint16_t port = 80;
    bool operator==(const UpstreamAddress&) const = default;
};
UpstreamAddress upstream_address(std::string_view host, std::uint16_t default_port = 80);

/// The path and query of any target, for the origin-form line sent upstream: an origin
/// target as it is, an absolute target's path and query, "/" for anything without a path;
/// a query without a path gets "/" in front; the asterisk form stays "*".
std::string origin_form_target(std::string_view path_and_query);

/// The path-and-query text of a request target as records show it: absolute form gives
/// what follows the authority, origin form the target itself, other forms "/".
std::string path_and_query_of(std::string_view target);

/// The path of a target without its query ("/" when empty), for the helper routes.
std::string path_without_query(std::string_view target);

/// Reads an unsigned 16-bit decimal number (digits only).
std::optional<std::uint16_t> parse_port(std::string_view text);

/// True when `value` may go out as a header value: no byte below 0x20 except TAB, no DEL.
bool is_valid_header_value(std::string_view value);

}  // namespace nimbrel::proxy
