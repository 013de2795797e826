#include "platform/ip_address.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <string>

namespace nimbrel::platform {

namespace {

// What no address literal holds and what some systems' parsers would accept anyway: an
// embedded NUL would end the text early, and a zone index or brackets are not part of the
// address.
bool plain_literal(std::string_view text) {
    return text.find_first_of(std::string_view("\0%[]", 4)) == text.npos;
}

template <std::size_t Size>
std::optional<std::array<std::uint8_t, Size>> parse(int family, std::string_view text) {
    if (!plain_literal(text)) return std::nullopt;
    std::array<std::uint8_t, Size> bytes{};
    const std::string copy(text);
    if (::inet_pton(family, copy.c_str(), bytes.data()) != 1) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parse_ipv4_literal(std::string_view text) {
    return parse<4>(AF_INET, text);
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6_literal(std::string_view text) {
    return parse<16>(AF_INET6, text);
}

namespace {

// A ":" in a host can only be an IPv6 literal's, which a port would otherwise run into.
bool needs_brackets(std::string_view host) {
    return host.find(':') != std::string_view::npos && host.front() != '[';
}

void append_authority_host(std::string& text, std::string_view host) {
    const bool bracketed = needs_brackets(host);
    if (bracketed) text += '[';
    text += host;
    if (bracketed) text += ']';
}

}  // namespace

std::string authority_host(std::string_view host) {
    std::string text;
    append_authority_host(text, host);
    return text;
}

std::string host_port_text(std::string_view host, std::uint16_t port) {
    std::string text;
    text.reserve(host.size() + 8);
    append_authority_host(text, host);
    text += ':';
    text += std::to_string(port);
    return text;
}

}  // namespace nimbrel::platform
