/*
 * Checks how getSpanColors copies a range of table entries into a CPUBuffer one pixel wide, and
 * how a colour space determines the pixel type of that buffer. TestLut supplies a table whose
 * entries encode their own index. getSpanColors writes one entry per row and rowIndices turns the
 * bytes back into indices, so the expectations can be written as plain table positions. The cases
 * cover direction, shift, clamping and row layout, then the order in which bad requests are
 * refused, and finally an output that starts out on read-only memory.
 */
#include "core/filterchain/ColorLut.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorSpacePixelType.h"

namespace quarn::filterChain {
namespace {

// A table whose entry i holds (i mod 256, i / 256 mod 256, 7).
class TestLut final : public ColorLut {
public:
    TestLut(std::size_t entries, int shift, ColorSpaceType colorSpace) : shift_(shift), colorSpace_(colorSpace) {
        allocateLut(entries);
    }
    quarn::span<Color> getLut() override { return entries_; }
    quarn::span<Color const> getConstLut() const override { return entries_; }
    int getLutShift() const override { return shift_; }
    void setLutShift(int shift) override { shift_ = shift; }
    ColorSpaceType getColorSpace() const override { return colorSpace_; }
    bool allocateLut(std::uint64_t entries) override {
        entries_.resize(entries);
        // Two bytes carry the index, so entries stay distinct up to a table size of 65536: entry
        // 300 becomes (44, 1, 7).
        for (std::size_t i = 0; i < entries; ++i)
            entries_[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 7};
        return true;
    }

private:
    std::vector<Color> entries_;
    int shift_;
    ColorSpaceType colorSpace_;
};

// The entry index written to each row, read back from the colour bytes.
std::vector<int> rowIndices(CPUBuffer const& out) {
    std::vector<int> indices;
    for (int row = 0; row < out.height; ++row) {
        auto const* pixel = out.getData(0, row);
        // The third byte is the same in each entry, so a 7 here shows that the row was filled from
        // the table. A mismatch is recorded and the remaining rows are still read.
        EXPECT_EQ(pixel[2], 7);
        // The shift binds tighter than the bitwise or: bytes (44, 1) give 44 | 256 = 300.
        indices.push_back(pixel[0] | pixel[1] << 8);
    }
    return indices;
}

TEST(ColorLut, NewTablesHaveZeroIdentity) {
    TestLut const lut(4, 0, ColorSpaceType::rgb);
    EXPECT_EQ(lut.getFrameId(), FrameId{});
}

TEST(ColorLutSpanColors, RowsRunFromHighDownTowardLow) {
    struct Case {
        int count;
        std::uint16_t low;
        std::uint16_t high;
        int shift;
        std::vector<int> indices;
    };
    // Row r takes high - r * (high - low) / count, then the shift. For 4 rows over 0..400 the step
    // is 100, so the rows are 400, 300, 200, 100 and low itself is not reached; a shift of 2
    // divides these by 4. For 3 rows over 100..101 the values 101, 100.67, 100.33 truncate to 101,
    // 100, 100.
    Case const cases[] = {
        {4, 0, 400, 0, {400, 300, 200, 100}},
        {4, 0, 400, 2, {100, 75, 50, 25}},
        {3, 100, 101, 0, {101, 100, 100}},             // the step is a fraction; values truncate
        {2, 65535, 0, 0, {0, 32767}},                  // low above high climbs
        {1, 0, 65535, 0, {65535}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " " << c.low << ".." << c.high << " >> " << c.shift);
        // With 65536 entries each 16-bit position has its own entry, so clamping cannot hide a
        // wrong index here.
        TestLut const lut(65536, c.shift, ColorSpaceType::ycbcrJfif);
        CPUBuffer out;
        lut.getSpanColors(out, c.count, c.low, c.high);
        EXPECT_EQ(out.width, 1);
        EXPECT_EQ(out.height, c.count);
        EXPECT_EQ(out.pixelType, PixelType::u8c3);
        EXPECT_EQ(out.stride, 3);  // no padding
        EXPECT_EQ(out.colorSpace, ColorSpaceType::ycbcrJfif);
        EXPECT_EQ(rowIndices(out), c.indices);
    }
}

TEST(ColorLutSpanColors, IndicesPastTheEndTakeTheLastEntry) {
    TestLut const lut(256, 0, ColorSpaceType::rgb);
    CPUBuffer out;
    lut.getSpanColors(out, 4, 0, 1000);
    // The step is 250, giving 1000, 750, 500 and 250. The first three lie beyond entry 255 and are
    // clamped to it, while 250 is used as it is.
    EXPECT_EQ(rowIndices(out), (std::vector<int>{255, 255, 255, 250}));
}

TEST(ColorLutSpanColors, WiderPixelsKeepTheColorInTheFirstThreeBytes) {
    TestLut const lut(65536, 0, ColorSpaceType::bgra);
    CPUBuffer out;
    lut.getSpanColors(out, 2, 0, 10);
    EXPECT_EQ(out.pixelType, PixelType::u8c4);
    EXPECT_EQ(out.stride, 4);
    EXPECT_EQ(rowIndices(out), (std::vector<int>{10, 5}));
}

TEST(ColorLutSpanColors, RefusesNarrowPixelsEmptyTablesAndImpossibleSpans) {
    CPUBuffer out;
    // Gray maps to a single byte per pixel, which cannot hold a three-byte colour. The refusal has
    // to come before the allocation, as the check on out below shows.
    EXPECT_THROW(TestLut(256, 0, ColorSpaceType::gray).getSpanColors(out, 4, 0, 100), std::invalid_argument);
    EXPECT_TRUE(out.isEmpty());  // nothing allocated
    // A span that cannot be made (no rows, or a colour space without pixels) fails as such,
    // whatever the table holds; a span that can be made from an empty table is refused.
    struct Case {
        int lutSize;
        ColorSpaceType colorSpace;
        int count;
        bool allocationFails;
        char const* message;
    };
    Case const cases[] = {
        {256, ColorSpaceType::rgb, 0, true, "Could not allocate color span buffer"},
        {256, ColorSpaceType::undefined, 4, true, "Could not allocate color span buffer"},
        {0, ColorSpaceType::rgb, 0, true, "Could not allocate color span buffer"},
        {0, ColorSpaceType::undefined, 4, true, "Could not allocate color span buffer"},
        {0, ColorSpaceType::rgb, 4, false, "The color table is empty"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.lutSize) + " entries, colour space " +
                     std::to_string(static_cast<int>(c.colorSpace)) + ", count " + std::to_string(c.count));
        // std::invalid_argument is a logic_error and not a runtime_error, so the two handlers tell
        // a refused table from a failed allocation. The std::exception handler has to stay last,
        // since it would catch both.
        try {
            TestLut(c.lutSize, 0, c.colorSpace).getSpanColors(out, c.count, 0, 100);
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_FALSE(c.allocationFails) << e.what();
            EXPECT_STREQ(e.what(), c.message);
        } catch (std::runtime_error const& e) {
            EXPECT_TRUE(c.allocationFails) << e.what();
            EXPECT_STREQ(e.what(), c.message);
        } catch (std::exception const& e) {
            ADD_FAILURE() << "other exception: " << e.what();
        }
    }
    try {
        // A value that is no enumerator is refused with its number in the message, unlike
        // undefined, which ends as a failed allocation above.
        TestLut(256, 0, static_cast<ColorSpaceType>(9)).getSpanColors(out, 4, 0, 100);
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "Invalid ColorSpaceType (9)");
    }
}

