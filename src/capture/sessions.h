#pragma once
// The commands that read the session store: list with filter, detail, export.

#include <string>
#include <string_view>
#include <vector>

#include "capture/arguments.h"
#include "model/result.h"
#include "model/session.h"

namespace nimbrel::capture {

class AppState;

/// True when `record` passes every non-empty field of `filter`. `lowered_query` is the
/// filter's query after text::to_unicode_lowercase.
bool session_matches_filter(const model::SessionDetail& record, std::string_view lowered_query,
                            const SessionFilter& filter);

/// The rows of the held records that pass `filter`, oldest first.
/// Error: the poisoned-lock text.
Result<std::vector<model::SessionSummary>> list_sessions(AppState& state, const SessionFilter& filter);

/// A copy of the held record with exactly this id. Errors: the poisoned-lock text,
/// "session not found".
Result<model::SessionDetail> get_session_detail(AppState& state, std::string_view id);

/// The export file's bytes: {"format": ..., "sessions": [...]} indented by two spaces, LF line
/// ends, no line break after the final brace.
std::string export_document_text(std::string_view format, const std::vector<model::SessionDetail>& sessions);

/// Writes the records of `options.ids` (in that order, ids not held skipped) to
/// `options.path` and gives the path unchanged. The store stays locked through the write.
/// Errors: the poisoned-lock text, "unsupported export format",
/// "failed to write export file {path}: {system error}".
Result<std::string> export_sessions(AppState& state, const ExportOptions& options);

}  // namespace nimbrel::capture
