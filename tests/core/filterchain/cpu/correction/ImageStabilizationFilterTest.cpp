// The CPU image stabilization filter: whole-pixel shifts of a seeded texture found and undone,
// against cv::warpAffine with a constant 0 border, and the first-frame, bound and reset rules.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/correction/CPUImageStabilizationFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using test::bufferOf;
using test::matOf;
using test::sameMat;
using test::SinkRig;

// Tests the filter by cutting frames from one larger texture at known offsets, so the shift it
// must report is known in advance and its output can be compared pixel for pixel with a separately
// computed one. The margin limits those offsets: a view starts at margin - shift, so a shift of 20
// starts at 0 and one of -20 ends at the scene's last column. Beyond 20 either way, cv::Mat
// refuses the rectangle.
constexpr int kStabilizationMargin = 20;

// A seeded texture larger than the frames, from which frames are cut at known offsets.
cv::Mat stabilizationScene(int type, int rows = 96, int cols = 128) {
    return test::randomMat(rows + 2 * kStabilizationMargin, cols + 2 * kStabilizationMargin, type, 77);
}

// The scene's frame moved by (right, down): it shows at (x + right, y + down) what the
// unmoved frame shows at (x, y).
cv::Mat stabilizationView(cv::Mat const& scene, int right, int down, int rows = 96, int cols = 128) {
    // The offsets are subtracted because moving the window left moves the content right: with
    // right = 5 the window starts at column 15, so scene column 20, at x = 0 in the unmoved view,
    // appears at x = 5. The clone gives the view its own pixels instead of a window into the
    // scene.
    return scene(cv::Rect(kStabilizationMargin - right, kStabilizationMargin - down, cols, rows)).clone();
}

// The current frame moved back by the estimate, the uncovered strip 0.
cv::Mat stabilizationUndone(cv::Mat const& current, int dx, int dy) {
    // Without WARP_INVERSE_MAP, warpAffine takes this as the forward mapping x' = x - dx, so
    // output (x, y) reads current (x + dx, y + dy). For dx = 5 and 128 columns, columns 123 to 127
    // would read past the right edge and become 0. Nearest sampling at whole offsets copies values
    // unchanged, which lets the tests demand equality.
    cv::Mat const shift = (cv::Mat_<double>(2, 3) << 1, 0, -dx, 0, 1, -dy);
    cv::Mat out;
    cv::warpAffine(current, out, shift, current.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
    return out;
}

TEST(CPUImageStabilizationFilter, FindsWholePixelShiftsAndMovesTheFrameBack) {
    struct Case {
        int right, down;
    };
    // Both types go through the same shifts, so the estimate and the move back must be exact for
    // integer and for float samples.
    for (int type : {CV_16UC1, CV_32FC1}) {
        cv::Mat const scene = stabilizationScene(type);
        // The shifts cover each axis alone, both signs and both axes together, so a swapped axis
        // or a wrong sign shows up.
        for (auto const& c : {Case{5, 0}, Case{0, -3}, Case{-7, 4}, Case{12, -9}}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " shift " << c.right << "," << c.down);
            // A new rig per case means a new filter without a reference, so the unmoved view
            // really is its first frame.
            SinkRig<CPUImageStabilizationFilter> rig("ImageStabilizationFilter");
            cv::Mat const first = stabilizationView(scene, 0, 0);
            CPUBuffer const* out = rig.run(bufferOf(first, 1));
            ASSERT_NE(out, nullptr);
            // The first frame has nothing to be compared with and must come out unchanged.
            EXPECT_TRUE(sameMat(matOf(*out), first));
            cv::Mat const second = stabilizationView(scene, c.right, c.down);
            out = rig.run(bufferOf(second, 2));
            ASSERT_NE(out, nullptr);
            // The published values are the motion of the content, not the correction: content
            // moved right by 5 gives dx = 5, and the output is moved by -5.
            EXPECT_EQ(rig.filter->getDx(), c.right);
            EXPECT_EQ(rig.filter->getDy(), c.down);
            EXPECT_TRUE(sameMat(matOf(*out), stabilizationUndone(second, c.right, c.down)));
            EXPECT_EQ(out->getFrameIndex(), 2u);
        }
    }
}

