#pragma once
// Records read out of JSON with one set of rules and one set of error texts, whether the JSON
// is still text (a file the program wrote: JsonTextReader) or already parsed (a command's
// argument: JsonValueReader). Callers and stored files rely on the texts:
//   "invalid type: {found}, expected {expected}"   "invalid value: {found}, expected {expected}"
//   "invalid length {n}, expected {expected}"       "missing field `{}`"   "duplicate field `{}`"
// where {found} names the value met: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence" or "map".

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"

namespace nimbrel::model {

/// What comes next in a JsonReader.
enum class JsonKind { Null, Boolean, Number, String, Array, Object, Other };

/// Reads JSON values one after another. A value is "next" at the start, after next_key() or
/// next_element() said there is one, and nowhere else; each next value is read, skipped or
/// entered exactly once.
class JsonReader {
public:
    virtual ~JsonReader() = default;

    /// The kind of the next value; nothing is read. Text: the input may end or hold a byte
    /// that starts no value.
    virtual Result<JsonKind> peek() = 0;
    /// Reads the next value when it is null (true); otherwise reads nothing (false).
    virtual Result<bool> read_null() = 0;
    /// The next value as a boolean; anything else is "invalid type: {}, expected a boolean".
    virtual Result<bool> read_bool() = 0;
    /// The next value as a string; anything else is "invalid type: {}, expected a string".
    virtual Result<std::string> read_string() = 0;
    /// The next value as an integer from 0 to `maximum`. A number with a fraction or an
    /// exponent is "invalid type: floating point `{}`, expected {type_name}" even when whole;
    /// an integer out of range is "invalid value: integer `{}`, expected {type_name}".
    virtual Result<std::uint64_t> read_unsigned(std::uint64_t maximum, std::string_view type_name) = 0;
    /// Passes over the next value, whatever it holds.
    virtual Status skip_value() = 0;
    /// Reads past the next value and gives "invalid type: {found}, expected {expected}" (or
    /// the fault met on the way).
    virtual Error unexpected(std::string_view expected) = 0;

    /// Enters the object that comes next (peek() said Object).
    virtual Status enter_object() = 0;
    /// The key of the entered object's next member, whose value then comes next; nothing once
    /// the object has ended (it is then left).
    virtual Result<std::optional<std::string>> next_key() = 0;
    /// Enters the array that comes next (peek() said Array).
    virtual Status enter_array() = 0;
    /// True when the entered array has another element, which then comes next; false once
    /// the array has ended (it is then left).
    virtual Result<bool> next_element() = 0;

    /// `message` as this reader reports a fault at the point reached: text readers add
    /// " at line {} column {}".
    virtual Error fault(std::string message) = 0;
    /// What an array with more elements than the fields of `record` is said to lack.
    virtual std::string excess_elements_expectation(std::string_view record, std::size_t field_count) = 0;
};

/// How a value met is named in the error texts.
std::string found_boolean(bool value);
std::string found_integer(std::string_view digits);
std::string found_floating_point(std::string_view digits);
/// `string "..."`: quotes, backslashes and control characters escaped as a debug form does
/// ("\n", "\0", "\u{1f}").
std::string found_string(std::string_view value);
inline constexpr std::string_view found_null = "null";
inline constexpr std::string_view found_sequence = "sequence";
inline constexpr std::string_view found_map = "map";

/// "invalid type: {found}, expected {expected}".
std::string invalid_type_text(std::string_view found, std::string_view expected);
/// "invalid value: {found}, expected {expected}".
std::string invalid_value_text(std::string_view found, std::string_view expected);

/// The key of one record field and whether it must be given.
struct JsonFieldRule {
    std::string_view name;
    bool required = true;
};

/// Reads a record's fields from the value that comes next, calling read_field(i) when the
/// value of field i comes next.
/// - An object: members in the reader's order; keys matched exactly; a member of another
///   key skipped whatever its value; a field given twice "duplicate field `{}`"; after the
///   object, the first required field missing (in field order) "missing field `{}`".
/// - An array: the fields in order, each read when reached; fewer than `min_elements`
///   elements "invalid length {n}, expected {record} with {field count} elements"; more
///   elements than fields "invalid length {n}, expected " + the reader's excess expectation.
/// - Anything else: "invalid type: {found}, expected {record}".
Status read_json_fields(JsonReader& reader, std::string_view record, std::span<const JsonFieldRule> fields,
                        std::size_t min_elements, const std::function<Status(std::size_t)>& read_field);

/// One field of a record type: its rule and how its value is read into the record.
template <typename Record>
struct JsonField {
    std::string_view name;
    bool required;
    Status (*read)(JsonReader& reader, Record& record);
};

/// read_json_fields() into a value-initialised Record.
template <typename Record, std::size_t N>
Result<Record> read_json_record(JsonReader& reader, std::string_view record,
                                const std::array<JsonField<Record>, N>& fields,
                                std::size_t min_elements = N) {
    std::array<JsonFieldRule, N> rules;
    for (std::size_t i = 0; i < N; ++i) rules[i] = JsonFieldRule{fields[i].name, fields[i].required};
    Record value{};
    NIMBREL_TRY(read_json_fields(reader, record, rules, min_elements,
                                 [&](std::size_t field) { return fields[field].read(reader, value); }));
    return value;
}

/// Reads the next value into `out` by its type: a boolean, a string, an unsigned integer of
/// that width (named "u16" or "u32" in errors), an optional one of these (null: absent) or
/// an array of them ("a sequence").
Status read_json_value(JsonReader& reader, bool& out);
Status read_json_value(JsonReader& reader, std::string& out);
Status read_json_value(JsonReader& reader, std::uint16_t& out);
Status read_json_value(JsonReader& reader, std::uint32_t& out);

template <typename T>
Status read_json_value(JsonReader& reader, std::optional<T>& out) {
    NIMBREL_TRY(const bool null, reader.read_null());
    if (null) {
        out.reset();
        return {};
    }
    T value{};
    NIMBREL_TRY(read_json_value(reader, value));
    out = std::move(value);
    return {};
}

/// Reads an array, each element by `read_element(reader)` (a Result<T>); anything else is
/// "invalid type: {}, expected a sequence".
template <typename T, typename ReadElement>
Result<std::vector<T>> read_json_array(JsonReader& reader, ReadElement read_element) {
    NIMBREL_TRY(const JsonKind kind, reader.peek());
    if (kind != JsonKind::Array) return reader.unexpected("a sequence");
    NIMBREL_TRY(reader.enter_array());
    std::vector<T> elements;
    for (;;) {
        NIMBREL_TRY(const bool more, reader.next_element());
        if (!more) return elements;
        NIMBREL_TRY(T element, read_element(reader));
        elements.push_back(std::move(element));
    }
}

template <typename T>
Status read_json_value(JsonReader& reader, std::vector<T>& out) {
    auto read_element = [](JsonReader& element) -> Result<T> {
        T value{};
        NIMBREL_TRY(read_json_value(element, value));
        return value;
    };
    NIMBREL_TRY(out, read_json_array<T>(reader, read_element));
    return {};
}

/// A JsonField reader for one member of the record, by the member's type:
/// `{"port", true, read_json_member<&AppSettings::port>}`.
template <auto member, typename Record>
Status read_json_member(JsonReader& reader, Record& record) {
    return read_json_value(reader, record.*member);
}

}  // namespace nimbrel::model
