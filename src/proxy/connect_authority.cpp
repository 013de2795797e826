#include "proxy/connect_authority.h"

#include "text/ascii.h"

namespace nimbrel::proxy {

namespace {

// RFC 3986 scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool is_scheme(std::string_view text) {
    if (text.empty() || !text::is_ascii_alpha(text.front())) return false;
    for (char c : text) {
        if (!text::is_ascii_alphanumeric(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// An optional single "+", then one or more ASCII digits (leading zeros allowed), at most 65535.
Result<std::uint16_t> parse_authority_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return make_error(std::string(invalid_port_text));
    std::uint32_t value = 0;
    for (char c : text) {
        if (!text::is_ascii_digit(c)) return make_error(std::string(invalid_port_text));
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return make_error(std::string(invalid_port_text));
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::string_view> connect_target_authority(std::string_view target) {
    if (target.empty() || target.front() == '/' || target == "*") return std::nullopt;
    std::string_view rest = target;
    if (auto scheme_end = target.find("://");
        scheme_end != std::string_view::npos && is_scheme(target.substr(0, scheme_end))) {
        rest = target.substr(scheme_end + 3);
    }
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty()) return std::nullopt;
    return authority;
}

Result<ConnectAuthority> parse_connect_authority(std::string_view authority) {
    if (authority.empty()) return make_error(std::string(empty_authority_text));
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return make_error(std::string(unclosed_bracket_text));
        std::string_view host = authority.substr(1, close - 1);
        if (host.empty()) return make_error(std::string(empty_host_text));
        std::string_view after = authority.substr(close + 1);
        if (after.empty()) return ConnectAuthority{std::string(host), 443};
        if (after.front() != ':') return make_error(std::string(after_brackets_text));
        NIMBREL_TRY(auto port, parse_authority_port(after.substr(1)));
        return ConnectAuthority{std::string(host), port};
    }
    auto colon = authority.find(':');
    // No colon, or several (an unbracketed IPv6 literal): the whole text is the host.
    if (colon == std::string_view::npos || authority.find(':', colon + 1) != std::string_view::npos) {
        return ConnectAuthority{std::string(authority), 443};
    }
    if (colon == 0) return make_error(std::string(empty_host_text));
    NIMBREL_TRY(auto port, parse_authority_port(authority.substr(colon + 1)));
    return ConnectAuthority{std::string(authority.substr(0, colon)), port};
}

}  // namespace nimbrel::proxy
