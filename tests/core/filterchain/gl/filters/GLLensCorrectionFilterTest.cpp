// The GL lens correction against OpenCV's translation, the expansion's own values and a bilinear
// resampling of the expansion evaluated in double in the test.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/filters/GLLensCorrectionFilter.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/MemberLayout.h"

namespace quarn::filterChain {

// The lens-correction filter's uniform locations, an owned record, come first, zeroed.
struct GLLensCorrectionFilterLayout {
    static_assert(std::is_same_v<decltype(GLLensCorrectionFilter::locations_),
                                 std::unique_ptr<GLLensCorrectionFilter::Locations>>);
    static_assert(sizeof(GLLensCorrectionFilter::Locations) == 6 * sizeof(std::int32_t));
    static std::vector<quarn::test::MemberPlace> members(GLLensCorrectionFilter const& f) {
        return {quarn::test::memberPlace("uniform locations", f.locations_),
                quarn::test::memberPlace("displacement texture", f.delta_),
                quarn::test::memberPlace("raw map", f.rawMap_),
                quarn::test::memberPlace("previous frame", f.lastFrame_),
                quarn::test::memberPlace("map dirty", f.mapDirty_),
                quarn::test::memberPlace("map image width", f.mapImageWidth_),
                quarn::test::memberPlace("map image height", f.mapImageHeight_)};
    }
    static bool zeroed(GLLensCorrectionFilter const& f) {
        auto const& l = *f.locations_;
        return l.inputImage == 0 && l.delta == 0 && l.texelWidth == 0 && l.texelHeight == 0 &&
               l.textureWidth == 0 && l.textureHeight == 0;
    }
};

TEST(GLLensCorrectionFilterLayoutTest, LocationsComeFirstAndZeroed) {
    GLLensCorrectionFilter const filter;
    EXPECT_TRUE(quarn::test::inDeclaredOrder(GLLensCorrectionFilterLayout::members(filter)));
    EXPECT_TRUE(GLLensCorrectionFilterLayout::zeroed(filter));
}

namespace {

using test::GlFilterRig;
using test::glBufferOf;
using test::matNear;
using test::readBack;

// A map of cells × rows grid points whose x and y words are made by the functions.
template <typename Word>
std::vector<std::uint16_t> lensMapOf(int cells, int rows, Word&& word) {
    std::vector<std::uint16_t> map(static_cast<std::size_t>(cells * 2 * rows));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cells; ++c) {
            for (int component = 0; component < 2; ++component) {
                map[static_cast<std::size_t>((r * cells + c) * 2 + component)] = word(c, r, component);
            }
        }
    }
    return map;
}

// A smooth image with a sloped and a wavy part, well inside 0 … 65535.
cv::Mat lensScene(int width, int height) {
    cv::Mat image(height, width, CV_16UC1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(
                8000 + 37 * x + 23 * y + std::lround(3000.0 * std::sin(x * 0.11) * std::cos(y * 0.07)));
        }
    }
    return image;
}

// The expansion, then each pixel sampled in double at (x + dx, y + dy) clamped into the image,
// bilinear with the upper neighbours clamped, truncated.
cv::Mat lensOracle(cv::Mat const& image, std::vector<std::uint16_t> const& map, int cells, int rows,
                   std::uint8_t bits) {
    CPUBuffer raw(cells * 2, rows, PixelType::u16c1, Buffer::Flag::noPadding);
    std::copy(map.begin(), map.end(), reinterpret_cast<std::uint16_t*>(raw.getData(0, 0, true)));
    CPUBuffer dx;
    CPUBuffer dy;
    GLLensCorrectionFilter::expandMap(image.cols, image.rows, raw, bits, 0, dx);
    GLLensCorrectionFilter::expandMap(image.cols, image.rows, raw, bits, 1, dy);
    cv::Mat result(image.size(), CV_16UC1);
    int const w = image.cols;
    int const h = image.rows;
    auto pixel = [&](int x, int y) { return static_cast<double>(image.at<std::uint16_t>(y, x)); };
    for (int y = 0; y < h; ++y) {
        auto const* xs = reinterpret_cast<float const*>(std::as_const(dx).getData(0, y));
        auto const* ys = reinterpret_cast<float const*>(std::as_const(dy).getData(0, y));
        for (int x = 0; x < w; ++x) {
            double const px = std::clamp(x + static_cast<double>(xs[x]), 0.0, w - 1.0);
            double const py = std::clamp(y + static_cast<double>(ys[x]), 0.0, h - 1.0);
            int const ix = static_cast<int>(px);
            int const iy = static_cast<int>(py);
            double const tx = px - ix;
            double const ty = py - iy;
            int const jx = std::min(ix + 1, w - 1);
            int const jy = std::min(iy + 1, h - 1);
            double const value = (1 - tx) * ((1 - ty) * pixel(ix, iy) + ty * pixel(ix, jy)) +
                                 tx * ((1 - ty) * pixel(jx, iy) + ty * pixel(jx, jy));
            result.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(value);
        }
    }
    return result;
}

