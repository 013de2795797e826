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

/// "invalid args `KEY` for command `COMMAND`: expected EXPECTED", the refusal of one argument.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view expected);

/// The text argument `key`; error: invalid_args_text(…, "a string").
Result<std::string> text_arg(const model::Json& args, std::string_view key, std::string_view command);

/// The 32-bit id argument `key`; error: invalid_args_text(…, "a non-negative 32-bit integer").
Result<std::uint32_t> id_arg(const model::Json& args, std::string_view key, std::string_view command);

}  // namespace nimbrel::shell
