// Large blocks on POSIX systems. glibc serves a block of 128 KiB or more with a mapping of its
// own and unmaps it when freed, but after the first such block is freed it raises that
// threshold (up to 32 MiB) to the block's size: every later body of that size then comes from
// the heap of the thread that allocates it, and those heaps keep their pages, also through
// malloc_trim, which leaves the free top of a thread's heap alone. Fixing the threshold turns
// that adjustment off. Other C libraries are left as they are.
#ifndef _WIN32

// (any C library header says whether this is glibc)
#include <cstdlib>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/memory.h"

namespace nimbrel::platform {

void return_large_blocks_when_freed() {
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(__GLIBC__)
        // glibc's own starting value, kept.
        ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(large_block_bytes));
#endif
    });
}

void prepare_pages_for_writing(void* data, std::size_t size) noexcept {
#if defined(MADV_POPULATE_WRITE)
    static const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0 || size == 0) return;
    // Whole pages only: the block's first and last pages may be shared with other blocks,
    // and those are present already.
    const auto first = (reinterpret_cast<std::uintptr_t>(data) + static_cast<std::uintptr_t>(page) - 1) &
                       ~(static_cast<std::uintptr_t>(page) - 1);
    const auto end =
        (reinterpret_cast<std::uintptr_t>(data) + size) & ~(static_cast<std::uintptr_t>(page) - 1);
    if (end <= first) return;
    // Older kernels refuse the request (EINVAL): the pages then fault in one by one.
    (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace nimbrel::platform

#endif
