#pragma once
// The JsonReader over a JSON value already parsed, for the interface's command arguments.
// The value's object keys are presented in ascending byte order (the order in which the
// arguments arrive), so each key is met once; errors carry no position.

#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/json_reader.h"

namespace nimbrel::model {

class JsonValueReader final : public JsonReader {
public:
    /// Reads `value`, which must outlive the reader.
    explicit JsonValueReader(const Json& value) : next_(&value) {}

    Result<JsonKind> peek() override;
    Result<bool> read_null() override;
    Result<bool> read_bool() override;
    Result<std::string> read_string() override;
    Result<std::uint64_t> read_unsigned(std::uint64_t maximum, std::string_view type_name) override;
    Status skip_value() override;
    Error unexpected(std::string_view expected) override;
    Status enter_object() override;
    Result<std::optional<std::string>> next_key() override;
    Status enter_array() override;
    Result<bool> next_element() override;
    Error fault(std::string message) override;
    std::string excess_elements_expectation(std::string_view record, std::size_t field_count) override;

private:
    struct Level {
        const Json* container;
        std::vector<std::string_view> keys;  ///< an object's keys, sorted
        std::size_t index = 0;
    };

    /// The value that comes next, taken; a fault when none does.
    Result<const Json*> take();

    const Json* next_;
    std::vector<Level> levels_;
};

/// How the readers name `value` when it is not what they expect ("integer `5`",
/// "string \"x\"", "floating point `8899.0`", "null", "sequence", "map", ...).
std::string describe_json_value(const Json& value);

}  // namespace nimbrel::model
