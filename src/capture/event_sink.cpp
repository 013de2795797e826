#include "capture/event_sink.h"

#include "model/json.h"

namespace nimbrel::capture {

void EventSink::emit_text(std::string_view event, std::string payload_json) {
    emit(event, model::Json::parse(payload_json));
}

void emit_ignoring_failure(EventSink& sink, std::string_view event, const model::Json& payload) noexcept {
    try {
        sink.emit(event, payload);
    } catch (...) {
        // The interface may be gone or may refuse the event; the state change stands.
    }
}

void emit_text_ignoring_failure(EventSink& sink, std::string_view event, std::string payload_json) noexcept {
    try {
        sink.emit_text(event, std::move(payload_json));
    } catch (...) {
        // The interface may be gone or may refuse the event; the state change stands.
    }
}

}  // namespace nimbrel::capture
