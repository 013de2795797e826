#include "sysproxy/windows_settings.h"

#include <string>
#include <vector>

#include "text/unicode.h"

namespace nimbrel::sysproxy {

namespace {

using platform::RegistryAccess;
using platform::RegistryValue;
namespace registry_type = platform::registry_type;

// ProxyEnable as the system proxy reads it: only a four-byte DWORD, in either byte order,
// is a number; anything else counts as off.
std::uint32_t proxy_enable_number(const Result<RegistryValue>& value) {
    if (!value || value->data.size() != 4) return 0;
    const auto& b = value->data;
    if (value->type == registry_type::dword) {
        return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
               std::uint32_t{b[3]} << 24;
    }
    if (value->type == registry_type::dword_big_endian) {
        return std::uint32_t{b[3]} | std::uint32_t{b[2]} << 8 | std::uint32_t{b[1]} << 16 |
               std::uint32_t{b[0]} << 24;
    }
    return 0;
}

// ProxyServer as text: the string types are UTF-16LE (an odd last byte is dropped), trailing
// NULs are the terminator, and the NULs between the strings of a multi-string become line feeds.
// REG_EXPAND_SZ is taken literally: the setting is never expanded by its readers.
std::string proxy_server_text_of(const Result<RegistryValue>& value) {
    if (!value) return {};
    std::uint32_t type = value->type;
    if (type != registry_type::sz && type != registry_type::expand_sz && type != registry_type::multi_sz) {
        return {};
    }
    const auto& bytes = value->data;
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    }
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    std::string text = platform::utf16_to_utf8(units);
    if (type == registry_type::multi_sz) {
        for (char& c : text) {
            if (c == '\0') c = '\n';
        }
    }
    return text;
}

Failure<EnableProxyFailure> enable_failure(std::string text, std::optional<SystemProxySnapshot> snapshot) {
    return {EnableProxyFailure{std::move(text), std::move(snapshot)}};
}

// The first steps of the switch, which change nothing when they fail: the key opened for
// writing, with ProxyEnable already set.
Result<std::unique_ptr<platform::RegistryKey>> open_with_proxy_enabled(platform::Registry& registry) {
    NIMBREL_TRY(auto key, with_context(failed_to_open_key_for_writing,
                                       registry.open_internet_settings(RegistryAccess::Write)));
    NIMBREL_TRY(with_context(failed_to_set_proxy_enable, key->set_dword(proxy_enable_value, 1)));
    return key;
}

}  // namespace

ProxyServers parse_proxy_server(std::string_view text) {
    ProxyServers servers;
    if (text.empty()) return servers;
    if (text.find('=') == std::string_view::npos) {
        servers.http_server = std::string(text);
        servers.https_server = std::string(text);
        return servers;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(';', start);
        std::string_view entry = text::trim_unicode_white_space(
            text.substr(start, end == std::string_view::npos ? end : end - start));
        std::size_t equals = entry.find('=');
        if (equals != std::string_view::npos) {
            std::string key = text::to_unicode_lowercase(entry.substr(0, equals));
            std::string value(entry.substr(equals + 1));
            if (key == "http") {
                servers.http_server = std::move(value);
            } else if (key == "https") {
                servers.https_server = std::move(value);
            }
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return servers;
}

std::string system_proxy_host(std::string_view listen_address) {
    if (listen_address == "0.0.0.0" || listen_address == "::") return "127.0.0.1";
    return std::string(listen_address);
}

std::string proxy_server_text(std::string_view host, std::uint16_t port) {
    std::string address(host);
    address += ':';
    address += std::to_string(port);
    return "http=" + address + ";https=" + address;
}

Result<SystemProxySnapshot> read_windows_proxy_snapshot(platform::Registry& registry) {
    std::uint32_t enable = 0;
    std::string server;
    {
        NIMBREL_TRY(auto key,
                    with_context(failed_to_open_key, registry.open_internet_settings(RegistryAccess::Read)));
        enable = proxy_enable_number(key->query_value(proxy_enable_value));
        server = proxy_server_text_of(key->query_value(proxy_server_value));
    }
    ProxyServers servers = parse_proxy_server(server);
    SystemProxySnapshot snapshot;
    snapshot.http_enabled = enable != 0;
    snapshot.https_enabled = enable != 0;
    snapshot.http_server = std::move(servers.http_server);
    snapshot.https_server = std::move(servers.https_server);
    snapshot.windows_raw_proxy_enable = enable;
    snapshot.windows_raw_proxy_server = std::move(server);
    return snapshot;
}

Result<SystemProxySnapshot, EnableProxyFailure> enable_windows_proxy(platform::Registry& registry,
                                                                     std::string_view host,
                                                                     std::uint16_t port) {
    auto before = read_windows_proxy_snapshot(registry);
    if (!before) return enable_failure(before.error(), std::nullopt);
    auto key = open_with_proxy_enabled(registry);
    if (!key) return enable_failure(key.error(), std::nullopt);
    // From here on the registry is changed: the snapshot goes with any failure so the old
    // values can still be put back.
    auto set = with_context(failed_to_set_proxy_server,
                            (*key)->set_string(proxy_server_value, proxy_server_text(host, port)));
    if (!set) return enable_failure(set.error(), std::move(before).value());
    return std::move(before).value();
}

Status restore_windows_proxy(platform::Registry& registry, const SystemProxySnapshot& snapshot) {
    NIMBREL_TRY(auto key, with_context(failed_to_open_key_for_writing,
                                       registry.open_internet_settings(RegistryAccess::Write)));

    std::uint32_t enable = snapshot.windows_raw_proxy_enable.value_or(
        (snapshot.http_enabled || snapshot.https_enabled) ? 1u : 0u);
    NIMBREL_TRY(with_context(failed_to_set_proxy_enable, key->set_dword(proxy_enable_value, enable)));

    auto set_server = [&](const std::string& text) {
        return with_context(failed_to_set_proxy_server, key->set_string(proxy_server_value, text));
    };
    // A value that was never there is deleted; its absence now is no failure.
    auto delete_server = [&] { (void)key->delete_value(proxy_server_value); };

    if (snapshot.windows_raw_proxy_server) {
        if (!snapshot.windows_raw_proxy_server->empty())
            return set_server(*snapshot.windows_raw_proxy_server);
        delete_server();
        return {};
    }
    if (enable == 0) {
        delete_server();
        return {};
    }
    std::vector<std::string> parts;
    if (snapshot.http_server) parts.push_back("http=" + *snapshot.http_server);
    if (snapshot.https_server) parts.push_back("https=" + *snapshot.https_server);
    if (parts.empty()) return {};
    std::string joined = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) joined += ";" + parts[i];
    return set_server(joined);
}

}  // namespace nimbrel::sysproxy
