#include "model/json_text_reader.h"

#include <algorithm>
#include <limits>

#include "text/utf8.h"

namespace nimbrel::model {

namespace {

constexpr std::size_t max_nesting = 128;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

constexpr std::string_view eof_in_value = "EOF while parsing a value";
constexpr std::string_view eof_in_object = "EOF while parsing an object";
constexpr std::string_view eof_in_list = "EOF while parsing a list";
constexpr std::string_view eof_in_string = "EOF while parsing a string";

}  // namespace

Status JsonTextReader::finish() {
    skip_white_space();
    if (pos_ < text_.size()) return fault_at_next("trailing characters");
    return {};
}

Result<JsonKind> JsonTextReader::peek() {
    NIMBREL_TRY(const int c, next_byte());
    switch (c) {
        case 'n':
            return JsonKind::Null;
        case 't':
        case 'f':
            return JsonKind::Boolean;
        case '"':
            return JsonKind::String;
        case '[':
            return JsonKind::Array;
        case '{':
            return JsonKind::Object;
        default:
            if (c == '-' || is_digit(c)) return JsonKind::Number;
            return fault_at_next("expected value");
    }
}

Result<bool> JsonTextReader::read_null() {
    NIMBREL_TRY(take_colon());
    skip_white_space();
    if (byte() != 'n') return false;
    NIMBREL_TRY(expect_literal("null"));
    return true;
}

Result<bool> JsonTextReader::read_bool() {
    NIMBREL_TRY(const int c, next_byte());
    if (c == 't') {
        NIMBREL_TRY(expect_literal("true"));
        return true;
    }
    if (c == 'f') {
        NIMBREL_TRY(expect_literal("false"));
        return false;
    }
    return unexpected("a boolean");
}

Result<std::string> JsonTextReader::read_string() {
    NIMBREL_TRY(const int c, next_byte());
    if (c != '"') return unexpected("a string");
    ++pos_;
    return string_body();
}

Result<std::uint64_t> JsonTextReader::read_unsigned(std::uint64_t maximum, std::string_view type_name) {
    NIMBREL_TRY(const int c, next_byte());
    if (c != '-' && !is_digit(c)) return unexpected(type_name);
    NIMBREL_TRY(const Number number, read_number());
    if (!number.integral) return fault(invalid_type_text(found_floating_point(number.literal), type_name));
    if (number.negative || number.overflow || number.magnitude > maximum) {
        return fault(invalid_value_text(found_integer(number.literal), type_name));
    }
    return number.magnitude;
}

Status JsonTextReader::skip_value() {
    NIMBREL_TRY(const JsonKind kind, peek());
    switch (kind) {
        case JsonKind::Object:
            NIMBREL_TRY(enter_object());
            for (;;) {
                NIMBREL_TRY(const std::optional<std::string> key, next_key());
                if (!key) return {};
                NIMBREL_TRY(skip_value());
            }
        case JsonKind::Array:
            NIMBREL_TRY(enter_array());
            for (;;) {
                NIMBREL_TRY(const bool more, next_element());
                if (!more) return {};
                NIMBREL_TRY(skip_value());
            }
        case JsonKind::String:
            ++pos_;
            NIMBREL_TRY(string_body());
            return {};
        case JsonKind::Number:
            NIMBREL_TRY(read_number());
            return {};
        case JsonKind::Null:
            return expect_literal("null");
        default:
            return expect_literal(byte() == 't' ? "true" : "false");
    }
}

Error JsonTextReader::unexpected(std::string_view expected) {
    // The value met is read past, so that the position names its end.
    auto read_past_found = [&]() -> Result<std::string> {
        NIMBREL_TRY(const JsonKind kind, peek());
        switch (kind) {
            case JsonKind::Null:
                NIMBREL_TRY(expect_literal("null"));
                return std::string(found_null);
            case JsonKind::Boolean: {
                const bool value = byte() == 't';
                NIMBREL_TRY(expect_literal(value ? "true" : "false"));
                return found_boolean(value);
            }
            case JsonKind::String: {
                ++pos_;
                NIMBREL_TRY(const std::string value, string_body());
                return found_string(value);
            }
            case JsonKind::Number: {
                NIMBREL_TRY(const Number number, read_number());
                return number.integral && !number.overflow ? found_integer(number.literal)
                                                           : found_floating_point(number.literal);
            }
            case JsonKind::Array:
                ++pos_;
                return std::string(found_sequence);
            default:
                ++pos_;
                return std::string(found_map);
        }
    };
    NIMBREL_TRY(const std::string found, read_past_found());
    return fault(invalid_type_text(found, expected));
}

Status JsonTextReader::enter_object() {
    NIMBREL_TRY(take_colon());
    skip_white_space();
    return enter();
}

Result<std::optional<std::string>> JsonTextReader::next_key() {
    NIMBREL_TRY(const bool more, next_item('}', eof_in_object));
    if (!more) return std::optional<std::string>();
    if (byte() != '"') return fault_at_next("key must be a string");
    ++pos_;
    NIMBREL_TRY(std::string key, string_body());
    colon_pending_ = true;
    return std::optional<std::string>(std::move(key));
}

Status JsonTextReader::enter_array() {
    NIMBREL_TRY(take_colon());
    skip_white_space();
    return enter();
}

Result<bool> JsonTextReader::next_element() { return next_item(']', eof_in_list); }

Error JsonTextReader::fault(std::string message) { return fault_at(std::move(message), pos_); }

std::string JsonTextReader::excess_elements_expectation(std::string_view record, std::size_t field_count) {
    return std::string(record) + " with " + std::to_string(field_count) + " elements";
}

// The next value's first byte, after the ":" of a member and any white space.
Result<int> JsonTextReader::next_byte() {
    NIMBREL_TRY(take_colon());
    skip_white_space();
    const int c = byte();
    if (c < 0) return fault_at_end(std::string(eof_in_value));
    return c;
}

// Past the separator before the next member or element of the innermost container: true at
// its start, false once `close` has ended the container.
Result<bool> JsonTextReader::next_item(char close, std::string_view eof_message) {
    skip_white_space();
    int c = byte();
    if (c < 0) return fault_at_end(std::string(eof_message));
    if (c == close) {
        ++pos_;
        at_first_.pop_back();
        return false;
    }
    if (!at_first_.back()) {
        if (c != ',') return fault_at_next(std::string("expected `,` or `") + close + "`");
        ++pos_;
        skip_white_space();
        c = byte();
        if (c < 0) return fault_at_end(std::string(eof_message));
        if (c == close) return fault_at_next("trailing comma");
    }
    at_first_.back() = false;
    return true;
}

Status JsonTextReader::take_colon() {
    if (!colon_pending_) return {};
    skip_white_space();
    const int c = byte();
    if (c < 0) return fault_at_end(std::string(eof_in_object));
    if (c != ':') return fault_at_next("expected `:`");
    ++pos_;
    colon_pending_ = false;
    return {};
}

// Consumes the opening bracket of an object or array.
Status JsonTextReader::enter() {
    ++pos_;
    at_first_.push_back(true);
    if (at_first_.size() > max_nesting) return fault("recursion limit exceeded");
    return {};
}

Status JsonTextReader::expect_literal(std::string_view literal) {
    for (char expected : literal) {
        const int c = byte();
        if (c < 0) return fault_at_end(std::string(eof_in_value));
        if (c != static_cast<unsigned char>(expected)) return fault_at_next("expected ident");
        ++pos_;
    }
    return {};
}

Result<JsonTextReader::Number> JsonTextReader::read_number() {
    Number number;
    const std::size_t start = pos_;
    if (byte() == '-') {
        number.negative = true;
        ++pos_;
    }
    const int first = byte();
    if (first < 0) return fault_at_end(std::string(eof_in_value));
    if (!is_digit(first)) return fault_at_next("invalid number");
    if (first == '0') {
        ++pos_;
        if (is_digit(byte())) return fault_at_next("invalid number");
    } else {
        while (is_digit(byte())) {
            const auto digit = static_cast<unsigned>(byte() - '0');
            if (number.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                number.overflow = true;
            number.magnitude = number.magnitude * 10 + digit;
            ++pos_;
        }
    }
    auto digits = [&]() -> Status {
        if (byte() < 0) return fault_at_end(std::string(eof_in_value));
        if (!is_digit(byte())) return fault_at_next("invalid number");
        while (is_digit(byte())) ++pos_;
        return {};
    };
    if (byte() == '.') {
        number.integral = false;
        ++pos_;
        NIMBREL_TRY(digits());
    }
    if (byte() == 'e' || byte() == 'E') {
        number.integral = false;
        ++pos_;
        if (byte() == '+' || byte() == '-') ++pos_;
        NIMBREL_TRY(digits());
    }
    number.literal = text_.substr(start, pos_ - start);
    return number;
}

// A string's content after its opening quote, through the closing quote.
Result<std::string> JsonTextReader::string_body() {
    std::string out;
    std::size_t run_start = pos_;
    auto flush_run = [&]() -> Status {
        const std::string_view run = text_.substr(run_start, pos_ - run_start);
        if (!text::is_valid_utf8(run)) return fault("invalid unicode code point");
        out += run;
        return {};
    };
    for (;;) {
        const int c = byte();
        if (c < 0) return fault_at_end(std::string(eof_in_string));
        if (c == '"') {
            NIMBREL_TRY(flush_run());
            ++pos_;
            return out;
        }
        if (c < 0x20)
            return fault_at_next("control character (\\u0000-\\u001F) found while parsing a string");
        if (c != '\\') {
            ++pos_;
            continue;
        }
        NIMBREL_TRY(flush_run());
        ++pos_;
        const int escape = byte();
        if (escape < 0) return fault_at_end(std::string(eof_in_string));
        ++pos_;
        switch (escape) {
            case '"':
            case '\\':
            case '/':
                out += static_cast<char>(escape);
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                NIMBREL_TRY(char32_t unit, hex_escape());
                if (unit >= 0xDC00 && unit <= 0xDFFF) return fault("lone leading surrogate in hex escape");
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    // Outside the Basic Multilingual Plane a character is written as two
                    // escapes, a surrogate pair; half a pair is no character.
                    if (byte() != '\\' || pos_ + 1 >= text_.size() || text_[pos_ + 1] != 'u') {
                        return fault("unexpected end of hex escape");
                    }
                    pos_ += 2;
                    NIMBREL_TRY(const char32_t low, hex_escape());
                    if (low < 0xDC00 || low > 0xDFFF) return fault("lone leading surrogate in hex escape");
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                text::append_utf8(out, unit);
                break;
            }
            default:
                return fault("invalid escape");
        }
        run_start = pos_;
    }
}

Result<char32_t> JsonTextReader::hex_escape() {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int c = byte();
        if (c < 0) return fault_at_end(std::string(eof_in_string));
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return fault_at_next("invalid escape");
        value = value * 16 + static_cast<char32_t>(digit);
        ++pos_;
    }
    return value;
}

void JsonTextReader::skip_white_space() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

Error JsonTextReader::fault_at(std::string message, std::size_t consumed) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return make_error(std::move(message) + " at line " + std::to_string(line) + " column " +
                      std::to_string(consumed - line_start));
}

Error JsonTextReader::fault_at_next(std::string message) const {
    return fault_at(std::move(message), std::min(pos_ + 1, text_.size()));
}

}  // namespace nimbrel::model
