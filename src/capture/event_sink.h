#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "model/json_fwd.h"

namespace nimbrel::capture {

/// Event names of the interface.
inline constexpr std::string_view event_status_changed = "capture://status-changed";
inline constexpr std::string_view event_session_created = "capture://session-created";
inline constexpr std::string_view event_session_updated = "capture://session-updated";

/// Where capture control's events leave the core: the window bridge in the program, a
/// recording sink in tests.
///
/// emit() is called from the main thread and from runtime workers, sometimes while a lock of
/// the application state is held, so an implementation must never block on anything slow,
/// never call back into the state and never wait for the main thread. A failed emit changes
/// nothing for its caller: the exception thrown by emit() is reported on standard error and
/// the caller goes on.
class EventSink {
public:
    virtual ~EventSink() = default;

    /// Hands one event with its payload (to be serialised with model::to_compact_json).
    virtual void emit(std::string_view event, const model::Json& payload) = 0;

    /// Hands one event whose payload is already compact JSON text, as the capture-event
    /// consumer writes it for every exchange. Sinks that pass text on override this; the
    /// default reads the text back and calls emit().
    virtual void emit_text(std::string_view event, std::string payload_json);
};

/// Calls sink.emit; a failure is reported (report_dropped) and changes nothing else, as for
/// every emitter of capture control.
void emit_ignoring_failure(EventSink& sink, std::string_view event, const model::Json& payload) noexcept;

/// Calls sink.emit_text; a failure is reported and changes nothing else.
void emit_text_ignoring_failure(EventSink& sink, std::string_view event, std::string payload_json) noexcept;

/// Writes "{what} {name} dropped: {fault's text}" to standard error, for what capture control
/// had to give up on because its receiver failed (an event, a command's reply).
void report_dropped(std::string_view what, std::string_view name, std::exception_ptr fault) noexcept;

}  // namespace nimbrel::capture
