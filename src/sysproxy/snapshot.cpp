#include "sysproxy/snapshot.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>

#include "model/json.h"
#include "platform/files.h"

namespace nimbrel::sysproxy {

namespace {

using model::Json;

template <typename T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// ---- the marker reader ------------------------------------------------------------------
//
// A strict RFC 8259 reader typed to the two records: it refuses what a general parser
// would let through for a recovery file (a byte-order mark, trailing text, a field given
// twice) and names the first fault with its line and column.

constexpr std::size_t kMaxNesting = 128;

struct ReadFailure {
    std::string message;
    std::size_t consumed;  // bytes read up to and including the one at fault
};

struct Number {
    std::string literal;
    bool integral = true;
    bool negative = false;
    bool overflow = false;
    std::uint64_t magnitude = 0;
};

std::string quoted_for_message(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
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
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0x0F];
                    out += kHex[c & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

class SnapshotReader {
public:
    explicit SnapshotReader(std::string_view text) : text_(text) {}

    Result<SystemProxySnapshot> read() {
        try {
            SystemProxySnapshot snapshot = read_snapshot();
            skip_white_space();
            if (pos_ < text_.size()) fail_next("trailing characters");
            return snapshot;
        } catch (const ReadFailure& failure) {
            return make_error(with_position(failure));
        }
    }

private:
    static constexpr std::array<std::string_view, 7> kSnapshotFields = {"http_enabled",
                                                                        "http_server",
                                                                        "https_enabled",
                                                                        "https_server",
                                                                        "windows_raw_proxy_enable",
                                                                        "windows_raw_proxy_server",
                                                                        "macos_services"};
    static constexpr std::array<std::string_view, 7> kServiceFields = {
        "service_name",  "http_enabled", "http_server", "http_port",
        "https_enabled", "https_server", "https_port"};

    SystemProxySnapshot read_snapshot() {
        SystemProxySnapshot snapshot;
        read_struct("struct SystemProxySnapshot", kSnapshotFields, {0, 2, 6}, [&](std::size_t field) {
            switch (field) {
                case 0:
                    snapshot.http_enabled = read_bool();
                    break;
                case 1:
                    snapshot.http_server = read_optional_string();
                    break;
                case 2:
                    snapshot.https_enabled = read_bool();
                    break;
                case 3:
                    snapshot.https_server = read_optional_string();
                    break;
                case 4: {
                    auto number = read_optional_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32");
                    snapshot.windows_raw_proxy_enable.reset();
                    if (number) snapshot.windows_raw_proxy_enable = static_cast<std::uint32_t>(*number);
                    break;
                }
                case 5:
                    snapshot.windows_raw_proxy_server = read_optional_string();
                    break;
                case 6:
                    snapshot.macos_services = read_services();
                    break;
            }
        });
        return snapshot;
    }

    MacosProxyServiceState read_service() {
        MacosProxyServiceState service;
        auto read_port = [&](std::optional<std::uint16_t>& port) {
            auto number = read_optional_unsigned(std::numeric_limits<std::uint16_t>::max(), "u16");
            port.reset();
            if (number) port = static_cast<std::uint16_t>(*number);
        };
        read_struct("struct MacosProxyServiceState", kServiceFields, {0, 1, 4}, [&](std::size_t field) {
            switch (field) {
                case 0:
                    service.service_name = read_string();
                    break;
                case 1:
                    service.http_enabled = read_bool();
                    break;
                case 2:
                    service.http_server = read_optional_string();
                    break;
                case 3:
                    read_port(service.http_port);
                    break;
                case 4:
                    service.https_enabled = read_bool();
                    break;
                case 5:
                    service.https_server = read_optional_string();
                    break;
                case 6:
                    read_port(service.https_port);
                    break;
            }
        });
        return service;
    }

    // A record as an object (members in any order, unknown ones skipped, each field at most
    // once) or as an array of exactly its seven field values.
    void read_struct(std::string_view name, const std::array<std::string_view, 7>& fields,
                     std::initializer_list<std::size_t> required,
                     const std::function<void(std::size_t)>& read_field) {
        skip_white_space();
        int c = peek();
        if (c == '{') {
            enter();
            std::array<bool, 7> seen{};
            std::string key;
            for (bool first = true; next_key(first, key); first = false) {
                std::size_t key_end = pos_;
                std::size_t index = 0;
                while (index < fields.size() && fields[index] != key) ++index;
                bool known = index < fields.size();
                if (known && seen[index]) fail_at("duplicate field `" + key + "`", key_end);
                expect_colon();
                if (known) {
                    seen[index] = true;
                    read_field(index);
                } else {
                    skip_value();
                }
            }
            leave();
            for (std::size_t field : required) {
                if (!seen[field]) fail_at("missing field `" + std::string(fields[field]) + "`", pos_);
            }
            return;
        }
        if (c == '[') {
            enter();
            std::size_t count = 0;
            for (; next_element(count == 0); ++count) {
                if (count < fields.size()) {
                    read_field(count);
                } else {
                    skip_value();
                }
            }
            leave();
            if (count != fields.size()) {
                fail_at("invalid length " + std::to_string(count) + ", expected " + std::string(name) +
                            " with " + std::to_string(fields.size()) + " elements",
                        pos_);
            }
            return;
        }
        fail_unexpected(name);
    }

    std::vector<MacosProxyServiceState> read_services() {
        skip_white_space();
        if (peek() != '[') fail_unexpected("a sequence");
        enter();
        std::vector<MacosProxyServiceState> services;
        for (bool first = true; next_element(first); first = false) services.push_back(read_service());
        leave();
        return services;
    }

    bool read_bool() {
        skip_white_space();
        int c = peek();
        if (c == 't') {
            expect_literal("true");
            return true;
        }
        if (c == 'f') {
            expect_literal("false");
            return false;
        }
        fail_unexpected("a boolean");
    }

    std::string read_string() {
        skip_white_space();
        if (peek() != '"') fail_unexpected("a string");
        ++pos_;
        return string_body();
    }

    std::optional<std::string> read_optional_string() {
        skip_white_space();
        if (peek() == 'n') {
            expect_literal("null");
            return std::nullopt;
        }
        return read_string();
    }

    std::optional<std::uint64_t> read_optional_unsigned(std::uint64_t maximum, std::string_view type_name) {
        skip_white_space();
        int c = peek();
        if (c == 'n') {
            expect_literal("null");
            return std::nullopt;
        }
        if (c != '-' && !is_digit(c)) fail_unexpected(type_name);
        Number number = parse_number();
        if (!number.integral) {
            fail_at(
                "invalid type: floating point `" + number.literal + "`, expected " + std::string(type_name),
                pos_);
        }
        if (number.negative || number.overflow || number.magnitude > maximum) {
            fail_at("invalid value: integer `" + number.literal + "`, expected " + std::string(type_name),
                    pos_);
        }
        return number.magnitude;
    }

    // Names the value found where something else was expected, in the reader's usual words.
    [[noreturn]] void fail_unexpected(std::string_view expected) {
        skip_white_space();
        int c = peek();
        std::string found;
        if (c < 0) fail_eof("EOF while parsing a value");
        if (c == 'n') {
            expect_literal("null");
            found = "null";
        } else if (c == 't' || c == 'f') {
            expect_literal(c == 't' ? "true" : "false");
            found = c == 't' ? "boolean `true`" : "boolean `false`";
        } else if (c == '"') {
            ++pos_;
            found = "string " + quoted_for_message(string_body());
        } else if (c == '-' || is_digit(c)) {
            Number number = parse_number();
            found = (number.integral && !number.overflow ? "integer `" : "floating point `") +
                    number.literal + "`";
        } else if (c == '[') {
            ++pos_;
            found = "sequence";
        } else if (c == '{') {
            ++pos_;
            found = "map";
        } else {
            fail_next("expected value");
        }
        fail_at("invalid type: " + found + ", expected " + std::string(expected), pos_);
    }

    // ---- syntax ----

    void skip_value() {
        skip_white_space();
        int c = peek();
        if (c < 0) fail_eof("EOF while parsing a value");
        switch (c) {
            case '{': {
                enter();
                std::string key;
                for (bool first = true; next_key(first, key); first = false) {
                    expect_colon();
                    skip_value();
                }
                leave();
                return;
            }
            case '[':
                enter();
                for (bool first = true; next_element(first); first = false) skip_value();
                leave();
                return;
            case '"':
                ++pos_;
                string_body();
                return;
            case 't':
                expect_literal("true");
                return;
            case 'f':
                expect_literal("false");
                return;
            case 'n':
                expect_literal("null");
                return;
            default:
                if (c == '-' || is_digit(c)) {
                    parse_number();
                    return;
                }
                fail_next("expected value");
        }
    }

    // Consumes the opening bracket of an object or array.
    void enter() {
        ++pos_;
        if (++depth_ > kMaxNesting) fail_at("recursion limit exceeded", pos_);
    }
    void leave() { --depth_; }

    // Moves to the next member's key; false once the closing brace has been consumed.
    bool next_key(bool first, std::string& key) {
        skip_white_space();
        int c = peek();
        if (c < 0) fail_eof("EOF while parsing an object");
        if (c == '}') {
            ++pos_;
            return false;
        }
        if (!first) {
            if (c != ',') fail_next("expected `,` or `}`");
            ++pos_;
            skip_white_space();
            c = peek();
            if (c < 0) fail_eof("EOF while parsing an object");
            if (c == '}') fail_next("trailing comma");
        }
        if (c != '"') fail_next("key must be a string");
        ++pos_;
        key = string_body();
        return true;
    }

    void expect_colon() {
        skip_white_space();
        int c = peek();
        if (c < 0) fail_eof("EOF while parsing an object");
        if (c != ':') fail_next("expected `:`");
        ++pos_;
    }

    // Moves to the next element; false once the closing bracket has been consumed.
    bool next_element(bool first) {
        skip_white_space();
        int c = peek();
        if (c < 0) fail_eof("EOF while parsing a list");
        if (c == ']') {
            ++pos_;
            return false;
        }
        if (!first) {
            if (c != ',') fail_next("expected `,` or `]`");
            ++pos_;
            skip_white_space();
            c = peek();
            if (c < 0) fail_eof("EOF while parsing a list");
            if (c == ']') fail_next("trailing comma");
        }
        return true;
    }

    void expect_literal(std::string_view literal) {
        for (char expected : literal) {
            int c = peek();
            if (c < 0) fail_eof("EOF while parsing a value");
            if (c != static_cast<unsigned char>(expected)) fail_next("expected ident");
            ++pos_;
        }
    }

    Number parse_number() {
        Number number;
        std::size_t start = pos_;
        if (peek() == '-') {
            number.negative = true;
            ++pos_;
        }
        int c = peek();
        if (c < 0) fail_eof("EOF while parsing a value");
        if (!is_digit(c)) fail_next("invalid number");
        if (c == '0') {
            ++pos_;
            if (is_digit(peek())) fail_next("invalid number");
        } else {
            while (is_digit(peek())) {
                unsigned digit = static_cast<unsigned>(peek() - '0');
                if (number.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                    number.overflow = true;
                number.magnitude = number.magnitude * 10 + digit;
                ++pos_;
            }
        }
        if (peek() == '.') {
            number.integral = false;
            ++pos_;
            if (peek() < 0) fail_eof("EOF while parsing a value");
            if (!is_digit(peek())) fail_next("invalid number");
            while (is_digit(peek())) ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            number.integral = false;
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (peek() < 0) fail_eof("EOF while parsing a value");
            if (!is_digit(peek())) fail_next("invalid number");
            while (is_digit(peek())) ++pos_;
        }
        number.literal = std::string(text_.substr(start, pos_ - start));
        return number;
    }

    // Reads a string's content after its opening quote, through the closing quote.
    std::string string_body() {
        std::string out;
        std::size_t run_start = pos_;
        auto flush_run = [&] {
            std::string_view run = text_.substr(run_start, pos_ - run_start);
            if (!platform::is_valid_utf8(run)) fail_at("invalid unicode code point", pos_);
            out += run;
        };
        for (;;) {
            int c = peek();
            if (c < 0) fail_eof("EOF while parsing a string");
            if (c == '"') {
                flush_run();
                ++pos_;
                return out;
            }
            if (c < 0x20) fail_next("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                ++pos_;
                continue;
            }
            flush_run();
            ++pos_;
            int escape = peek();
            if (escape < 0) fail_eof("EOF while parsing a string");
            ++pos_;
            switch (escape) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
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
                    char32_t unit = hex_escape();
                    if (unit >= 0xDC00 && unit <= 0xDFFF)
                        fail_at("lone leading surrogate in hex escape", pos_);
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        if (peek() != '\\' || pos_ + 1 >= text_.size() || text_[pos_ + 1] != 'u') {
                            fail_at("unexpected end of hex escape", pos_);
                        }
                        pos_ += 2;
                        char32_t low = hex_escape();
                        if (low < 0xDC00 || low > 0xDFFF)
                            fail_at("lone leading surrogate in hex escape", pos_);
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, unit);
                    break;
                }
                default:
                    fail_at("invalid escape", pos_);
            }
            run_start = pos_;
        }
    }

