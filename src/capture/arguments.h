#pragma once
// Readers of the command arguments, by the rules and texts of model/json_reader.h. Each gives
// the value or the reader's error text, which the dispatcher wraps in its "invalid args"
// reply. Objects are examined key by key in ascending byte order of the keys (the order in
// which the interface's arguments arrive), and the first value that breaks its rule is
// reported; missing fields are then named in field order.

#include <string>
#include <vector>

#include "model/app_records.h"
#include "model/json_fwd.h"
#include "model/result.h"

namespace nimbrel::capture {

/// The argument `filter` of list_sessions. An empty field does not restrict the list.
struct SessionFilter {
    std::string query;
    std::string method;
    std::string statusGroup;
    std::string scheme;
    std::string type;  ///< optional in the argument, empty when absent
};

/// The argument `options` of export_sessions.
struct ExportOptions {
    std::vector<std::string> ids;
    std::string format;
    std::string path;
};

/// An object of the six settings (all required, other keys ignored) or an array of exactly
/// six values in field order.
Result<model::AppSettings> read_app_settings(const model::Json& value);

/// An object with "query", "method", "statusGroup", "scheme" (required) and "type"
/// (optional), all strings; or an array of four or five strings.
Result<SessionFilter> read_session_filter(const model::Json& value);

/// An object with "ids" (array of strings), "format" and "path" (strings), all required; or
/// an array of exactly those three.
Result<ExportOptions> read_export_options(const model::Json& value);

/// A JSON string taken whole.
Result<std::string> read_string(const model::Json& value);

}  // namespace nimbrel::capture
