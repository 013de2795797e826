#include "capture/consumer.h"

#include "capture/session_store.h"
#include "capture/texts.h"
#include "model/compact_json.h"
#include "platform/runtime.h"
#include "proxy/capture_event.h"

namespace nimbrel::capture {

void emit_status_changed(EventSink& sink, const model::AppStatus& status) {
    std::string payload;
    model::serialize_app_status(status, payload);
    emit_text_ignoring_failure(sink, event_status_changed, std::move(payload));
}

Status handle_capture_event(EventSink& sink, Guarded<model::AppStatus>& status,
                            Guarded<SessionStore>& sessions, proxy::CaptureEvent event) {
    using Kind = proxy::CaptureEvent::Kind;
    if (event.kind == Kind::Error) {
        model::AppStatus copy;
        {
            NIMBREL_TRY(auto locked, with_context(lock_status_prefix, status.lock()));
            locked->proxyStatus = std::string(text::proxy_error);
            locked->lastError = std::move(event.error);
            copy = *locked;
        }
        emit_status_changed(sink, copy);
        return {};
    }

    // The payload is the event's own record, written as text before the store takes the
    // record itself, so no second copy is made.
    const std::string_view name =
        event.kind == Kind::SessionCreated ? event_session_created : event_session_updated;
    std::string payload;
    model::serialize_session_detail(event.session, payload);
    {
        NIMBREL_TRY(auto store, with_context(lock_sessions_prefix, sessions.lock()));
        store->upsert(std::move(event.session));
    }
    model::AppStatus copy;
    {
        NIMBREL_TRY(auto locked, with_context(lock_status_prefix, status.lock()));
        {
            // Counted now, not at the insert: a clear in between must show.
            NIMBREL_TRY(auto store, with_context(lock_sessions_prefix, sessions.lock()));
            locked->sessionCount = store->size();
        }
        copy = *locked;
    }
    emit_status_changed(sink, copy);
    emit_text_ignoring_failure(sink, name, std::move(payload));
    return {};
}

boost::asio::awaitable<Status> capture_event_consumer(std::shared_ptr<EventSink> sink,
                                                      proxy::EventReceiver receiver,
                                                      AppState::StatusCell status,
                                                      AppState::SessionsCell sessions) {
    for (;;) {
        std::optional<proxy::CaptureEvent> event = co_await receiver.receive();
        if (!event) co_return receiver.status();
        Status handled = handle_capture_event(*sink, *status, *sessions, std::move(*event));
        if (!handled) {
            // Nobody takes events any more: release the senders waiting on a full channel
            // instead of leaving the proxy's exchanges hanging.
            receiver.close();
            co_return handled;
        }
    }
}

void spawn_capture_event_consumer(boost::asio::any_io_executor executor, std::shared_ptr<EventSink> sink,
                                  proxy::EventReceiver receiver, AppState::StatusCell status,
                                  AppState::SessionsCell sessions) {
    platform::spawn_reporting(
        executor,
        capture_event_consumer(std::move(sink), std::move(receiver), std::move(status), std::move(sessions)),
        "capture event consumer");
}

Result<model::AppStatus> clear_sessions(AppState& state, EventSink& sink) {
    NIMBREL_TRY(auto sessions, state.sessions()->lock());
    sessions->clear();
    sessions.unlock();
    NIMBREL_TRY(auto locked, state.status()->lock());
    locked->sessionCount = 0;
    model::AppStatus copy = *locked;
    emit_status_changed(sink, copy);
    return copy;
}

}  // namespace nimbrel::capture
