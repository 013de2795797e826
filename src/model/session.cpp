#include "model/session.h"

#include "model/json.h"

namespace nimbrel::model {

namespace {

template <typename T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json headers_json(const HeaderList& headers) {
    Json list = Json::array();
    for (const auto& header : headers) list.push_back(to_json(header));
    return list;
}

}  // namespace

SessionSummary summarize(const SessionDetail& d) { return static_cast<const SessionSummary&>(d); }

Json to_json(const HeaderEntry& header) {
    Json object = Json::object();
    object["name"] = header.name;
    object["value"] = header.value;
    return object;
}

Json to_json(const SessionDetail& d) {
    Json o = to_json(static_cast<const SessionSummary&>(d));
    o["url"] = d.url;
    o["remoteAddress"] = d.remoteAddress;
    o["requestHeaders"] = headers_json(d.requestHeaders);
    o["responseHeaders"] = headers_json(d.responseHeaders);
    o["requestBodyKind"] = d.requestBodyKind;
    o["requestBody"] = d.requestBody;
    o["responseBodyKind"] = d.responseBodyKind;
    o["responseBody"] = d.responseBody;
    o["error"] = optional_json(d.error);
    return o;
}

Json to_json(const SessionSummary& s) {
    Json o = Json::object();
    o["id"] = s.id;
    o["method"] = s.method;
    o["status"] = optional_json(s.status);
    o["scheme"] = s.scheme;
    o["host"] = s.host;
    o["path"] = s.path;
    o["contentType"] = s.contentType;
    o["size"] = s.size;
    o["durationMs"] = optional_json(s.durationMs);
    o["startedAt"] = s.startedAt;
    o["decrypted"] = s.decrypted;
    return o;
}

}  // namespace nimbrel::model
