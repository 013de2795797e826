// Large blocks on Windows. The heap behind the C runtime's malloc already serves every block
// above its virtual-allocation threshold (about 1 MiB on 64-bit systems) with memory of its
// own and releases it as soon as the block is freed, so there is nothing to set; what the
// heap holds of smaller freed blocks goes back through the C runtime's _heapmin.
#ifdef _WIN32

#include <malloc.h>

#include "platform/memory.h"

namespace nimbrel::platform {

void return_large_blocks_when_freed() {}

// Nothing asked of the system here: the pages fault in as they are first written.
void prepare_pages_for_writing(void*, std::size_t) noexcept {}

void release_free_memory() { (void)::_heapmin(); }

}  // namespace nimbrel::platform

#endif
