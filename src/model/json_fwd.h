#pragma once
// The JSON value type by name only, for headers that pass values along: the whole of
// nlohmann/json costs seconds per translation unit, so only the files that build or read
// values include model/json.h.

#include <nlohmann/json_fwd.hpp>

namespace nimbrel::model {

/// Records exchanged with the interface and written to files keep their keys in declared order.
using Json = nlohmann::ordered_json;

}  // namespace nimbrel::model
