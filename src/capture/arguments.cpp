#include "capture/arguments.h"

#include <array>

#include "capture/texts.h"
#include "model/json.h"
#include "model/json_reader.h"
#include "model/json_value_reader.h"

namespace nimbrel::capture {

namespace {

using model::JsonField;
using model::read_json_member;

using Settings = model::AppSettings;
constexpr std::array<JsonField<Settings>, 6> settings_fields{{
    {"listenAddress", true, read_json_member<&Settings::listenAddress>},
    {"port", true, read_json_member<&Settings::port>},
    {"maxBodySizeKb", true, read_json_member<&Settings::maxBodySizeKb>},
    {"autoEnableSystemProxy", true, read_json_member<&Settings::autoEnableSystemProxy>},
    {"restoreProxyOnExit", true, read_json_member<&Settings::restoreProxyOnExit>},
    {"defaultExportFormat", true, read_json_member<&Settings::defaultExportFormat>},
}};

constexpr std::array<JsonField<SessionFilter>, 5> filter_fields{{
    {"query", true, read_json_member<&SessionFilter::query>},
    {"method", true, read_json_member<&SessionFilter::method>},
    {"statusGroup", true, read_json_member<&SessionFilter::statusGroup>},
    {"scheme", true, read_json_member<&SessionFilter::scheme>},
    {"type", false, read_json_member<&SessionFilter::type>},
}};
// The optional last field may be left out of the array form too.
constexpr std::size_t filter_min_elements = 4;

constexpr std::array<JsonField<ExportOptions>, 3> export_fields{{
    {"ids", true, read_json_member<&ExportOptions::ids>},
    {"format", true, read_json_member<&ExportOptions::format>},
    {"path", true, read_json_member<&ExportOptions::path>},
}};

}  // namespace

Result<model::AppSettings> read_app_settings(const model::Json& value) {
    model::JsonValueReader reader(value);
    return model::read_json_record(reader, "struct AppSettings", settings_fields);
}

Result<SessionFilter> read_session_filter(const model::Json& value) {
    model::JsonValueReader reader(value);
    return model::read_json_record(reader, "struct SessionFilter", filter_fields, filter_min_elements);
}

Result<ExportOptions> read_export_options(const model::Json& value) {
    model::JsonValueReader reader(value);
    return model::read_json_record(reader, "struct ExportOptions", export_fields);
}

Result<std::string> read_string(const model::Json& value) {
    model::JsonValueReader reader(value);
    return reader.read_string();
}

}  // namespace nimbrel::capture
