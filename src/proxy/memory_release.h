#pragma once
// Giving the memory of large bodies back to the system once the exchanges that held them are
// over. While exchanges follow each other, the next bodies reuse a few buffers of the last
// ones (body_buffers.h: fresh pages cost more than the body's bytes); a second after the
// last large body was let go, those go back, and so does what the allocator holds free.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>

#include "platform/memory.h"

namespace nimbrel::proxy {

/// From this many body bytes in one exchange on, its end counts as a large release.
inline constexpr std::uint64_t large_body_bytes = platform::large_block_bytes;

/// How long after the last large release the kept memory goes back.
inline constexpr std::chrono::milliseconds memory_release_delay{1000};

/// Notes that an exchange with `body_bytes` of bodies has ended: when they are many, the
/// kept body buffers and the allocator's free memory are handed back once no other large
/// release has followed for memory_release_delay, by a timer on `executor`. Cheap; safe
/// from any thread.
void note_bodies_released(std::uint64_t body_bytes, const boost::asio::any_io_executor& executor) noexcept;

}  // namespace nimbrel::proxy
