#include "model/json_reader.h"

#include <limits>

namespace nimbrel::model {

namespace {

template <typename Unsigned>
Status read_unsigned_into(JsonReader& reader, Unsigned& out, std::string_view type_name) {
    NIMBREL_TRY(const std::uint64_t value,
                reader.read_unsigned(std::numeric_limits<Unsigned>::max(), type_name));
    out = static_cast<Unsigned>(value);
    return {};
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

Status read_object_fields(JsonReader& reader, std::span<const JsonFieldRule> fields,
                          const std::function<Status(std::size_t)>& read_field) {
    NIMBREL_TRY(reader.enter_object());
    std::vector<bool> seen(fields.size(), false);
    for (;;) {
        NIMBREL_TRY(std::optional<std::string> key, reader.next_key());
        if (!key) break;
        std::size_t field = 0;
        while (field < fields.size() && fields[field].name != *key) ++field;
        if (field == fields.size()) {
            NIMBREL_TRY(reader.skip_value());
            continue;
        }
        if (seen[field]) return reader.fault("duplicate field `" + *key + "`");
        seen[field] = true;
        NIMBREL_TRY(read_field(field));
    }
    for (std::size_t field = 0; field < fields.size(); ++field) {
        if (fields[field].required && !seen[field]) {
            return reader.fault("missing field `" + std::string(fields[field].name) + "`");
        }
    }
    return {};
}

Status read_array_fields(JsonReader& reader, std::string_view record, std::span<const JsonFieldRule> fields,
                         std::size_t min_elements, const std::function<Status(std::size_t)>& read_field) {
    NIMBREL_TRY(reader.enter_array());
    std::size_t count = 0;
    for (;; ++count) {
        NIMBREL_TRY(const bool more, reader.next_element());
        if (!more) break;
        if (count < fields.size()) {
            NIMBREL_TRY(read_field(count));
        } else {
            NIMBREL_TRY(reader.skip_value());
        }
    }
    if (count < min_elements) {
        return reader.fault(invalid_length_text(
            count, std::string(record) + " with " + std::to_string(fields.size()) + " elements"));
    }
    if (count > fields.size()) {
        return reader.fault(
            invalid_length_text(count, reader.excess_elements_expectation(record, fields.size())));
    }
    return {};
}

}  // namespace

std::string found_boolean(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string found_integer(std::string_view digits) { return "integer `" + std::string(digits) + "`"; }

std::string found_floating_point(std::string_view digits) {
    return "floating point `" + std::string(digits) + "`";
}

std::string found_string(std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "string \"";
    for (unsigned char c : value) {
        const char* named = c == '"'    ? "\\\""
                            : c == '\\' ? "\\\\"
                            : c == '\n' ? "\\n"
                            : c == '\r' ? "\\r"
                            : c == '\t' ? "\\t"
                            : c == '\0' ? "\\0"
                                        : nullptr;
        if (named != nullptr) {
            out += named;
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\u{";
            if (c >= 0x10) out += hex[c >> 4];
            out += hex[c & 0xf];
            out += '}';
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

Status read_json_fields(JsonReader& reader, std::string_view record, std::span<const JsonFieldRule> fields,
                        std::size_t min_elements, const std::function<Status(std::size_t)>& read_field) {
    NIMBREL_TRY(const JsonKind kind, reader.peek());
    switch (kind) {
        case JsonKind::Object:
            return read_object_fields(reader, fields, read_field);
        case JsonKind::Array:
            return read_array_fields(reader, record, fields, min_elements, read_field);
        default:
            return reader.unexpected(record);
    }
}

Status read_json_value(JsonReader& reader, bool& out) {
    NIMBREL_TRY(out, reader.read_bool());
    return {};
}

Status read_json_value(JsonReader& reader, std::string& out) {
    NIMBREL_TRY(out, reader.read_string());
    return {};
}

Status read_json_value(JsonReader& reader, std::uint16_t& out) {
    return read_unsigned_into(reader, out, "u16");
}

Status read_json_value(JsonReader& reader, std::uint32_t& out) {
    return read_unsigned_into(reader, out, "u32");
}

}  // namespace nimbrel::model
