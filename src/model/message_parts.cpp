#include "model/message_parts.h"

namespace nimbrel::model {

std::string_view body_kind_label(BodyKind kind) {
    switch (kind) {
        case BodyKind::Json:
            return "json";
        case BodyKind::Text:
            return "text";
        case BodyKind::Binary:
            return "binary";
        case BodyKind::Truncated:
            return "truncated";
        case BodyKind::Empty:
            return "empty";
    }
    return "empty";
}

}  // namespace nimbrel::model
