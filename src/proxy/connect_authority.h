#pragma once
// The host and port a CONNECT names. Pure text work, kept apart from the interception code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.h"
#include "proxy/failures.h"

namespace nimbrel::proxy {

/// Host and port named by a CONNECT.
struct ConnectAuthority {
    /// As written, without IPv6 brackets and without case change.
    std::string host;
    /// 443 when the authority names none.
    std::uint16_t port = 443;
    bool operator==(const ConnectAuthority&) const = default;
};

/// The authority of a CONNECT's request target: the target itself in authority form, the
/// part after "scheme://" in absolute form; nullopt for origin and asterisk forms and for
/// an empty authority.
std::optional<std::string_view> connect_target_authority(std::string_view target);

/// Splits a CONNECT authority into host and port. Errors: the texts above.
Result<ConnectAuthority> parse_connect_authority(std::string_view authority);

}  // namespace nimbrel::proxy
