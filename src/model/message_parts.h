#pragma once
// The parts of a captured message that the engine reads off the wire, apart from the
// session record that carries them, so that the wire and body code does not depend on it.

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::model {

/// One header: a name and its value. As captured in a record, the name is lower case and
/// the value printable ASCII; a message head (proxy/message_head.h) keeps both as received.
struct HeaderEntry {
    std::string name;
    std::string value;
    bool operator==(const HeaderEntry&) const = default;
};

using HeaderList = std::vector<HeaderEntry>;

/// The class of a captured body, as shown to the user.
enum class BodyKind { Json, Text, Binary, Truncated, Empty };

/// The label written into records: "json", "text", "binary", "truncated" or "empty".
std::string_view body_kind_label(BodyKind kind);

}  // namespace nimbrel::model
