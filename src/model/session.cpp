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

SessionSummary summarize(const SessionDetail& d) {
    return SessionSummary{d.id,          d.method, d.status,     d.scheme,    d.host,     d.path,
                          d.contentType, d.size,   d.durationMs, d.startedAt, d.decrypted};
}

Json to_json(const HeaderEntry& header) {
    Json object = Json::object();
    object["name"] = header.name;
    object["value"] = header.value;
    return object;
}

Json to_json(const SessionDetail& d) {
    Json o = Json::object();
    o["id"] = d.id;
    o["method"] = d.method;
    o["status"] = optional_json(d.status);
    o["scheme"] = d.scheme;
    o["host"] = d.host;
    o["path"] = d.path;
    o["contentType"] = d.contentType;
    o["size"] = d.size;
    o["durationMs"] = optional_json(d.durationMs);
    o["startedAt"] = d.startedAt;
    o["decrypted"] = d.decrypted;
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
