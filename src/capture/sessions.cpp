#include "capture/sessions.h"

#include "capture/app_state.h"
#include "capture/session_store.h"
#include "capture/texts.h"
#include "model/json.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "text/unicode.h"

namespace nimbrel::capture {

namespace {

// The status as the search text spells it: "Some(200)" or "None", so that the query "none"
// finds records still waiting for their response.
std::string status_search_text(const std::optional<std::uint16_t>& status) {
    return status ? "Some(" + std::to_string(*status) + ")" : std::string("None");
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool session_matches_filter(const model::SessionDetail& record, std::string_view lowered_query,
                            const SessionFilter& filter) {
    if (!lowered_query.empty()) {
        std::string search;
        search.reserve(record.method.size() + record.host.size() + record.path.size() +
                       record.contentType.size() + 16);
        search.append(record.method).append(" ").append(record.host).append(" ").append(record.path);
        search.append(" ").append(status_search_text(record.status)).append(" ").append(record.contentType);
        if (nimbrel::text::to_unicode_lowercase(search).find(lowered_query) == std::string::npos)
            return false;
    }
    if (!filter.method.empty() && record.method != filter.method) return false;
    if (!filter.scheme.empty() && record.scheme != filter.scheme) return false;
    if (!filter.statusGroup.empty()) {
        if (!record.status || !starts_with(std::to_string(*record.status), filter.statusGroup)) return false;
    }
    if (!filter.type.empty() &&
        nimbrel::text::to_unicode_lowercase(record.contentType).find(filter.type) == std::string::npos) {
        return false;
    }
    return true;
}

Result<std::vector<model::SessionSummary>> list_sessions(AppState& state, const SessionFilter& filter) {
    NIMBREL_TRY(auto store, state.sessions()->lock());
    std::string lowered_query = nimbrel::text::to_unicode_lowercase(filter.query);
    std::vector<model::SessionSummary> rows;
    for (const auto& record : store->records()) {
        if (session_matches_filter(record, lowered_query, filter)) rows.push_back(model::summarize(record));
    }
    return rows;
}

Result<model::SessionDetail> get_session_detail(AppState& state, std::string_view id) {
    NIMBREL_TRY(auto store, state.sessions()->lock());
    if (const auto* record = store->find(id)) return *record;
    return make_error(std::string(text::session_not_found));
}

std::string export_document_text(std::string_view format, const std::vector<model::SessionDetail>& sessions) {
    model::Json document = model::Json::object();
    document["format"] = std::string(format);
    model::Json list = model::Json::array();
    for (const auto& record : sessions) list.push_back(model::to_json(record));
    document["sessions"] = std::move(list);
    return model::to_pretty_json(document);
}

Result<std::string> export_sessions(AppState& state, const ExportOptions& options) {
    NIMBREL_TRY(auto store, state.sessions()->lock());
    auto records = collect_sessions_by_ids(*store, options.ids);
    if (options.format != "har" && options.format != "json") {
        return make_error(std::string(text::unsupported_export_format));
    }
    // Written while the store is still locked, so the file shows one moment of the store.
    // The path is the user's choice in the save dialog, so a link there is followed.
    NIMBREL_TRY(
        with_context(std::string(text::failed_to_write_export_file) + options.path + ": ",
                     platform::write_file(platform::path_from_utf8(options.path),
                                          export_document_text(options.format, records),
                                          platform::FileAccess::Default, platform::LinkPolicy::Follow)));
    return options.path;
}

}  // namespace nimbrel::capture
