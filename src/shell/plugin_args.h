#pragma once
// The argument readers of the framework's command groups. A missing or malformed argument is
// refused with the command bridge's own text, as a value: the command answers with it and
// runs no further.

#include <cstdint>
#include <string>
#include <string_view>

#include "model/json.h"
#include "model/result.h"

namespace nimbrel::shell {

/// The text argument `key`; error: capture::invalid_args_text(…, "expected a string").
Result<std::string> text_arg(const model::Json& args, std::string_view key, std::string_view command);

/// The 32-bit id argument `key`; error: capture::invalid_args_text(…, "expected a
/// non-negative 32-bit integer").
Result<std::uint32_t> id_arg(const model::Json& args, std::string_view key, std::string_view command);

}  // namespace nimbrel::shell
