#pragma once
// Compact JSON text of the records that travel to the interface on every capture event,
// written straight into a byte buffer: the same bytes as to_compact_json(to_json(record)),
// without building a JSON tree first (one allocation per field and per key lookup, on the
// path of every captured exchange).

#include <string>
#include <string_view>

#include "model/app_records.h"
#include "model/session.h"

namespace nimbrel::model {

/// Appends `text` as a JSON string: only the quotation mark, the backslash and characters
/// below 0x20 escaped, everything else written as it stands; invalid UTF-8 is replaced as
/// to_compact_json replaces it.
void append_json_string(std::string& out, std::string_view text);

/// Appends the compact JSON object of a record (the payload of the session events and the
/// reply of the session detail).
void serialize_session_detail(const SessionDetail& detail, std::string& out);

/// Appends the compact JSON object of the status record.
void serialize_app_status(const AppStatus& status, std::string& out);

}  // namespace nimbrel::model
