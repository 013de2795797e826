#include "proxy/records.h"

#include <cstdio>
#include <ctime>
#include <unordered_map>

#include "platform/clock.h"
#include "text/ascii.h"

namespace nimbrel::proxy {

namespace {

bool is_plain_printable(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

// A head keeps its fields in arrival order; records and the wire list each name once, at its
// first position, with all of its values under it.
template <typename MakeValue>
model::HeaderList grouped_pairs(const HeadFields& fields, MakeValue make_value) {
    std::vector<std::pair<std::string, std::vector<std::string_view>>> groups;
    std::unordered_map<std::string, std::size_t> index;
    std::size_t count = 0;
    for (const auto& field : fields) {
        std::string name = text::to_ascii_lowercase(field.name);
        auto [it, inserted] = index.try_emplace(name, groups.size());
        if (inserted) groups.emplace_back(std::move(name), std::vector<std::string_view>{});
        groups[it->second].second.push_back(field.value);
        ++count;
    }
    model::HeaderList list;
    list.reserve(count);
    for (auto& [name, values] : groups) {
        for (auto value : values) list.push_back(model::HeaderEntry{name, make_value(value)});
    }
    return list;
}

}  // namespace

void set_record_location(model::SessionDetail& record, ExchangeRoad road, std::string scheme,
                         std::string host, std::string path) {
    record.host = std::move(host);
    record.path = std::move(path);
    if (road == ExchangeRoad::Plain) {
        record.url = text::to_ascii_lowercase(scheme) + "://" + record.host + record.path;
        record.scheme = std::move(scheme);
        record.decrypted = false;
    } else {
        record.url = "https://" + record.host + record.path;
        record.scheme = "HTTPS";
        record.decrypted = true;
    }
}

void set_record_bodies(model::SessionDetail& record, const CapturedBody& request,
                       const CapturedBody& response) {
    set_record_bodies(record, request, copy_capture(response));
}

void set_record_bodies(model::SessionDetail& record, const CapturedBody& request, CapturedBody&& response) {
    set_record_bodies(record, copy_capture(request), std::move(response));
}

void set_record_bodies(model::SessionDetail& record, CapturedBody&& request, CapturedBody&& response) {
    const bool completed = record.status.has_value();
    auto type = first_content_type(completed ? record.responseHeaders : record.requestHeaders);
    record.contentType = type ? std::string(*type) : std::string();
    record.size = completed ? response.size : request.size;
    record.requestBodyKind = std::string(model::body_kind_label(request.kind));
    record.requestBody = std::move(request.preview);
    record.responseBodyKind = std::string(model::body_kind_label(response.kind));
    record.responseBody = std::move(response.preview);
}

model::HeaderList header_pairs_from_map(const HeadFields& fields) {
    return grouped_pairs(fields, [](std::string_view value) {
        return is_plain_printable(value) ? std::string(value) : std::string();
    });
}

model::HeaderList wire_header_pairs(const HeadFields& fields) {
    return grouped_pairs(fields, [](std::string_view value) { return std::string(value); });
}

bool is_content_type_header(std::string_view name) {
    return text::equals_ignoring_ascii_case(name, "content-type");
}

std::optional<std::string_view> first_content_type(const model::HeaderList& headers) {
    for (const auto& header : headers) {
        if (is_content_type_header(header.name)) return std::string_view(header.value);
    }
    return std::nullopt;
}

std::string format_time_of_day(std::int64_t unix_seconds, std::optional<std::int64_t> utc_offset_seconds) {
    constexpr std::int64_t max_offset = 25 * 3600 + 59 * 60 + 59;
    std::int64_t local = unix_seconds;
    if (utc_offset_seconds && *utc_offset_seconds >= -max_offset && *utc_offset_seconds <= max_offset) {
        local += *utc_offset_seconds;
    }
    std::int64_t of_day = local % 86400;
    if (of_day < 0) of_day += 86400;
    char text[9];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(of_day / 3600),
                  static_cast<int>(of_day / 60 % 60), static_cast<int>(of_day % 60));
    return std::string(text, 8);
}

std::string format_started_at() {
    std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) return std::string();
    return format_time_of_day(static_cast<std::int64_t>(now),
                              platform::local_utc_offset_seconds(static_cast<std::int64_t>(now)));
}

}  // namespace nimbrel::proxy
