#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace nimbrel::platform {
namespace {

// Asking for pages to be made present must never touch what they already hold: a block is
// often prepared with the bytes of its neighbours (or its own start) already written.
TEST(Memory, PreparingPagesKeepsWhatTheyHold) {
    constexpr std::size_t size = 1024 * 1024 + 123;
    std::string block;
    block.reserve(size);
    block.assign(size / 2, 'a');
    const std::size_t offsets[] = {0, 1, 4095, 4097};
    for (std::size_t offset : offsets) {
        prepare_pages_for_writing(block.data() + offset, size - offset);
        EXPECT_EQ(block, std::string(size / 2, 'a')) << offset;
    }
    block.append(size - block.size(), 'b');
    EXPECT_EQ(block.substr(size / 2, 3), "bbb");
    // Nothing to do, and nothing done, for empty and sub-page ranges.
    prepare_pages_for_writing(block.data(), 0);
    prepare_pages_for_writing(block.data() + 1, 10);
    EXPECT_EQ(block.front(), 'a');
    EXPECT_EQ(block.back(), 'b');
}

}  // namespace
}  // namespace nimbrel::platform
