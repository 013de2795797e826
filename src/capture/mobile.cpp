#include "capture/mobile.h"

#include <algorithm>
#include <array>
#include <vector>

#include "capture/app_state.h"
#include "capture/texts.h"
#include "model/json.h"
#include "platform/ip_address.h"
#include "platform/lan_probe.h"
#include "text/unicode.h"

namespace nimbrel::capture {

namespace {

struct ProbeTarget {
    const char* ip;
    std::uint16_t port;
};
constexpr std::array<ProbeTarget, 2> probe_targets{{{"8.8.8.8", 80}, {"1.1.1.1", 80}}};

std::optional<std::array<unsigned char, 4>> parse_ipv4(std::string_view text) {
    return platform::parse_ipv4_literal(text);
}

// Addresses another device cannot reach: the wildcard, loopback, link-local, broadcast.
bool unreachable_ipv4(const std::array<unsigned char, 4>& b) {
    bool wildcard = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
    bool broadcast = b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255;
    return wildcard || broadcast || b[0] == 127 || (b[0] == 169 && b[1] == 254);
}

bool private_ipv4(const std::array<unsigned char, 4>& b) {
    return b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
}

std::string ipv4_text(const std::array<unsigned char, 4>& b) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

}  // namespace

model::Json to_json(const MobileSetupInfo& info) {
    model::Json object = model::Json::object();
    object["host"] = info.host;
    object["port"] = info.port;
    object["certUrl"] = info.certUrl;
    return object;
}

std::string canonical_ipv6_text(const unsigned char (&bytes)[16]) {
    std::array<unsigned, 8> groups{};
    for (int i = 0; i < 8; ++i) groups[i] = (unsigned(bytes[2 * i]) << 8) | bytes[2 * i + 1];
    bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 &&
                  groups[5] == 0xffff;
    if (mapped) {
        return "::ffff:" + ipv4_text({bytes[12], bytes[13], bytes[14], bytes[15]});
    }
    int best_start = -1, best_length = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int start = i;
        while (i < 8 && groups[i] == 0) ++i;
        if (i - start > best_length) {
            best_start = start;
            best_length = i - start;
        }
    }
    if (best_length < 2) best_start = -1;  // a single zero group is written out
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += "::";
            i += best_length - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        unsigned g = groups[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned digit = (g >> shift) & 0xf;
            if (digit != 0 || started || shift == 0) {
                out += hex[digit];
                started = true;
            }
        }
    }
    return out;
}

MobileHostChoice choose_mobile_host(std::string_view listen_address) {
    std::string_view trimmed = nimbrel::text::trim_unicode_white_space(listen_address);
    if (trimmed.empty()) return {true, {}};
    if (auto v4 = parse_ipv4(trimmed)) {
        if (unreachable_ipv4(*v4)) return {true, {}};
        return {false, ipv4_text(*v4)};
    }
    std::string copy(trimmed);
    if (auto v6 = platform::parse_ipv6_literal(copy)) {
        static constexpr unsigned char any[16] = {};
        static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (std::equal(v6->begin(), v6->end(), any) || std::equal(v6->begin(), v6->end(), loopback))
            return {true, {}};
        unsigned char bytes[16];
        std::copy(v6->begin(), v6->end(), bytes);
        return {false, canonical_ipv6_text(bytes)};
    }
    // A host name, a bracketed address or an address with a port: shown as written, never
    // resolved.
    return {false, std::move(copy)};
}

std::string cert_url(std::string_view host, std::uint16_t port) {
    return "http://" + platform::host_port_text(host, port) + "/cert";
}

Result<std::string> detect_lan_ipv4(platform::LanProbe& probe) {
    std::vector<std::array<unsigned char, 4>> usable;
    for (const auto& target : probe_targets) {
        auto local = probe.local_address_toward(target.ip, target.port);
        if (!local) continue;
        auto v4 = parse_ipv4(*local);
        if (!v4 || unreachable_ipv4(*v4)) continue;
        usable.push_back(*v4);
    }
    if (usable.empty()) return make_error(std::string(text::lan_address_not_found));
    for (const auto& address : usable) {
        if (private_ipv4(address)) return ipv4_text(address);
    }
    return ipv4_text(usable.front());
}

Result<MobileSetupInfo> get_mobile_setup_info(AppState& state, platform::LanProbe& probe) {
    NIMBREL_TRY(auto settings, state.settings()->lock());
    MobileHostChoice choice = choose_mobile_host(settings->listenAddress);
    std::uint16_t port = settings->port;
    std::string host;
    if (choice.needs_probe) {
        NIMBREL_TRY(host, detect_lan_ipv4(probe));
    } else {
        host = std::move(choice.host);
    }
    MobileSetupInfo info{host, port, cert_url(host, port)};
    return info;
}

}  // namespace nimbrel::capture
