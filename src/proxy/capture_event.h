#pragma once

#include <string>
#include <utility>

#include "model/session.h"

namespace nimbrel::proxy {

/// What the proxy's tasks report to capture control.
struct CaptureEvent {
    enum class Kind { SessionCreated, SessionUpdated, Error };

    Kind kind = Kind::Error;
    model::SessionDetail session;  ///< SessionCreated / SessionUpdated
    std::string error;             ///< Error

    static CaptureEvent created(model::SessionDetail session) {
        CaptureEvent event;
        event.kind = Kind::SessionCreated;
        event.session = std::move(session);
        return event;
    }
    static CaptureEvent updated(model::SessionDetail session) {
        CaptureEvent event;
        event.kind = Kind::SessionUpdated;
        event.session = std::move(session);
        return event;
    }
    static CaptureEvent failure(std::string text) {
        CaptureEvent event;
        event.kind = Kind::Error;
        event.error = std::move(text);
        return event;
    }
};

}  // namespace nimbrel::proxy