class GLLensCorrection : public test::GlFilterTest {
protected:
    cv::Mat correct(GlFilterRig<GLLensCorrectionFilter>& rig, cv::Mat const& image) {
        auto input = glBufferOf(image, context);
        return rig.run(*input);
    }
};

TEST_F(GLLensCorrection, ZeroMapKeepsTheFrameAndAUnitWordShiftsByTwoPixelsOn480Columns) {
    cv::Mat const image = lensScene(480, 36);
    GlFilterRig<GLLensCorrectionFilter> rig(context);
    auto const zero = lensMapOf(3, 3, [](int, int, int) { return std::uint16_t{0}; });
    rig.filter.setLcfMap(zero.data(), 6, 3, 10);
    EXPECT_TRUE(matNear(correct(rig, image), image, 0.0));

    // 0x0400 is +1.0 with 10 fraction bits: 480 / 240 = 2 pixels on both axes.
    auto const unit = lensMapOf(3, 3, [](int, int, int) { return std::uint16_t{0x0400}; });
    rig.filter.setLcfMap(unit.data(), 6, 3, 10);
    cv::Mat shifted;
    cv::Mat const translation = (cv::Mat_<double>(2, 3) << 1, 0, 2, 0, 1, 2);
    cv::warpAffine(image, shifted, translation, image.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
    EXPECT_TRUE(matNear(correct(rig, image), shifted, 1.0));
}

TEST_F(GLLensCorrection, SmoothMapAgreesWithTheDoubleOracle) {
    std::mt19937 random(70);
    std::uniform_int_distribution<int> displacement(-3 * 1024, 3 * 1024);
    int const cells = 8;
    int const rows = 6;
    auto const map = lensMapOf(cells, rows, [&](int, int, int) {
        return static_cast<std::uint16_t>(static_cast<std::int16_t>(displacement(random)));
    });
    struct Case {
        char const* name;
        int width, height;
    };
    Case const cases[] = {{"240 x 180", 240, 180}, {"odd 97 x 61", 97, 61}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat const image = lensScene(c.width, c.height);
        GlFilterRig<GLLensCorrectionFilter> rig(context);
        rig.filter.setLcfMap(map.data(), cells * 2, rows, 10);
        cv::Mat const corrected = correct(rig, image);
        EXPECT_FALSE(matNear(corrected, image, 1.0));  // the map does move the pixels
        EXPECT_TRUE(matNear(corrected, lensOracle(image, map, cells, rows, 10), 1.0));
    }
}

TEST_F(GLLensCorrection, ZeroFractionBitsActAsTenAndANewSizeRebuildsTheDisplacements) {
    auto const unit = lensMapOf(2, 2, [](int, int, int) { return std::uint16_t{0x0400}; });
    GlFilterRig<GLLensCorrectionFilter> rig(context);
    rig.filter.setLcfMap(unit.data(), 4, 2, 0);
    cv::Mat const small = lensScene(240, 20);
    cv::Mat const large = lensScene(480, 20);
    EXPECT_TRUE(matNear(correct(rig, small), lensOracle(small, unit, 2, 2, 10), 1.0));
    Parameter bits;
    rig.filter.getParameter("nbrFractionBits", bits);
    EXPECT_EQ(bits.getAsUnsignedChar(), 10);
    // One unit is one pixel at 240 columns and two at 480.
    EXPECT_TRUE(matNear(correct(rig, large), lensOracle(large, unit, 2, 2, 10), 1.0));
    EXPECT_FALSE(matNear(lensOracle(large, unit, 2, 2, 10), lensOracle(lensScene(480, 20), unit, 2, 2, 9), 1.0));
}

TEST_F(GLLensCorrection, FrameBeforeAnyMapPassesAndThinFramesAndInlineRunsAreCorrected) {
    cv::Mat const image = lensScene(40, 12);
    GlFilterRig<GLLensCorrectionFilter> rig(context);
    auto labelled = glBufferOf(image, context, ColorSpaceType::rgb);
    ASSERT_TRUE(isSuccess(rig.send(*labelled)));
    EXPECT_TRUE(matNear(readBack(*rig.delivered.last()), image, 0.0));
    EXPECT_EQ(rig.delivered.last()->colorSpace, ColorSpaceType::rgb) << "passed on as it came";

    auto const map = lensMapOf(3, 4, [](int c, int r, int component) {
        return static_cast<std::uint16_t>(static_cast<std::int16_t>((component == 0 ? 300 : -200) * (c + r)));
    });
    rig.filter.setLcfMap(map.data(), 6, 4, 10);
    EXPECT_TRUE(matNear(correct(rig, image), lensOracle(image, map, 3, 4, 10), 1.0));
    EXPECT_EQ(rig.delivered.last()->colorSpace, ColorSpaceType::undefined)
        << "a corrected frame keeps no label of the frame passed on before the map";
    for (cv::Size size : {cv::Size(1, 40), cv::Size(40, 1)}) {
        SCOPED_TRACE(size.width);
        cv::Mat const thin = lensScene(size.width, size.height);
        EXPECT_TRUE(matNear(correct(rig, thin), lensOracle(thin, map, 3, 4, 10), 1.0));
    }

    // An in-place run corrects the caller's frame, which keeps its own frame index and colour
    // space.
    rig.filter.setInline(true);
    auto input = glBufferOf(image, context);
    input->setFrameIndex(4242);
    input->colorSpace = ColorSpaceType::rgb;
    ASSERT_TRUE(isSuccess(rig.filter.getInputPin()->receiveInline(*input)));
    EXPECT_EQ(rig.delivered.last(), input.get());
    EXPECT_TRUE(matNear(readBack(*input), lensOracle(image, map, 3, 4, 10), 1.0));
    EXPECT_EQ(input->getFrameIndex(), 4242u);
    EXPECT_EQ(input->colorSpace, ColorSpaceType::rgb);

    auto bytes = glBufferOf(cv::Mat(4, 4, CV_8UC1, cv::Scalar(1)), context);
    EXPECT_EQ(rig.send(*bytes).code, make_error_code(errc::invalidInput));
}

// init() leaves a re-initialise request standing: frames build the program only while the filter
// is uninitialised, and every compileShaders() call builds it again.
TEST_F(GLLensCorrection, FramesBuildTheProgramOnceAndCompileShadersBuildsItAgain) {
    cv::Mat const image = lensScene(24, 16);
    auto const zero = lensMapOf(2, 2, [](int, int, int) { return std::uint16_t{0}; });
    GlFilterRig<GLLensCorrectionFilter> rig(context);
    rig.filter.setLcfMap(zero.data(), 4, 2, 10);
    unsigned long const before = detail::programCompilationsForTesting();
    for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(matNear(correct(rig, image), image, 0.0));
    EXPECT_EQ(detail::programCompilationsForTesting(), before + 1) << "the first frame builds it";
    for (int call = 1; call <= 2; ++call) {
        EXPECT_TRUE(rig.filter.compileShaders());
        EXPECT_EQ(detail::programCompilationsForTesting(), before + 1 + call);
    }
    EXPECT_TRUE(matNear(correct(rig, image), image, 0.0));
    EXPECT_EQ(detail::programCompilationsForTesting(), before + 3) << "frames build nothing more";
}

// A map one word wide holds no grid point: every frame is refused with errc 3 and nothing is
// delivered. A map of one row or of one grid point a row takes the missing neighbours at that
// row or column, so a constant map of either shape moves the frame as a 2 × 2 one does. A map
// of whole grid points corrects again, whether its width is even or odd.
TEST_F(GLLensCorrection, MapsWithoutAGridPointRefuseFramesAndThinMapsCorrect) {
    cv::Mat const image = lensScene(24, 16);
    GlFilterRig<GLLensCorrectionFilter> rig(context);
    std::uint16_t const words[4] = {0x0400, 0x0400, 0x0400, 0x0400};
    rig.filter.setLcfMap(words, 1, 4, 10);
    auto input = glBufferOf(image, context);
    EXPECT_EQ(rig.send(*input).code, make_error_code(errc::invalidParameter));
    EXPECT_EQ(rig.delivered.count(), 0);

    auto const unit = [](int, int, int) { return std::uint16_t{0x0400}; };
    auto const square = lensMapOf(2, 2, unit);
    rig.filter.setLcfMap(square.data(), 4, 2, 10);
    cv::Mat const moved = correct(rig, image);
    EXPECT_FALSE(matNear(moved, image, 0.0));
    struct Case {
        int cells;
        int rows;
    };
    for (Case const c : {Case{1, 4}, Case{3, 1}, Case{1, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.cells << " grid points a row, " << c.rows << " rows");
        auto const map = lensMapOf(c.cells, c.rows, unit);
        rig.filter.setLcfMap(map.data(), 2 * c.cells, c.rows, 10);
        EXPECT_TRUE(matNear(correct(rig, image), moved, 1.0));
    }

    // An odd width holds width / 2 grid points a row; the spare word at each row's end is not read.
    auto const sloped = lensMapOf(3, 4, [](int c, int r, int component) {
        return static_cast<std::uint16_t>(static_cast<std::int16_t>((component == 0 ? 300 : -200) * (c + r)));
    });
    std::vector<std::uint16_t> oddWidth;
    for (int r = 0; r < 4; ++r) {
        oddWidth.insert(oddWidth.end(), sloped.begin() + r * 6, sloped.begin() + (r + 1) * 6);
        oddWidth.push_back(0x7fff);
    }
    rig.filter.setLcfMap(oddWidth.data(), 7, 4, 10);
    EXPECT_TRUE(matNear(correct(rig, image), lensOracle(image, sloped, 3, 4, 10), 1.0));
}

// The grid spans the image corner to corner: on a 3 × 2 grid over a 5 × 3 image, pixel (0, 0)
// reads grid point (0, 0), the last pixel the last grid point, the middle column grid column 1
// and the middle row halfway between the rows; values are scaled by W / 240.
TEST_F(GLLensCorrection, TheExpansionSpansTheImageCornerToCorner) {
    int const cols = 3;
    int const rows = 2;
    // Grid point (c, r) holds x displacement 1 + c + 3 r and y displacement −(1 + c + 3 r), in
    // units of 2^-10.
    CPUBuffer map(cols * 2, rows, PixelType::u16c1, Buffer::Flag::noPadding);
    auto* words = reinterpret_cast<std::int16_t*>(map.getData(0, 0, true));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            words[r * cols * 2 + 2 * c] = static_cast<std::int16_t>((1 + c + 3 * r) * 1024);
            words[r * cols * 2 + 2 * c + 1] = static_cast<std::int16_t>(-(1 + c + 3 * r) * 1024);
        }
    }
    float const scale = static_cast<float>(5.0 / 240.0);
    for (int component : {0, 1}) {
        SCOPED_TRACE(component);
        float const sign = component == 0 ? 1.0f : -1.0f;
        CPUBuffer out;
        GLLensCorrectionFilter::expandMap(5, 3, map, 10, component, out);
        ASSERT_FALSE(out.isEmpty());
        auto at = [&](int x, int y) { return reinterpret_cast<float const*>(std::as_const(out).getData(0, y))[x]; };
        EXPECT_FLOAT_EQ(at(0, 0), sign * 1.0f * scale);
        EXPECT_FLOAT_EQ(at(4, 2), sign * 6.0f * scale) << "the last grid point reaches the last pixel";
        EXPECT_FLOAT_EQ(at(4, 0), sign * 3.0f * scale);
        EXPECT_FLOAT_EQ(at(0, 2), sign * 4.0f * scale);
        EXPECT_FLOAT_EQ(at(2, 0), sign * 2.0f * scale);
        EXPECT_FLOAT_EQ(at(2, 1), sign * 3.5f * scale) << "halfway between the rows";
        EXPECT_FLOAT_EQ(at(1, 1), sign * 3.0f * scale);
    }
    CPUBuffer column;
    GLLensCorrectionFilter::expandMap(1, 1, map, 10, 0, column);
    EXPECT_FLOAT_EQ(reinterpret_cast<float const*>(std::as_const(column).getData(0, 0))[0],
                    static_cast<float>(1.0 / 240.0)) << "one pixel reads grid point (0, 0)";
}

