#include "model/compact_json.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "model/json.h"
#include "text/utf8.h"

namespace nimbrel::model {

namespace {

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0x0F];
        }
    }
    out.append(text.data() + run, text.size() - run);
}

void append_unsigned(std::string& out, std::uint64_t value) {
    char digits[20];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

template <typename T>
void append_optional_unsigned(std::string& out, const std::optional<T>& value) {
    if (value) {
        append_unsigned(out, *value);
    } else {
        out += "null";
    }
}

void append_headers(std::string& out, const HeaderList& headers) {
    out += '[';
    bool first = true;
    for (const auto& header : headers) {
        if (!first) out += ',';
        first = false;
        out += "{\"name\":";
        append_json_string(out, header.name);
        out += ",\"value\":";
        append_json_string(out, header.value);
        out += '}';
    }
    out += ']';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    // The JSON library accepts exactly well-formed UTF-8.
    if (!text::is_valid_utf8(text)) {
        // Rare: leave the replacement of broken sequences to the JSON library, so that the
        // text is the same as the one it writes everywhere else.
        out += to_compact_json(Json(std::string(text)));
        return;
    }
    out += '"';
    append_escaped(out, text);
    out += '"';
}

void serialize_session_detail(const SessionDetail& d, std::string& out) {
    out.reserve(out.size() + 512 + d.requestBody.size() + d.responseBody.size() + d.url.size());
    out += "{\"id\":";
    append_json_string(out, d.id);
    out += ",\"method\":";
    append_json_string(out, d.method);
    out += ",\"status\":";
    append_optional_unsigned(out, d.status);
    out += ",\"scheme\":";
    append_json_string(out, d.scheme);
    out += ",\"host\":";
    append_json_string(out, d.host);
    out += ",\"path\":";
    append_json_string(out, d.path);
    out += ",\"contentType\":";
    append_json_string(out, d.contentType);
    out += ",\"size\":";
    append_unsigned(out, d.size);
    out += ",\"durationMs\":";
    append_optional_unsigned(out, d.durationMs);
    out += ",\"startedAt\":";
    append_json_string(out, d.startedAt);
    out += ",\"decrypted\":";
    out += d.decrypted ? "true" : "false";
    out += ",\"url\":";
    append_json_string(out, d.url);
    out += ",\"remoteAddress\":";
    append_json_string(out, d.remoteAddress);
    out += ",\"requestHeaders\":";
    append_headers(out, d.requestHeaders);
    out += ",\"responseHeaders\":";
    append_headers(out, d.responseHeaders);
    out += ",\"requestBodyKind\":";
    append_json_string(out, d.requestBodyKind);
    out += ",\"requestBody\":";
    append_json_string(out, d.requestBody);
    out += ",\"responseBodyKind\":";
    append_json_string(out, d.responseBodyKind);
    out += ",\"responseBody\":";
    append_json_string(out, d.responseBody);
    out += ",\"error\":";
    if (d.error) {
        append_json_string(out, *d.error);
    } else {
        out += "null";
    }
    out += '}';
}

void serialize_app_status(const AppStatus& s, std::string& out) {
    out += "{\"captureStatus\":";
    append_json_string(out, s.captureStatus);
    out += ",\"proxyStatus\":";
    append_json_string(out, s.proxyStatus);
    out += ",\"certificateStatus\":";
    append_json_string(out, s.certificateStatus);
    out += ",\"port\":";
    append_unsigned(out, s.port);
    out += ",\"sessionCount\":";
    append_unsigned(out, s.sessionCount);
    out += ",\"lastError\":";
    if (s.lastError) {
        append_json_string(out, *s.lastError);
    } else {
        out += "null";
    }
    out += '}';
}

}  // namespace nimbrel::model
