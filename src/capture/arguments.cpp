#include "capture/arguments.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

#include "capture/texts.h"
#include "model/json.h"

namespace nimbrel::capture {

namespace {

std::string invalid_type(const model::Json& value, std::string_view expected) {
    return fill("invalid type: {}, expected {}", {describe_unexpected(value), expected});
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fill("invalid length {}, expected {}", {std::to_string(length), expected});
}

std::string missing_field(std::string_view name) { return fill("missing field `{}`", {name}); }

// The debug form of a text: quoted, with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xf];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// Shortest text that reads back as the same double, in plain decimal, always with a
// decimal point so that a whole number still shows it was written as a float.
std::string float_text(double value) {
    std::array<char, 400> buffer{};
    auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    std::string text = error == std::errc{} ? std::string(buffer.data(), end) : std::to_string(value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

using Json = model::Json;

// One field's reader: checks `value` and stores it into the record, or gives the error.
template <typename Record>
using FieldReader = std::function<std::optional<std::string>(const Json& value, Record& record)>;

template <typename Record>
struct Field {
    std::string_view name;
    bool required;
    FieldReader<Record> read;
};

std::optional<std::string> read_text_into(const Json& value, std::string& out) {
    if (!value.is_string()) return invalid_type(value, "a string");
    out = value.get<std::string>();
    return std::nullopt;
}

std::optional<std::string> read_bool_into(const Json& value, bool& out) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    out = value.get<bool>();
    return std::nullopt;
}

template <typename Unsigned>
std::optional<std::string> read_unsigned_into(const Json& value, Unsigned& out, std::string_view type_name) {
    constexpr std::uint64_t max = std::numeric_limits<Unsigned>::max();
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > max) {
            return fill("invalid value: {}, expected {}", {describe_unexpected(value), type_name});
        }
        out = static_cast<Unsigned>(number);
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < 0 || static_cast<std::uint64_t>(number) > max) {
            return fill("invalid value: {}, expected {}", {describe_unexpected(value), type_name});
        }
        out = static_cast<Unsigned>(number);
        return std::nullopt;
    }
    return invalid_type(value, type_name);
}

// Reads a record from an object (keys in ascending byte order, unknown keys skipped, missing
// required fields named in field order) or from an array (elements in field order, checked
// as they are reached; `min_length`..fields.size() elements accepted).
template <typename Record, std::size_t N>
Result<Record> read_record(const Json& value, const std::array<Field<Record>, N>& fields,
                           std::string_view struct_name, std::size_t min_length) {
    Record record{};
    if (value.is_object()) {
        std::vector<std::string_view> keys;
        keys.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) keys.emplace_back(it.key());
        std::sort(keys.begin(), keys.end());
        std::array<bool, N> seen{};
        for (std::string_view key : keys) {
            for (std::size_t i = 0; i < N; ++i) {
                if (fields[i].name != key) continue;
                if (auto error = fields[i].read(value.at(std::string(key)), record))
                    return make_error(*error);
                seen[i] = true;
            }
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (!seen[i] && fields[i].required) return make_error(missing_field(fields[i].name));
        }
        return record;
    }
    if (value.is_array()) {
        std::size_t length = value.size();
        for (std::size_t i = 0; i < N && i < length; ++i) {
            if (auto error = fields[i].read(value[i], record)) return make_error(*error);
        }
        if (length < min_length) {
            std::string expected(struct_name);
            expected.append(" with ").append(std::to_string(N)).append(" elements");
            return make_error(invalid_length(length, expected));
        }
        if (length > N) return make_error(invalid_length(length, "fewer elements in array"));
        return record;
    }
    return make_error(invalid_type(value, struct_name));
}

}  // namespace

std::string describe_unexpected(const model::Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + float_text(value.get<double>()) + "`";
        case Json::value_t::string:
            return "string " + debug_quoted(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            return "discarded value";
    }
    return "value";
}

Result<model::AppSettings> read_app_settings(const model::Json& value) {
    using S = model::AppSettings;
    static const std::array<Field<S>, 6> fields{{
        {"listenAddress", true, [](const Json& v, S& s) { return read_text_into(v, s.listenAddress); }},
        {"port", true,
         [](const Json& v, S& s) { return read_unsigned_into<std::uint16_t>(v, s.port, "u16"); }},
        {"maxBodySizeKb", true,
         [](const Json& v, S& s) { return read_unsigned_into<std::uint32_t>(v, s.maxBodySizeKb, "u32"); }},
        {"autoEnableSystemProxy", true,
         [](const Json& v, S& s) { return read_bool_into(v, s.autoEnableSystemProxy); }},
        {"restoreProxyOnExit", true,
         [](const Json& v, S& s) { return read_bool_into(v, s.restoreProxyOnExit); }},
        {"defaultExportFormat", true,
         [](const Json& v, S& s) { return read_text_into(v, s.defaultExportFormat); }},
    }};
    return read_record<S>(value, fields, "struct AppSettings", fields.size());
}

Result<SessionFilter> read_session_filter(const model::Json& value) {
    using F = SessionFilter;
    static const std::array<Field<F>, 5> fields{{
        {"query", true, [](const Json& v, F& f) { return read_text_into(v, f.query); }},
        {"method", true, [](const Json& v, F& f) { return read_text_into(v, f.method); }},
        {"statusGroup", true, [](const Json& v, F& f) { return read_text_into(v, f.statusGroup); }},
        {"scheme", true, [](const Json& v, F& f) { return read_text_into(v, f.scheme); }},
        {"type", false, [](const Json& v, F& f) { return read_text_into(v, f.type); }},
    }};
    return read_record<F>(value, fields, "struct SessionFilter", 4);
}

Result<ExportOptions> read_export_options(const model::Json& value) {
    using E = ExportOptions;
    static const std::array<Field<E>, 3> fields{{
        {"ids", true,
         [](const Json& v, E& e) -> std::optional<std::string> {
             if (!v.is_array()) return invalid_type(v, "a sequence");
             e.ids.clear();
             e.ids.reserve(v.size());
             for (const auto& element : v) {
                 std::string id;
                 if (auto error = read_text_into(element, id)) return error;
                 e.ids.push_back(std::move(id));
             }
             return std::nullopt;
         }},
        {"format", true, [](const Json& v, E& e) { return read_text_into(v, e.format); }},
        {"path", true, [](const Json& v, E& e) { return read_text_into(v, e.path); }},
    }};
    return read_record<E>(value, fields, "struct ExportOptions", fields.size());
}

Result<std::string> read_string(const model::Json& value) {
    std::string text;
    if (auto error = read_text_into(value, text)) return make_error(*error);
    return text;
}

}  // namespace nimbrel::capture
