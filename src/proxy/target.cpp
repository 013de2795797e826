#include "proxy/target.h"

#include "text/ascii.h"

namespace nimbrel::proxy {

namespace {

// Length of "scheme" when the target starts with "scheme://", else 0.
std::size_t scheme_length(std::string_view target) {
    if (target.empty() || !text::is_ascii_alpha(target[0])) return 0;
    std::size_t i = 1;
    while (i < target.size() && (text::is_ascii_alphanumeric(target[i]) || target[i] == '+' ||
                                 target[i] == '-' || target[i] == '.')) {
        ++i;
    }
    if (target.substr(i, 3) != "://") return 0;
    return i;
}

struct SplitAbsolute {
    std::string_view scheme;
    std::string_view authority;
    std::string_view path_and_query;
};

std::optional<SplitAbsolute> split_absolute(std::string_view target) {
    std::size_t length = scheme_length(target);
    if (length == 0) return std::nullopt;
    std::string_view rest = target.substr(length + 3);
    std::size_t end = rest.find_first_of("/?#");
    if (end == std::string_view::npos) end = rest.size();
    return SplitAbsolute{target.substr(0, length), rest.substr(0, end), rest.substr(end)};
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (!text::is_ascii_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

TargetForm classify_target(std::string_view target) {
    if (target == "*") return TargetForm::Asterisk;
    if (!target.empty() && target[0] == '/') return TargetForm::Origin;
    if (scheme_length(target) != 0) return TargetForm::Absolute;
    return TargetForm::Authority;
}

Result<AbsoluteTarget> absolute_target(std::string_view target) {
    auto split = split_absolute(target);
    if (!split) return make_error(std::string(missing_scheme_text));

    AbsoluteTarget result;
    result.scheme.assign(split->scheme);
    for (char& c : result.scheme) c = text::to_ascii_uppercase(c);

    std::string_view authority = split->authority;
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty()) return make_error(std::string(missing_host_text));

    std::string_view host = authority;
    std::optional<std::uint16_t> port;
    if (authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close != std::string_view::npos) {
            host = authority.substr(0, close + 1);
            std::string_view after = authority.substr(close + 1);
            if (!after.empty() && after.front() == ':') port = parse_port(after.substr(1));
        }
    } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = parse_port(authority.substr(colon + 1));
    }
    if (host.empty()) return make_error(std::string(missing_host_text));

    result.host.assign(host);
    if (port) result.host += ":" + std::to_string(*port);
    result.path = split->path_and_query.empty() ? std::string("/") : std::string(split->path_and_query);
    return result;
}

UpstreamAddress upstream_address(std::string_view host, std::uint16_t default_port) {
    UpstreamAddress address;
    address.port = default_port;
    if (!host.empty() && host.front() == '[') {
        // An IPv6 literal: the name is what stands between the brackets, the port follows "]:".
        std::size_t close = host.find(']');
        if (close != std::string_view::npos) {
            address.name.assign(host.substr(1, close - 1));
            std::string_view after = host.substr(close + 1);
            if (!after.empty() && after.front() == ':') {
                if (auto port = parse_port(after.substr(1))) address.port = *port;
            }
            return address;
        }
    }
    std::size_t first = host.find(':');
    if (first == std::string_view::npos) {
        address.name.assign(host);
        return address;
    }
    address.name.assign(host.substr(0, first));
    std::string_view port_text = host.substr(first + 1);
    if (std::size_t second = port_text.find(':'); second != std::string_view::npos) {
        port_text = port_text.substr(0, second);
    }
    if (auto port = parse_port(port_text)) address.port = *port;
    return address;
}

std::string origin_form_target(std::string_view path_and_query) {
    if (path_and_query.empty()) return "/";
    // "OPTIONS *" asks about the server as a whole and goes on as it came.
    if (path_and_query == "*") return "*";
    if (path_and_query.front() == '/') return std::string(path_and_query);
    return "/" + std::string(path_and_query);
}

std::string path_and_query_of(std::string_view target) {
    switch (classify_target(target)) {
        case TargetForm::Origin:
        case TargetForm::Asterisk:
            return std::string(target);
        case TargetForm::Absolute: {
            auto split = split_absolute(target);
            if (!split || split->path_and_query.empty()) return "/";
            return std::string(split->path_and_query);
        }
        case TargetForm::Authority:
            break;
    }
    return "/";
}

std::string path_without_query(std::string_view target) {
    std::string_view path = target.substr(0, target.find('?'));
    if (path.empty()) return "/";
    return std::string(path);
}

bool is_valid_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

}  // namespace nimbrel::proxy
