#pragma once
// Body previews and their classes, as the session records show them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/message_parts.h"
#include "text/utf8.h"

namespace nimbrel::proxy {

/// The recorded view of one body: a UTF-8 preview bounded by the capture limit.
struct CapturedBody {
    /// Valid UTF-8, at most the limit in bytes; empty when no preview could be made.
    std::string preview;
    /// Full body length in bytes.
    std::uint64_t size = 0;
    /// Bytes examined: the smaller of `size` and the limit.
    std::uint64_t captured = 0;
    model::BodyKind kind = model::BodyKind::Empty;

    bool operator==(const CapturedBody&) const = default;
};

/// The capture of a body without bytes.
CapturedBody empty_capture();

/// A copy of a preview's bytes. A large one is made in memory whose pages are made present
/// in one go (platform/memory.h): previews are copied into fresh memory up to three times
/// an exchange, and page by page that cost more than the copying.
std::string copy_preview(std::string_view bytes);

/// A copy of `capture`, its preview made by copy_preview.
CapturedBody copy_capture(const CapturedBody& capture);

/// Classifies `body` and makes its preview. `content_type` is the message's first
/// Content-Type value, or nullopt when it has none.
CapturedBody capture_body(std::optional<std::string_view> content_type, std::string_view body,
                          std::uint64_t limit);

}  // namespace nimbrel::proxy