TEST(ColorLutSpanColors, ReadOnlyMemoryGivenAsOutputIsNotWritten) {
    std::vector<std::uint8_t> const memory(6, 0xAB);
    // The wrapped memory already has the shape that the call needs, 2 rows of 3 bytes, so matching
    // dimensions alone must not lead to its reuse.
    CPUBuffer out(memory.data(), 3, 1, 2, PixelType::u8c3);
    TestLut(65536, 0, ColorSpaceType::rgb).getSpanColors(out, 2, 0, 10);
    EXPECT_EQ(memory, std::vector<std::uint8_t>(6, 0xAB));
    // Together with the unchanged bytes above, this shows that out now refers to other memory
    // holding the result.
    EXPECT_EQ(rowIndices(out), (std::vector<int>{10, 5}));
}

TEST(PixelTypeOfColorSpace, MapsEveryColorSpaceAndRefusesOthers) {
    struct Case {
        ColorSpaceType colorSpace;
        PixelType pixelType;
    };
    // undefined has a mapping of its own and does not throw; the exception is for values outside
    // the enumeration, such as -1 below.
    Case const cases[] = {
        {ColorSpaceType::undefined, PixelType::undefined}, {ColorSpaceType::ycbcr601, PixelType::u8c3},
        {ColorSpaceType::ycbcrJfif, PixelType::u8c3},      {ColorSpaceType::rgb, PixelType::u8c3},
        {ColorSpaceType::rgba, PixelType::u8c4},           {ColorSpaceType::bgr, PixelType::u8c3},
        {ColorSpaceType::bgra, PixelType::u8c4},           {ColorSpaceType::hsv, PixelType::u8c3},
        {ColorSpaceType::gray, PixelType::u8c1},
    };
    for (auto const& c : cases) EXPECT_EQ(pixelTypeOfColorSpace(c.colorSpace), c.pixelType) << c.colorSpace;
    EXPECT_THROW(pixelTypeOfColorSpace(static_cast<ColorSpaceType>(-1)), std::invalid_argument);
}

}  // namespace
}  // namespace quarn::filterChain
