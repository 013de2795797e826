#include "capture/event_sink.h"

#include "model/json.h"
#include "model/result.h"
#include "platform/diagnostics.h"

namespace nimbrel::capture {

void EventSink::emit_text(std::string_view event, std::string payload_json) {
    emit(event, model::Json::parse(payload_json));
}

void emit_ignoring_failure(EventSink& sink, std::string_view event, const model::Json& payload) noexcept {
    try {
        sink.emit(event, payload);
    } catch (...) {
        // The interface may be gone or may refuse the event; the state change stands.
        report_dropped("event", event, std::current_exception());
    }
}

void emit_text_ignoring_failure(EventSink& sink, std::string_view event, std::string payload_json) noexcept {
    try {
        sink.emit_text(event, std::move(payload_json));
    } catch (...) {
        report_dropped("event", event, std::current_exception());
    }
}

void report_dropped(std::string_view what, std::string_view name, std::exception_ptr fault) noexcept {
    try {
        const std::string text = exception_text(std::move(fault));
        platform::write_diagnostic_line(what, " ", name, " dropped: ", text);
    } catch (...) {
        // Not even the report could be made (no memory): nothing is left to tell.
    }
}

}  // namespace nimbrel::capture
