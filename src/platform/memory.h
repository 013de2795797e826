#pragma once
// How the process's allocator hands memory back to the system. The proxy holds whole message
// bodies for a moment, megabytes at a time; an allocator that keeps the pages of freed bodies
// for later leaves the process at its largest size long after the exchanges have ended.

#include <cstddef>

namespace nimbrel::platform {

/// A block of this size or more is large: once return_large_blocks_when_freed() has run, it
/// comes straight from the system (its pages fresh) and goes straight back when freed.
inline constexpr std::size_t large_block_bytes = 128 * 1024;

/// From the first call on, large blocks come straight from the system and go straight back
/// when freed. Later calls do nothing; safe from any thread.
void return_large_blocks_when_freed();

/// Makes the pages of `size` bytes at `data`, about to be written all over, present in one
/// go. Memory fresh from the system otherwise costs one page fault for each of its pages on
/// first touch, and in a virtual machine each fault costs more than writing its page. Only
/// worth it for large blocks; does nothing where the system has no such request, and
/// ignores failure (the pages then fault in as usual).
void prepare_pages_for_writing(void* data, std::size_t size) noexcept;

/// Hands what the allocator holds free of smaller blocks back to the system. Takes a moment
/// (it walks the allocator's free lists); safe from any thread.
void release_free_memory();

}  // namespace nimbrel::platform
