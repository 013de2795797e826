#pragma once

#include <string>

#include "model/session.h"

namespace nimbrel::proxy {

/// What the proxy's tasks report to capture control.
struct CaptureEvent {
    enum class Kind { SessionCreated, SessionUpdated, Error };

    Kind kind = Kind::Error;
    model::SessionDetail session;  ///< SessionCreated / SessionUpdated
    std::string error;             ///< Error

    static CaptureEvent created(model::SessionDetail session);
    static CaptureEvent updated(model::SessionDetail session);
    static CaptureEvent failure(std::string text);
};

}  // namespace nimbrel::proxy
