#pragma once
// The capture-event consumer: stores what the proxy reports and raises the interface events.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "capture/app_state.h"
#include "capture/event_sink.h"
#include "model/app_records.h"
#include "model/result.h"
#include "proxy/events.h"

namespace nimbrel::capture {

/// Emits "capture://status-changed" with `status`; a failed emit is ignored.
void emit_status_changed(EventSink& sink, const model::AppStatus& status);

/// Applies one capture event: a session event stores the record (replace in place or append),
/// counts the records, emits "capture://status-changed" and then the session event; an error
/// event sets proxyStatus "error" with the text and emits "capture://status-changed".
/// Error: "lock sessions: {}" or "lock status: {}" on a poisoned lock.
Status handle_capture_event(EventSink& sink, Guarded<model::AppStatus>& status,
                            Guarded<SessionStore>& sessions, proxy::CaptureEvent event);

/// The consumer task of one capture: handles the events one at a time in channel order until
/// every sender has gone. On an error (a poisoned lock, a receiver that cannot wait) it gives
/// up the channel first, so that senders waiting for room are released and later events are
/// dropped, then ends with the error.
boost::asio::awaitable<Status> capture_event_consumer(std::shared_ptr<EventSink> sink,
                                                      proxy::EventReceiver receiver,
                                                      AppState::StatusCell status,
                                                      AppState::SessionsCell sessions);

/// Spawns capture_event_consumer on `executor`; its error or fault is reported on standard
/// error and ends that task only.
void spawn_capture_event_consumer(boost::asio::any_io_executor executor, std::shared_ptr<EventSink> sink,
                                  proxy::EventReceiver receiver, AppState::StatusCell status,
                                  AppState::SessionsCell sessions);

/// The clear_sessions command: empties the store, sets sessionCount 0 and emits
/// "capture://status-changed" while still holding the status lock.
/// Error: the poisoned-lock text.
Result<model::AppStatus> clear_sessions(AppState& state, EventSink& sink);

}  // namespace nimbrel::capture