// A map too large to store (width × height × 2 bytes beyond 2^31 − 1) is refused when it is set,
// and the filter keeps none. The expansion leaves its output alone for a map it cannot read
// within its bounds: no whole grid point a row, other words than u16c1, a component other than
// x (0) and y (1).
TEST_F(GLLensCorrection, MapsTooLargeToStoreOrUnfitToExpandAreRefused) {
    GLLensCorrectionFilter filter;
    std::uint16_t const word = 0;
    EXPECT_THROW(filter.setLcfMap(&word, 70000, 70000, 10), std::invalid_argument);
    EXPECT_EQ(filter.getLcfMap(), nullptr);

    struct Case {
        char const* name;
        int width;
        int height;
        PixelType pixelType;
        int component;
    };
    Case const cases[] = {{"no grid point a row", 1, 3, PixelType::u16c1, 0},
                          {"bytes", 8, 3, PixelType::u8c1, 0},
                          {"a third component", 8, 3, PixelType::u16c1, 2}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly as large as its pixels, so that a read past the map leaves its memory.
        CPUBuffer map(c.width, c.height, c.pixelType, Buffer::Flag::noPadding);
        map.zero();
        CPUBuffer out;
        GLLensCorrectionFilter::expandMap(16, 12, map, 10, c.component, out);
        EXPECT_TRUE(out.isEmpty());
    }
}

}  // namespace
}  // namespace quarn::filterChain