TEST(CPUImageStabilizationFilter, CopiesThePixelsOfACallersRowsNotTheirStrides) {
    // Caller memory with padded rows whose last row ends at its last pixel: whole strides
    // copied from or into it would run past its end.
    // Rows of 200 bytes: the filter's own buffers pad them to their stride.
    cv::Mat const scene = stabilizationScene(CV_16UC1, 96, 100);
    cv::Mat const frames[2] = {stabilizationView(scene, 0, 0, 96, 100), stabilizationView(scene, 5, -3, 96, 100)};
    // 100 columns of 2 bytes give 200 bytes of pixels in a stride of 264. The memory holds 264 *
    // 95 + 200 = 25280 bytes, while 96 whole strides would need 25344, 64 more than there are.
    int const rowBytes = frames[0].cols * 2;
    int const stride = rowBytes + 64;
    std::size_t const size = static_cast<std::size_t>(stride) * (frames[0].rows - 1) + rowBytes;
    cv::Mat const expected = stabilizationUndone(frames[1], 5, -3);
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "into the output");
        SinkRig<CPUImageStabilizationFilter> rig("ImageStabilizationFilter");
        rig.filter->setInline(inPlace);
        // Memory and buffers live outside the loop because the checks after it still need them: in
        // place, the returned pointer refers to buffers[1] and its pixels lie in memory[1].
        std::vector<std::uint8_t> memory[2];
        CPUBuffer buffers[2];
        CPUBuffer const* out = nullptr;
        for (int i = 0; i < 2; ++i) {
            // The pattern fills pixels and padding alike. The row copies then replace the first
            // 200 bytes of each row, so the 64 bytes behind them must still hold 0xAB after the
            // run.
            memory[i].assign(size, 0xAB);
            for (int y = 0; y < frames[i].rows; ++y) {
                std::memcpy(memory[i].data() + static_cast<std::size_t>(y) * stride, frames[i].ptr(y), rowBytes);
            }
            ASSERT_TRUE(buffers[i].attach(static_cast<void*>(memory[i].data()), stride, frames[i].cols,
                                          frames[i].rows, PixelType::u16c1));
            buffers[i].updateTimeStamp();
            buffers[i].setFrameIndex(static_cast<std::uint64_t>(i + 1));
            out = inPlace ? rig.runInPlace(buffers[i]) : rig.run(buffers[i]);
            ASSERT_NE(out, nullptr) << i;
        }
        EXPECT_TRUE(sameMat(matOf(*out), expected));
        // The caller's padding stays as it was.
        for (int y = 0; y + 1 < frames[1].rows; ++y) {
            std::uint8_t const* padding = memory[1].data() + static_cast<std::size_t>(y) * stride + rowBytes;
            ASSERT_TRUE(std::all_of(padding, padding + (stride - rowBytes), [](std::uint8_t b) { return b == 0xAB; }))
                << "row " << y;
        }
    }
}

