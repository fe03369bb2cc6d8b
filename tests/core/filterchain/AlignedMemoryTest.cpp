/*
 * Checks the allocator pair behind the buffers: blocks lie on a 16-byte boundary for sizes from 0
 * up to an image of 1228800 bytes, and a size that cannot be had gives null, not an exception.
 */
#include "core/filterchain/AlignedMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace quarn::filterChain::detail {
namespace {

TEST(CacheAlignedMalloc, BlocksAreSixteenByteAlignedWhateverIsAsked) {
    const std::uint64_t sizes[] = {0, 1, 15, 16, 17, 4095, 640 * 480 * 4};
    // 0, 1, 4 and -3 ask for less than the 16 bytes that are checked, so the boundary must hold
    // without help from the request.
    const int alignments[] = {0, 1, 4, 64, -3};
    for (std::uint64_t size : sizes) {
        for (int alignment : alignments) {
            SCOPED_TRACE(testing::Message() << "size " << size << " alignment " << alignment);
            void* block = cacheAlignedMalloc(size, alignment);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
            std::memset(block, 0xA5, size);  // the whole block is writable (ASan checks)
            cacheAlignedFree(block);
        }
    }
}

TEST(CacheAlignedMalloc, ImpossibleSizeGivesNullAndNullIsFreed) {
    EXPECT_EQ(cacheAlignedMalloc(std::numeric_limits<std::uint64_t>::max(), 16), nullptr);
    cacheAlignedFree(nullptr);
}

}  // namespace
}  // namespace quarn::filterChain::detail
