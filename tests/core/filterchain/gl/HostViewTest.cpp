// Host views of GL buffers: never a view of the host mirror, always a download.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/filters/BufferFiles.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "tests/support/GlTestSupport.h"

namespace quarn::filterChain {
namespace {

TEST(GLHostView, AGlBufferIsDownloadedIntoScratchAndNeverViewedInPlace) {
    auto context = test::softwareContext();
    ASSERT_NE(context, nullptr);
    for (PixelType type : {PixelType::u8c3, PixelType::u16c1}) {
        SCOPED_TRACE(static_cast<int>(type));
        CPUBuffer source(7, 3, type);
        for (int y = 0; y < source.height; ++y) {
            // Counts bytes, not pixels: a row of 7 pixels is 21 bytes for u8c3 and 14 for u16c1.
            for (int i = 0; i < source.width * source.getBytesPerPixel(); ++i) {
                // Rows start at 0, 31 and 62 and are at most 21 bytes long, so no value occurs
                // twice and the largest, 62 + 20 = 82, fits a byte. A swapped row or shifted byte
                // would show.
                source.getData(0, y)[i] = static_cast<std::uint8_t>(y * 31 + i);
            }
        }
        GLBuffer buffer(context);
        ASSERT_TRUE(buffer.upload(static_cast<CPUBufferView>(source)));
        buffer.setFrameIndex(9);
        EXPECT_FALSE(asCpuBuffer(buffer).has_value());

        CPUBuffer scratch;
        CPUBufferView const view = asCpuBuffer(buffer, scratch);
        // Equal addresses show that the view lies on scratch, which therefore has to outlive it.
        EXPECT_EQ(view.getData(), static_cast<CPUBuffer const&>(scratch).getData());
        EXPECT_EQ(view.getFrameIndex(), 9u);
        int calls = 0;
        withCpuBuffer(buffer, [&](CPUBufferView const& seen) {
            ++calls;
            for (int y = 0; y < source.height; ++y) {
                int const rowBytes = source.width * source.getBytesPerPixel();
                // Compares row by row and only the pixel bytes, so the two buffers may differ in
                // stride.
                EXPECT_EQ(std::memcmp(seen.getData(0, y), static_cast<CPUBuffer const&>(source).getData(0, y), rowBytes),
                          0);
            }
        });
        // Without this count the test would pass even if the callback, and the comparisons in it,
        // never ran.
        EXPECT_EQ(calls, 1);
    }
}

}  // namespace
}  // namespace quarn::filterChain
