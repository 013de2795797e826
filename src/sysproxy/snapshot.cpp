#include "sysproxy/snapshot.h"

#include <array>

#include "model/json.h"
#include "model/json_reader.h"
#include "model/json_text_reader.h"
#include "platform/files.h"

namespace nimbrel::sysproxy {

namespace {

using model::Json;

template <typename T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

using model::JsonField;
using model::JsonReader;
using model::read_json_member;

using Service = MacosProxyServiceState;
constexpr std::array<JsonField<Service>, 7> service_fields{{
    {"service_name", true, read_json_member<&Service::service_name>},
    {"http_enabled", true, read_json_member<&Service::http_enabled>},
    {"http_server", false, read_json_member<&Service::http_server>},
    {"http_port", false, read_json_member<&Service::http_port>},
    {"https_enabled", true, read_json_member<&Service::https_enabled>},
    {"https_server", false, read_json_member<&Service::https_server>},
    {"https_port", false, read_json_member<&Service::https_port>},
}};

Status read_services(JsonReader& reader, SystemProxySnapshot& snapshot) {
    auto read_service = [](JsonReader& element) {
        return model::read_json_record(element, "struct MacosProxyServiceState", service_fields);
    };
    NIMBREL_TRY(snapshot.macos_services, model::read_json_array<Service>(reader, read_service));
    return {};
}

using Snapshot = SystemProxySnapshot;
constexpr std::array<JsonField<Snapshot>, 7> snapshot_fields{{
    {"http_enabled", true, read_json_member<&Snapshot::http_enabled>},
    {"http_server", false, read_json_member<&Snapshot::http_server>},
    {"https_enabled", true, read_json_member<&Snapshot::https_enabled>},
    {"https_server", false, read_json_member<&Snapshot::https_server>},
    {"windows_raw_proxy_enable", false, read_json_member<&Snapshot::windows_raw_proxy_enable>},
    {"windows_raw_proxy_server", false, read_json_member<&Snapshot::windows_raw_proxy_server>},
    {"macos_services", true, read_services},
}};

}  // namespace

Json to_json(const MacosProxyServiceState& service) {
    Json json = Json::object();
    json["service_name"] = service.service_name;
    json["http_enabled"] = service.http_enabled;
    json["http_server"] = optional_json(service.http_server);
    json["http_port"] = optional_json(service.http_port);
    json["https_enabled"] = service.https_enabled;
    json["https_server"] = optional_json(service.https_server);
    json["https_port"] = optional_json(service.https_port);
    return json;
}

Json to_json(const SystemProxySnapshot& snapshot) {
    Json json = Json::object();
    json["http_enabled"] = snapshot.http_enabled;
    json["http_server"] = optional_json(snapshot.http_server);
    json["https_enabled"] = snapshot.https_enabled;
    json["https_server"] = optional_json(snapshot.https_server);
    json["windows_raw_proxy_enable"] = optional_json(snapshot.windows_raw_proxy_enable);
    json["windows_raw_proxy_server"] = optional_json(snapshot.windows_raw_proxy_server);
    Json services = Json::array();
    for (const auto& service : snapshot.macos_services) services.push_back(to_json(service));
    json["macos_services"] = std::move(services);
    return json;
}

Result<SystemProxySnapshot> parse_recovery_snapshot(std::string_view text) {
    // A recovery file is refused for what a general parser would let through (a byte-order
    // mark, trailing text, a field given twice), with the line and column of the fault.
    return model::read_json_text_record(text, "struct SystemProxySnapshot", snapshot_fields);
}

}  // namespace nimbrel::sysproxy
