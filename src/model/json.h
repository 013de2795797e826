#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "model/json_fwd.h"

namespace nimbrel::model {

/// Compact form used for command replies and event payloads: no white space between tokens,
/// only the quotation mark, the backslash and control characters escaped, everything else
/// written as UTF-8 (invalid UTF-8 is replaced rather than aborting the write).
std::string to_compact_json(const Json& value);

/// File form: two spaces per level, ": " between key and value, "[]" for an empty array,
/// LF line ends and no line break after the last closing bracket.
std::string to_pretty_json(const Json& value);

}  // namespace nimbrel::model
