#include "capture/event_sink.h"

namespace nimbrel::capture {

void emit_ignoring_failure(EventSink& sink, std::string_view event, const model::Json& payload) noexcept {
    try {
        sink.emit(event, payload);
    } catch (...) {
        // The interface may be gone or may refuse the event; the state change stands.
    }
}

}  // namespace nimbrel::capture