    char32_t hex_escape() {
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            int c = peek();
            if (c < 0) fail_eof("EOF while parsing a string");
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0) fail_next("invalid escape");
            value = value * 16 + static_cast<char32_t>(digit);
            ++pos_;
        }
        return value;
    }

    void skip_white_space() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
    static bool is_digit(int c) { return c >= '0' && c <= '9'; }

    [[noreturn]] void fail_at(std::string message, std::size_t consumed) {
        throw ReadFailure{std::move(message), consumed};
    }
    [[noreturn]] void fail_next(std::string message) {
        fail_at(std::move(message), std::min(pos_ + 1, text_.size()));
    }
    [[noreturn]] void fail_eof(std::string message) { fail_at(std::move(message), text_.size()); }

    std::string with_position(const ReadFailure& failure) const {
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < failure.consumed && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        std::size_t column = failure.consumed - line_start;
        return failure.message + " at line " + std::to_string(line) + " column " + std::to_string(column);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
};

}  // namespace

Json to_json(const MacosProxyServiceState& service) {
    Json json = Json::object();
    json["service_name"] = service.service_name;
    json["http_enabled"] = service.http_enabled;
    json["http_server"] = optional_json(service.http_server);
    json["http_port"] = optional_json(service.http_port);
    json["https_enabled"] = service.https_enabled;
    json["https_server"] = optional_json(service.https_server);
    json["https_port"] = optional_json(service.https_port);
    return json;
}

Json to_json(const SystemProxySnapshot& snapshot) {
    Json json = Json::object();
    json["http_enabled"] = snapshot.http_enabled;
    json["http_server"] = optional_json(snapshot.http_server);
    json["https_enabled"] = snapshot.https_enabled;
    json["https_server"] = optional_json(snapshot.https_server);
    json["windows_raw_proxy_enable"] = optional_json(snapshot.windows_raw_proxy_enable);
    json["windows_raw_proxy_server"] = optional_json(snapshot.windows_raw_proxy_server);
    Json services = Json::array();
    for (const auto& service : snapshot.macos_services) services.push_back(to_json(service));
    json["macos_services"] = std::move(services);
    return json;
}

Result<SystemProxySnapshot> parse_recovery_snapshot(std::string_view text) {
    return SnapshotReader(text).read();
}

}  // namespace nimbrel::sysproxy
