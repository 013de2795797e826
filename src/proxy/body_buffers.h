#pragma once
// Buffers of bodies already written on, kept for the next bodies. Memory fresh from the
// system costs a page fault for every page on its first touch, more than reading the body's
// bytes; a buffer that has held a body is in memory already. A few are kept, and all of them
// go once the exchanges stop (memory_release.h).
//
// A kept buffer still holds the old body's bytes: whoever takes one writes its own bytes
// over them and never shows what lies past what it wrote.

#include <cstddef>
#include <string>

#include "platform/memory.h"

namespace nimbrel::proxy {

/// Buffers smaller than this are left to the allocator: only large blocks cost fresh pages.
inline constexpr std::size_t kept_body_buffer_min = platform::large_block_bytes;
/// At most this many buffers are kept, together at most kept_body_bytes_max.
inline constexpr std::size_t kept_body_buffers_max = 4;
inline constexpr std::size_t kept_body_bytes_max = 64 * 1024 * 1024;

/// Keeps `body`'s buffer for a later body when it is large enough and there is room; else
/// frees it. `body` is left empty either way.
void keep_body_buffer(std::string& body) noexcept;

/// A kept buffer, taken out of the keep: the smallest whose capacity reaches `ideal`, else
/// the largest whose capacity reaches `least`, else an empty string. Its size is what it
/// held before, its contents stale.
std::string take_body_buffer(std::size_t least, std::size_t ideal);

/// Frees every kept buffer.
void drop_kept_body_buffers() noexcept;

}  // namespace nimbrel::proxy
