#include "proxy/capture_event.h"

#include <utility>

namespace nimbrel::proxy {

CaptureEvent CaptureEvent::created(model::SessionDetail session) {
    CaptureEvent event;
    event.kind = Kind::SessionCreated;
    event.session = std::move(session);
    return event;
}

CaptureEvent CaptureEvent::updated(model::SessionDetail session) {
    CaptureEvent event;
    event.kind = Kind::SessionUpdated;
    event.session = std::move(session);
    return event;
}

CaptureEvent CaptureEvent::failure(std::string text) {
    CaptureEvent event;
    event.kind = Kind::Error;
    event.error = std::move(text);
    return event;
}

}  // namespace nimbrel::proxy
