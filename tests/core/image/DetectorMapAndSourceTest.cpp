// The detector map over the system image's map reader, and a format source set from an image.

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/filters/FormatSourceFilter.h"
#include "core/image/DetectorMap.h"
#include "core/image/ThermalImage.h"
#include "legacy/platform/CMap.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/ErrList.h"
#include "tests/core/image/ImageTestSupport.h"

namespace quarn::image {
namespace {

// The bytes of a fixed-point map file, width x height, value 100 + x + 10 · y, 5 fraction bits.
std::vector<unsigned char> detectorMapFileBytes(int width, int height) {
    // The corners are inclusive: a 4 x 3 map spans (0, 0) to (3, 2), and the loading test below
    // reads its width back as 4.
    VREX::CVrexRect rect;
    rect.Set(0, 0, width - 1, height - 1);
    VREX::CMap map(7, rect, 5);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) EXPECT_EQ(map.Set(x, y, static_cast<unsigned short>(100 + x + 10 * y)), ERR_OK);
    }
    char* bytes = nullptr;
    unsigned length = 0;
    EXPECT_EQ(map.Write(&bytes, length), ERR_OK);
    // Takes over the buffer that Write allocated, so it is released with delete[] once the
    // returned vector has copied its bytes.
    std::unique_ptr<char[]> const owned(bytes);
    return std::vector<unsigned char>(bytes, bytes + length);
}

TEST(DetectorMap, StartsEmptyLoadsAMapFileAndKeepsItsContentWhenALoadFails) {
    DetectorMap map;
    EXPECT_EQ(map.getWidth(), 0);
    EXPECT_EQ(map.getHeight(), 0);
    EXPECT_EQ(map.getPixelData(), nullptr);

    std::vector<unsigned char> const file = detectorMapFileBytes(4, 3);
    ASSERT_TRUE(map.load(quarn::span<unsigned char const>(file.data(), file.size())));
    EXPECT_EQ(map.getWidth(), 4);
    EXPECT_EQ(map.getHeight(), 3);
    EXPECT_EQ(map.getFractionBits(), 5);
    DetectorMap const& view = map;
    ASSERT_NE(view.getPixelData(), nullptr);
    // Both accessors give the same address: the map holds one buffer, seen either as fixed-point
    // or as float values.
    EXPECT_EQ(static_cast<void const*>(view.getPixelData()), static_cast<void const*>(view.getFloatData()));
    EXPECT_EQ(view.getPixelData()[0], 100);
    // Row 2, column 3 of a map four wide: 100 + 3 + 10 · 2 = 123, the number as it was set, not
    // shifted by the fraction bits.
    EXPECT_EQ(view.getPixelData()[2 * 4 + 3], 123);

    std::vector<char> const garbage(64, 'x');
    // A buffer that holds no map and an empty one are both refused, and neither may disturb the 4
    // x 3 content loaded before.
    EXPECT_FALSE(map.load(garbage.data(), garbage.size()));
    EXPECT_FALSE(map.load(nullptr, 0));
    EXPECT_EQ(map.getWidth(), 4);
    EXPECT_EQ(map.getPixelData()[2 * 4 + 3], 123);
}

TEST(FormatSourceFilter, TakesTheFormatOfAnImageAndTellsItsPipeline) {
    ThermalImage image = imagetest::rampImage(8, 6);
    auto source = filterChain::FilterFactory::instance().create<filterChain::FormatSourceFilter>(
        filterChain::GenericFilter::deviceType(), nullptr);
    ASSERT_TRUE(source);
    source->setSourceImage(image);  // outside a pipeline: only stored
    // Compares addresses: the filter refers to the image's own format, not to a copy.
    EXPECT_EQ(source->getFormat(), &image.getFormat());
    EXPECT_TRUE(source->getFileloaded());

    ThermalImage other = imagetest::rampImage(4, 4);
    filterChain::GenericPipeline pipeline("p");
    pipeline.addFilter(source.get());
    // With the filter in a pipeline, the same call must also pass the format of the second image
    // on to that pipeline.
    source->setSourceImage(other);
    EXPECT_EQ(pipeline.getFormat(), &other.getFormat());
    EXPECT_EQ(source->getFormat(), &other.getFormat());
}

}  // namespace
}  // namespace quarn::image
