#pragma once
// IP address literals as the system's own parser reads them (inet_pton), and a host written
// beside a port.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::platform {

/// The four bytes of an IPv4 address written as four dotted decimal numbers ("192.168.1.20");
/// nothing for any other text (fewer parts, hexadecimal or octal forms, a port, blanks).
std::optional<std::array<std::uint8_t, 4>> parse_ipv4_literal(std::string_view text);

/// The sixteen bytes of an IPv6 address in one of its usual text forms ("::1",
/// "2001:db8::8a2e:370:7334", "::ffff:192.0.2.1"); nothing for brackets, a port, a zone
/// ("fe80::1%eth0") or any other text.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6_literal(std::string_view text);

/// `host` as it stands before ":port" in an address or a Host header: in brackets when it holds
/// a ":" (an IPv6 literal, with or without a zone) and does not already start with "[";
/// anything else as written ("127.0.0.1", "example.com"). No check that it is an address.
std::string authority_host(std::string_view host);

/// "{host}:{port}" with the host as authority_host writes it: "[::1]:8080", "127.0.0.1:80".
std::string host_port_text(std::string_view host, std::uint16_t port);

}  // namespace nimbrel::platform