// Each block builds its own rig, so bounds, references and pin types set in one block don't reach
// the next.
TEST(CPUImageStabilizationFilter, EdgeCasesOfTheStream) {
    cv::Mat const scene = stabilizationScene(CV_16UC1);
    cv::Mat const still = stabilizationView(scene, 0, 0);
    cv::Mat const moved = stabilizationView(scene, 5, 0);

    {
        SCOPED_TRACE("a shift of maxShift is published but not applied");
        SinkRig<CPUImageStabilizationFilter> rig("ImageStabilizationFilter");
        // The bound is exclusive: a measured shift of 5 with a bound of 5 still shows in dx, but
        // the frame comes out unmoved.
        rig.filter->setMaxShift(5);
        rig.run(bufferOf(still, 1));
        CPUBuffer const* out = rig.run(bufferOf(moved, 2));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(rig.filter->getDx(), 5);
        EXPECT_TRUE(sameMat(matOf(*out), moved));
    }
    {
        SCOPED_TRACE("maxShift 0 applies nothing");
        SinkRig<CPUImageStabilizationFilter> rig("ImageStabilizationFilter");
        rig.filter->setMaxShift(0);
        rig.run(bufferOf(still, 1));
        CPUBuffer const* out = rig.run(bufferOf(moved, 2));
        ASSERT_NE(out, nullptr);
        // Unlike with the bound of 5 above, the real shift of 5 isn't published here: dx reads 0.
        EXPECT_EQ(rig.filter->getDx(), 0);
        EXPECT_TRUE(sameMat(matOf(*out), moved));
    }
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "a negative maxShift leaves the run in place" : "a negative maxShift leaves the run");
        SinkRig<CPUImageStabilizationFilter> rig("ImageStabilizationFilter");
        rig.filter->setInline(inPlace);
        // Held in a named buffer because in place the returned pointer refers to it, and it is
        // read again after the failed run.
        CPUBuffer first = bufferOf(still, 1);
        CPUBuffer const* out = inPlace ? rig.runInPlace(first) : rig.run(first);
        ASSERT_NE(out, nullptr);
        // The setter accepts the negative value; the error appears when the next frame is run, as
        // a cv::Exception rather than an error code.
        rig.filter->setMaxShift(-1);
        CPUBuffer second = bufferOf(moved, 2);
        EXPECT_THROW(inPlace ? rig.runInPlace(second) : rig.run(second), cv::Exception);
        EXPECT_EQ(rig.deliveries(), 1) << "nothing delivered";
        EXPECT_TRUE(sameMat(matOf(*out), still)) << "the last output stays as it was";
        EXPECT_TRUE(sameMat(matOf(second), moved)) << "the input stays as it was";
        // The reference stays: with a valid bound the same frame is compared with the first.
        rig.filter->setMaxShift(32);
        out = inPlace ? rig.runInPlace(second) : rig.run(second);
        ASSERT_NE(out, nullptr);
        // Had the failed run stored its frame as the reference, the frame would now be compared
        // with itself and dx would be 0.
        EXPECT_EQ(rig.filter->getDx(), 5);
        EXPECT_TRUE(sameMat(matOf(*out), stabilizationUndone(moved, 5, 0)));
    }
    {
        SCOPED_TRACE("a negative maxShift on a frame of another size keeps the last result for a repeat");
        SinkRig<CPUImageStabilizationFilter> rig("ImageStabilizationFilter");
        CPUBuffer const first = bufferOf(still, 1);
        ASSERT_NE(rig.run(first), nullptr);
        rig.filter->setMaxShift(-1);
        // The crop is 64 x 48 against the first frame's 128 x 96, so an output remade before the
        // bound is checked would lose the result that the repeat below expects.
        EXPECT_THROW(rig.run(bufferOf(moved(cv::Rect(0, 0, 64, 48)).clone(), 2)), cv::Exception);
        // The bound setter leaves the filter clean: only a forgotten frame is computed again.
        rig.filter->setMaxShift(32);
        CPUBuffer const* again = rig.run(first);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(sameMat(matOf(*again), still)) << "not the output made anew for the other size";
    }
    {
        SCOPED_TRACE("u8c1 is refused, even by a pin widened to it; the pin's types at the run decide");
        SinkRig<CPUImageStabilizationFilter> rig("ImageStabilizationFilter");
        EXPECT_EQ(rig.run(bufferOf(cv::Mat(16, 16, CV_8UC1, cv::Scalar(3)), 1)), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        // This replaces the pin's set rather than adding to it: u8c1 comes in and u16c1 drops out.
        // The two runs below therefore test separate refusals, the filter's own for u8c1 and the
        // pin's for u16c1.
        rig.filter->getInputPin()->setPixelTypes(EnumFlags<PixelType>(PixelType::u8c1, PixelType::f32c1));
        EXPECT_EQ(rig.run(bufferOf(cv::Mat(16, 16, CV_8UC1, cv::Scalar(3)), 1)), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        EXPECT_EQ(rig.run(bufferOf(still, 2)), nullptr) << "u16c1 is no longer the pin's";
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
    }
    {
        SCOPED_TRACE("reset starts a new reference, keeping dx and dy");
        SinkRig<CPUImageStabilizationFilter> rig("ImageStabilizationFilter");
        rig.run(bufferOf(still, 1));
        rig.run(bufferOf(moved, 2));
        ASSERT_EQ(rig.filter->getDx(), 5);
        rig.filter->reset();
        EXPECT_TRUE(rig.filter->isDirty());
        CPUBuffer const* out = rig.run(bufferOf(moved, 2));  // the same frame, computed again
        ASSERT_NE(out, nullptr);
        // The frame comes out unmoved although dx still reads 5, so dx alone doesn't tell whether
        // the last output was shifted.
        EXPECT_TRUE(sameMat(matOf(*out), moved));
        EXPECT_EQ(rig.filter->getDx(), 5);
        // The reference is now the view at (5, 0), so the view at (-2, 3) differs from it by -2 -
        // 5 = -7 and 3 - 0 = 3. Against the frame from before the reset it would be (-2, 3).
        cv::Mat const back = stabilizationView(scene, -2, 3);
        out = rig.run(bufferOf(back, 3));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(rig.filter->getDx(), -7);
        EXPECT_EQ(rig.filter->getDy(), 3);
        EXPECT_TRUE(sameMat(matOf(*out), stabilizationUndone(back, -7, 3)));
    }
    {
        SCOPED_TRACE("in place the input carries the moved frame, the output's colour space with it");
        SinkRig<CPUImageStabilizationFilter> rig("ImageStabilizationFilter");
        rig.filter->setInline(true);
        CPUBuffer first = bufferOf(still, 1);
        first.colorSpace = ColorSpaceType::gray;
        EXPECT_EQ(rig.runInPlace(first), &first);
        EXPECT_TRUE(sameMat(matOf(first), still));
        EXPECT_EQ(first.colorSpace, ColorSpaceType::gray) << "a first frame stays as it is";
        CPUBuffer second = bufferOf(moved, 2);
        // Set to something other than undefined so that its replacement can be seen.
        second.colorSpace = ColorSpaceType::ycbcrJfif;
        EXPECT_EQ(rig.runInPlace(second), &second);
        EXPECT_EQ(rig.filter->getDx(), 5);
        EXPECT_TRUE(sameMat(matOf(second), stabilizationUndone(moved, 5, 0)));
        EXPECT_EQ(second.colorSpace, ColorSpaceType::undefined) << "the output's, which no run sets";
        EXPECT_EQ(second.getFrameIndex(), 2u);
        // The reference is the raw input: a third frame equal to the moved one has no shift.
        CPUBuffer third = bufferOf(moved, 3);
        rig.runInPlace(third);
        // If the corrected frame had been stored instead, this one would again measure 5.
        EXPECT_EQ(rig.filter->getDx(), 0);
        EXPECT_TRUE(sameMat(matOf(third), moved));
    }
}

TEST(CPUImageStabilizationFilter, AChangedGeometryIsComparedWithTheFrameBefore) {
    // A frame of another size cannot be compared with the one before: it is delivered as zeros,
    // "dx" and "dy" keep their values, and it becomes the reference of the next. A frame of the
    // other pixel type and the same size is compared with the one before, each read as its own.
    cv::Mat const scene = stabilizationScene(CV_16UC1);
    cv::Mat const smallScene = stabilizationScene(CV_16UC1, 90, 112);
    // Every 16-bit integer has an exact float value, so the conversion changes the type without
    // disturbing the texture.
    auto asFloat = [](cv::Mat const& m) {
        cv::Mat f;
        m.convertTo(f, CV_32F);
        return f;
    };
    struct Change {
        char const* name;
        cv::Mat changed;
        bool zeros;
        int dx, dy;  // after the changed frame
        cv::Mat next;
        int nextDx, nextDy;
    };
    // Expected shifts are differences between successive views. The smaller frame can't be
    // compared, so 4, -2 remain from frame 2, and the next view is measured from its (0, 0). The
    // float frame at (1, 0) follows (4, -2), giving -3, 2; the next at (3, 0) gives 2, 0.
    Change const changes[] = {
        {"smaller", stabilizationView(smallScene, 0, 0, 90, 112), true, 4, -2,
         stabilizationView(smallScene, -3, 6, 90, 112), -3, 6},
        {"float", asFloat(stabilizationView(scene, 1, 0)), false, -3, 2, asFloat(stabilizationView(scene, 3, 0)), 2, 0},
    };
    for (auto const& c : changes) {
        SCOPED_TRACE(c.name);
        SinkRig<CPUImageStabilizationFilter> rig("ImageStabilizationFilter");
        rig.run(bufferOf(stabilizationView(scene, 0, 0), 1));
        rig.run(bufferOf(stabilizationView(scene, 4, -2), 2));
        ASSERT_EQ(rig.filter->getDx(), 4);
        CPUBuffer const* out = rig.run(bufferOf(c.changed, 3));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(rig.filter->getDx(), c.dx);
        EXPECT_EQ(rig.filter->getDy(), c.dy);
        cv::Mat const expected = c.zeros ? cv::Mat(c.changed.size(), c.changed.type(), cv::Scalar(0))
                                         : stabilizationUndone(c.changed, c.dx, c.dy);
        EXPECT_TRUE(sameMat(matOf(*out), expected));
        out = rig.run(bufferOf(c.next, 4));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(rig.filter->getDx(), c.nextDx);
        EXPECT_EQ(rig.filter->getDy(), c.nextDy);
        EXPECT_TRUE(sameMat(matOf(*out), stabilizationUndone(c.next, c.nextDx, c.nextDy)));
    }
}

TEST(CPUImageStabilizationFilter, AnOutputThatCannotBeMadeFailsAndKeepsTheReference) {
    cv::Mat const scene = stabilizationScene(CV_16UC1);
    SinkRig<CPUImageStabilizationFilter> rig("ImageStabilizationFilter");
    ASSERT_NE(rig.run(bufferOf(stabilizationView(scene, 0, 0), 1)), nullptr);
    // 40000 x 40000 samples over one row of memory (every row the same): its copy would pass
    // the largest buffer size.
    std::vector<std::uint16_t> row(40000, 7);
    // A stride of 0 makes all rows start at the same address, so 80000 bytes stand for a frame
    // whose packed copy would need 3.2 billion.
    CPUBuffer huge(reinterpret_cast<std::uint8_t*>(row.data()), 0, 40000, 40000, PixelType::u16c1);
    huge.setFrameIndex(2);
    // Empties the capture first, so the lines taken after the run come from that run.
    test::LogCapture::instance().take();
    EXPECT_EQ(rig.run(huge), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::cpuBufferCreationFailed));
    auto const logged = test::LogCapture::instance().take();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().message, "Filter \"ImageStabilizationFilter\" failed: Failed to create a CPUBuffer");
    cv::Mat const moved = stabilizationView(scene, 3, 2);
    CPUBuffer const* out = rig.run(bufferOf(moved, 3));
    ASSERT_NE(out, nullptr);
    // The shift is measured from frame 1. Had the huge frame become the reference, its different
    // size would have made this output zeros and left dx and dy unchanged.
    EXPECT_EQ(rig.filter->getDx(), 3);
    EXPECT_EQ(rig.filter->getDy(), 2);
    EXPECT_TRUE(sameMat(matOf(*out), stabilizationUndone(moved, 3, 2)));
}

}  // namespace
}  // namespace quarn::filterChain
