#include "shell/ipc.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <random>

#include "text/utf8.h"

namespace nimbrel::shell {

namespace {

// src/shell/bridge.js, compiled in as a string literal by the build.
constexpr std::string_view bridge_script_template =
#include "shell/bridge_script.inc"
    ;

constexpr std::string_view handler_placeholder = "@HANDLER@";
constexpr std::string_view token_placeholder = "@TOKEN@";
static_assert(bridge_script_template.find(handler_placeholder) != std::string_view::npos &&
                  bridge_script_template.find(token_placeholder) != std::string_view::npos,
              "src/shell/bridge.js must hold the placeholders bridge_script() fills in");

}  // namespace

bool is_app_uri(std::string_view uri) {
    // The origin must be followed by the path (or nothing): "nimbrel://localhost.evil/" and
    // "nimbrel://localhost:80/" are other origins.
    if (!uri.starts_with(app_origin)) return false;
    const auto rest = uri.substr(app_origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string app_uri(std::string_view path) {
    std::string uri(app_origin);
    if (!path.starts_with('/')) uri += '/';
    uri += path;
    return uri;
}

std::string make_bridge_token() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::random_device device;
        for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += hex[byte >> 4];
        token += hex[byte & 15];
    }
    return token;
}

std::string json_string(std::string_view text) {
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ascii_json(std::string json) {
    const auto first =
        std::find_if(json.begin(), json.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (first == json.end()) return json;
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(json.begin(), first);
    out.reserve(json.size() + json.size() / 2);
    auto escape = [&](std::uint32_t unit) {
        out += "\\u";
        out += hex[(unit >> 12) & 15];
        out += hex[(unit >> 8) & 15];
        out += hex[(unit >> 4) & 15];
        out += hex[unit & 15];
    };
    // Anything malformed counts as one replaced byte.
    for (std::size_t at = static_cast<std::size_t>(first - json.begin()); at < json.size();) {
        if (static_cast<unsigned char>(json[at]) < 0x80) {
            out += json[at++];
            continue;
        }
        char32_t code = text::next_code_point(json, at);
        if (code >= 0x10000) {
            code -= 0x10000;
            escape(0xd800 + (code >> 10));
            escape(0xdc00 + (code & 0x3ff));
        } else {
            escape(code);
        }
    }
    return out;
}

std::string bridge_script(std::string_view token, std::string_view message_handler) {
    // Written once per process; the page sees only the frozen object, never the token.
    std::string script(bridge_script_template);
    auto replace = [&](std::string_view placeholder, const std::string& value) {
        script.replace(script.find(placeholder), placeholder.size(), value);
    };
    replace(handler_placeholder, json_string(message_handler));
    replace(token_placeholder, json_string(token));
    return script;
}

Result<PageCommand> parse_page_message(std::string_view text, std::string_view token) {
    Json message = Json::parse(text.begin(), text.end(), nullptr, false);
    if (message.is_discarded() || !message.is_object()) return make_error("malformed bridge message");
    const auto t = message.find("t");
    if (t == message.end() || !t->is_string() || t->get_ref<const std::string&>() != token)
        return make_error("bridge message without a valid token");
    const auto d = message.find("d");
    const auto c = message.find("c");
    const auto r = message.find("r");
    const auto e = message.find("e");
    auto is_id = [&](Json::const_iterator it) {
        return it != message.end() && it->is_number_unsigned() && it->get<std::uint64_t>() > 0 &&
               it->get<std::uint64_t>() <= 0xffffffffu;
    };
    if (d == message.end() || !d->is_string() || c == message.end() || !c->is_string() || !is_id(r) ||
        !is_id(e))
        return make_error("malformed bridge message");
    PageCommand command;
    command.document = d->get<std::string>();
    command.command = c->get<std::string>();
    command.resolve = r->get<std::uint32_t>();
    command.reject = e->get<std::uint32_t>();
    if (auto a = message.find("a"); a != message.end()) command.args = std::move(*a);
    if (command.args.is_null()) command.args = Json::object();
    return command;
}

std::uint32_t ListenerRegistry::listen(std::string event, std::uint64_t view, std::string document,
                                       std::uint32_t callback) {
    const std::uint32_t id = next_id_++;
    if (next_id_ == 0) next_id_ = 1;
    by_event_[std::move(event)].push_back(Listener{id, view, std::move(document), callback});
    return id;
}

bool ListenerRegistry::unlisten(std::string_view event, std::uint32_t event_id) {
    auto it = by_event_.find(event);
    if (it == by_event_.end()) return false;
    auto& list = it->second;
    auto found =
        std::find_if(list.begin(), list.end(), [&](const Listener& l) { return l.event_id == event_id; });
    if (found == list.end()) return false;
    list.erase(found);
    if (list.empty()) by_event_.erase(it);
    return true;
}

void ListenerRegistry::forget_view(std::uint64_t view) {
    for (auto it = by_event_.begin(); it != by_event_.end();) {
        std::erase_if(it->second, [&](const Listener& l) { return l.view == view; });
        it = it->second.empty() ? by_event_.erase(it) : std::next(it);
    }
}

void ListenerRegistry::keep_only_document(std::uint64_t view, std::string_view document) {
    for (auto it = by_event_.begin(); it != by_event_.end();) {
        std::erase_if(it->second,
                      [&](const Listener& l) { return l.view == view && l.document != document; });
        it = it->second.empty() ? by_event_.erase(it) : std::next(it);
    }
}

std::vector<ListenerRegistry::Listener> ListenerRegistry::listeners(std::string_view event) const {
    auto it = by_event_.find(event);
    if (it == by_event_.end()) return {};
    return it->second;
}

std::size_t ListenerRegistry::size() const {
    std::size_t n = 0;
    for (const auto& [event, list] : by_event_) n += list.size();
    return n;
}

void DeliveryBatch::add_callback(std::string_view document, std::uint32_t callback,
                                 std::string_view value_json) {
    body_ += entries_ ? "," : "";
    body_ += "{\"d\":";
    body_ += json_string(document);
    body_ += ",\"c\":";
    body_ += std::to_string(callback);
    body_ += ",\"v\":";
    body_ += value_json;
    body_ += '}';
    ++entries_;
}

void DeliveryBatch::add_event(std::string_view document, std::string_view event,
                              std::string_view payload_json,
                              const std::vector<std::pair<std::uint32_t, std::uint32_t>>& callbacks_and_ids) {
    body_ += entries_ ? "," : "";
    body_ += "{\"d\":";
    body_ += json_string(document);
    body_ += ",\"e\":";
    body_ += json_string(event);
    body_ += ",\"p\":";
    body_ += payload_json;
    body_ += ",\"l\":[";
    bool first = true;
    for (const auto& [callback, id] : callbacks_and_ids) {
        if (!first) body_ += ',';
        first = false;
        body_ += '[';
        body_ += std::to_string(callback);
        body_ += ',';
        body_ += std::to_string(id);
        body_ += ']';
    }
    body_ += "]}";
    ++entries_;
}

std::string DeliveryBatch::take_script() {
    // The batch travels as one string literal handed to JSON.parse: the engine scans a string
    // and parses JSON much faster than it compiles the same data as an object literal.
    static constexpr std::string_view head =
        "window.__NIMBREL_IPC_DELIVER__&&window.__NIMBREL_IPC_DELIVER__(JSON.parse('[";
    static constexpr std::string_view tail = "]'));";
    std::string script;
    script.reserve(head.size() + body_.size() + body_.size() / 8 + tail.size());
    script += head;
    for (char c : body_) {
        if (c == '\\' || c == '\'') script += '\\';
        script += c;
    }
    script += tail;
    body_.clear();
    entries_ = 0;
    return script;
}

}  // namespace nimbrel::shell
