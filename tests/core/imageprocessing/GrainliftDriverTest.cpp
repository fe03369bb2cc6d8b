// Grainlift::create: refused bursts, the fallback, the reported offsets and rotation.
#include "core/imageprocessing/Grainlift.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <optional>
#include <vector>

#include "tests/support/GrainliftBurst.h"

namespace quarn::imageProcessing {
namespace {

namespace gl = quarn::testing::grainlift;

// Values that no expected offset or angle here comes near, so an output still holding them was not
// written.
constexpr int kUntouched = 12345;
constexpr float kUntouchedAngle = 42.5f;

// Receives what create writes through its three pointers. A new object is needed for each call,
// because untouched() can only tell whether anything was written since construction.
struct Outputs {
    int offsetX = kUntouched;
    int offsetY = kUntouched;
    float angle = kUntouchedAngle;

    bool untouched() const {
        return offsetX == kUntouched && offsetY == kUntouched && angle == kUntouchedAngle;
    }
};

// Takes the geometry arguments from the last frame, so they agree with the burst by construction;
// the refusal test calls create directly to make them differ. The burst must not be empty, as
// back() is read first.
quarn::optional<Pixels> run(std::vector<Pixels>& frames, Outputs& outputs, unsigned short rotation = 0) {
    const Pixels& last = frames.back();
    return Grainlift().create(frames, last.width, last.height, last.stride, &outputs.offsetX, &outputs.offsetY,
                              &outputs.angle, rotation);
}

// The clone owns its pixels, so the image can outlive the result it was taken from.
cv::Mat copyOf(const Pixels& pixels) {
    return gl::asMat(pixels).clone();
}

// The bicubic enlargement of a frame, as a 16-bit image.
cv::Mat enlarged(const cv::Mat& frame) {
    // Enlarging in float keeps the bicubic overshoot below 0 and above 65535 until the final
    // conversion, which rounds and clamps once.
    cv::Mat source;
    frame.convertTo(source, CV_32F);
    cv::Mat doubled;
    cv::resize(source, doubled, source.size() * 2, 0, 0, cv::INTER_CUBIC);
    cv::Mat result;
    doubled.convertTo(result, CV_16U);
    return result;
}

// Size and type are compared first because cv::norm throws on matrices that differ in them.
bool identical(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A low-resolution picture large enough for every cut below, its contrast doubled so
// that nearly every block of a frame takes part in the registration.
const cv::Mat& driverPicture() {
    // Built once and shared by the tests. The mapping 2 * v - 3000 leaves the level 3000 in place
    // and doubles each distance from it.
    static const cv::Mat instance = gl::lowResolutionPicture(41, {700, 600}) * 2 - 3000;
    return instance;
}

// Frames of the given size whose content moves by the given whole-pixel steps (x to the
// right, y down), each step relative to the previous frame.
std::vector<cv::Mat> drift(cv::Size size, const std::vector<cv::Point>& steps, unsigned seed = 5) {
    // To move the content right and down, the cut moves left and up: a step of (2, 1) takes the
    // corner from (10, 100) to (8, 99). There is one more frame than steps, so an empty list gives
    // a single frame. The start leaves room for 10 columns and 100 rows of total movement in that
    // direction; a larger sum would leave the picture.
    std::vector<cv::Point> corners = {{10, 100}};
    for (const cv::Point& step : steps) {
        corners.push_back(corners.back() - step);
    }
    return gl::cutFrames(driverPicture(), size, corners, seed);
}

// Ownership must be in one place at a time: each move carries over the same pointer, and the
// object moved from no longer owns it. Otherwise two destructors would release one buffer.
TEST(GrainliftPixels, MovingHandsTheBufferOver) {
    auto* data = new std::uint8_t[8]();
    Pixels first(2, 2, 4, data, true);
    Pixels second(std::move(first));
    EXPECT_EQ(second.data, data);
    EXPECT_TRUE(second.ownsData);
    EXPECT_EQ(first.data, nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state is specified
    EXPECT_FALSE(first.ownsData);

    Pixels third(1, 1, 2, new std::uint8_t[2](), true);
    third = std::move(second);  // releases third's own buffer (ASan reports a leak otherwise)
    EXPECT_EQ(third.data, data);
    EXPECT_FALSE(second.ownsData);

    std::uint8_t borrowed[4] = {};
    // The array lives on the stack, so releasing it from either view or moved would be an invalid
    // delete.
    Pixels view(1, 2, 2, borrowed, false);  // not owned: never released
    Pixels moved(std::move(view));
    EXPECT_EQ(moved.data, borrowed);
}

TEST(GrainliftCreate, RefusesBurstsItCannotHandle) {
    // Two valid frames, 40 x 30, which each case then spoils in one respect.
    const std::vector<cv::Mat> good = drift({40, 30}, {{0, 0}});
    struct Case {
        const char* name;
        // Can change the frames and the arguments of create separately, so a case can make them
        // disagree or give both the same bad value.
        std::function<void(std::vector<Pixels>&, int& width, int& height, int& stride, unsigned short& rotation)> spoil;
    };
    const Case cases[] = {
        {"one frame", [](auto& frames, auto&, auto&, auto&, auto&) { frames.pop_back(); }},
        {"eighteen frames",
         [](auto& frames, auto&, auto&, auto&, auto&) {
             // The clone is made before frames is replaced, so the new burst does not depend on
             // the buffers being released. Eighteen is the count that must be refused.
             std::vector<cv::Mat> many(18, gl::asMat(frames[0]).clone());
             frames = gl::toPixels(many);
         }},
        {"stride argument differs", [](auto&, auto&, auto&, int& stride, auto&) { stride += 2; }},
        {"width argument differs", [](auto&, int& width, auto&, auto&, auto&) { width -= 1; }},
        {"height argument differs", [](auto&, auto&, int& height, auto&, auto&) { height += 1; }},
        {"one frame of another size", [](auto& frames, auto&, auto&, auto&, auto&) { frames[1].height -= 1; }},
        {"null data",
         [](auto& frames, auto&, auto&, auto&, auto&) {
             // Freed by hand, because once the pointer is null the frame has nothing left to
             // release.
             delete[] frames[1].data;
             frames[1].data = nullptr;
         }},
        {"zero width",
         [](auto& frames, int& width, auto&, auto&, auto&) {
             // Argument and frames are both set to 0, so the refusal cannot come from a mismatch
             // between them. The zero height and both stride cases follow the same pattern.
             width = 0;
             for (Pixels& frame : frames) frame.width = 0;
         }},
        {"zero height",
         [](auto& frames, auto&, int& height, auto&, auto&) {
             height = 0;
             for (Pixels& frame : frames) frame.height = 0;
         }},
        {"stride below two bytes a pixel",
         [](auto& frames, auto&, auto&, int& stride, auto&) {
             // One byte less than the 40 * 2 = 80 that a row of 16-bit pixels needs.
             stride = 79;
             for (Pixels& frame : frames) frame.stride = 79;
         }},
        // Rows would not start on a pixel (OpenCV refuses such a step for 16-bit rows).
        {"odd stride",
         [](auto& frames, auto&, auto&, int& stride, auto&) {
             // The buffers are rebuilt with 81-byte rows, so stride and memory agree and only the
             // odd value is left to refuse.
             std::vector<cv::Mat> same;
             for (const Pixels& frame : frames) same.push_back(gl::asMat(frame).clone());
             frames = gl::toPixels(same, 81);
             stride = 81;
         }},
        {"rotation 45", [](auto&, auto&, auto&, auto&, unsigned short& rotation) { rotation = 45; }},
        {"rotation 360", [](auto&, auto&, auto&, auto&, unsigned short& rotation) { rotation = 360; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Pixels> frames = gl::toPixels(good);
        // These match the unspoiled frames, 80 being 40 pixels of two bytes. They are reset for
        // each case, since spoil changes them in place.
        int width = 40;
        int height = 30;
        int stride = 80;
        unsigned short rotation = 0;
        c.spoil(frames, width, height, stride, rotation);
        Outputs outputs;
        const auto result = Grainlift().create(frames, width, height, stride, &outputs.offsetX, &outputs.offsetY,
                                               &outputs.angle, rotation);
        EXPECT_FALSE(result.has_value());
        // A refusal must leave all three outputs alone as well as return nothing.
        EXPECT_TRUE(outputs.untouched());
    }
}

TEST(GrainliftCreate, ReadsRowsAtAnyStrideOfWholePixels) {
    const std::vector<cv::Mat> frames = drift({40, 30}, {{3, 0}});
    std::vector<cv::Mat> results;
    // The rows are packed, then padded by one and by three pixels. The three results must be
    // identical, so padding must not reach the image, and the output is packed whatever the input
    // stride was.
    for (const int stride : {80, 82, 86}) {
        SCOPED_TRACE(stride);
        std::vector<Pixels> pixels = gl::toPixels(frames, stride);
        Outputs outputs;
        const auto result = run(pixels, outputs);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->stride, 2 * result->width);
        EXPECT_TRUE(result->ownsData);
        results.push_back(copyOf(*result));
    }
    EXPECT_TRUE(identical(results[0], results[1]));
    EXPECT_TRUE(identical(results[0], results[2]));
}

TEST(GrainliftCreate, EdgeCasesOfTheDriver) {
    // A checkerboard of the extremes: its bicubic enlargement overshoots both ends.
    cv::Mat board(80, 60, CV_16U, cv::Scalar(0));
    for (int y = 0; y < board.rows; ++y) {
        for (int x = 0; x < board.cols; ++x) {
            // Squares of six pixels alternate between the two extremes: (0, 0) is 65535 and (6, 0)
            // is 0.
            board.at<std::uint16_t>(y, x) = ((x / 6 + y / 6) % 2 == 0) ? 65535 : 0;
        }
    }
    cv::Mat inverted;
    // Bright and dark are exchanged, 3000 becoming 62535, so this frame does not match the
    // original it is paired with below.
    cv::subtract(cv::Scalar(65535), drift({320, 240}, {})[0], inverted);

    // The offsets count only where fallback is false; the zeros in the other rows are
    // placeholders.
    struct Expected {
        bool fallback;  // the result is the enlargement of frame 0, the outputs untouched
        int offsetX;
        int offsetY;
    };
    struct Case {
        const char* name;
        std::vector<cv::Mat> frames;
        Expected expected;
    };
    // The long drift adds up to 17 + 4 * 16 = 81 rows although no single step exceeds 17. With
    // five frames the middle one is two steps from frame 0, so the offset is 2 * (2, 1) = (4, 2).
    // In the last case the content lies at rows 0, 20, 24, 24, 24, 24, 4, -16 and -24, a span of
    // 48 built from steps of at most 20.
    const Case cases[] = {
        {"160 wide with motion", drift({160, 120}, {{3, 2}}), {true, 0, 0}},
        {"81 rows of drift at 640 x 480", drift({640, 480}, {{0, 17}, {0, 16}, {0, 16}, {0, 16}, {0, 16}}),
         {true, 0, 0}},
        {"a single frame passes the selection", {drift({320, 240}, {})[0], inverted}, {true, 0, 0}},
        {"values clamp to 0 and 65535", {board, board.clone()}, {true, 0, 0}},
        {"two identical frames", {drift({320, 240}, {})[0], drift({320, 240}, {})[0]}, {false, 0, 0}},
        {"five frames drifting: frame 0 onto the middle one", drift({320, 240}, {{2, 1}, {2, 1}, {2, 1}, {2, 1}}),
         {false, 4, 2}},
        {"frames at opposite ends of the margins",
         drift({320, 240}, {{0, 20}, {0, 4}, {0, 0}, {0, 0}, {0, 0}, {0, -20}, {0, -20}, {0, -8}}),
         {false, 0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Pixels> frames = gl::toPixels(c.frames);
        Outputs outputs;
        const auto result = run(frames, outputs);
        // ASSERT stops the test here, as the lines below dereference the result. Both the
        // registered path and the fallback must double the size.
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(result->width, 2 * c.frames[0].cols);
        ASSERT_EQ(result->height, 2 * c.frames[0].rows);
        const cv::Mat image = copyOf(*result);
        if (c.expected.fallback) {
            EXPECT_TRUE(identical(image, enlarged(c.frames[0])));
            EXPECT_TRUE(outputs.untouched());
        } else {
            // Without this check, a plain enlargement with plausible offsets would pass as a
            // registered result.
            EXPECT_FALSE(identical(image, enlarged(c.frames[0])));
            EXPECT_EQ(outputs.offsetX, c.expected.offsetX);
            EXPECT_EQ(outputs.offsetY, c.expected.offsetY);
            // The frames only shift and never turn, so the angle must be near zero; it gets a
            // tolerance where the whole-pixel offsets are compared exactly.
            EXPECT_LT(std::abs(outputs.angle), 0.002f);
        }
    }
    // The clamped checkerboard reaches both ends.
    std::vector<Pixels> frames = gl::toPixels({board, board});
    Outputs outputs;
    // Both start at values that fail the checks below, so they pass only if minMaxLoc sets them.
    double low = 1;
    double high = 0;
    // The temporary returned by run lives until the end of this statement, long enough for its
    // pixels to be read here but not after.
    cv::minMaxLoc(gl::asMat(*run(frames, outputs)), &low, &high);
    EXPECT_EQ(low, 0.0);
    EXPECT_EQ(high, 65535.0);
}

TEST(GrainliftCreate, RotationTurnsTheWholeBurstAndTurnsTheResultBack) {
    const std::vector<cv::Mat> landscape = drift({320, 240}, {{2, 1}, {2, 1}});
    std::vector<cv::Mat> portrait;
    for (const cv::Mat& frame : landscape) {
        cv::Mat turned;
        // Turned counterclockwise, so that a rotation of 90 restores the landscape burst before
        // registration.
        cv::rotate(frame, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        portrait.push_back(turned);
    }
    std::vector<Pixels> plainFrames = gl::toPixels(landscape);
    Outputs plain;
    const auto plainResult = run(plainFrames, plain);
    ASSERT_TRUE(plainResult.has_value());
    // Shows that the reference burst was registered; if it had fallen back, the comparisons below
    // would prove nothing. Three frames put the middle one a single step from frame 0, hence the
    // offset (2, 1).
    ASSERT_FALSE(plain.untouched());
    EXPECT_EQ(plain.offsetX, 2);
    EXPECT_EQ(plain.offsetY, 1);
    cv::Mat plainTurned;
    // The result comes back in the orientation of the input, so the portrait runs are compared
    // with the landscape result turned the same way as their frames.
    cv::rotate(copyOf(*plainResult), plainTurned, cv::ROTATE_90_COUNTERCLOCKWISE);

    struct Case {
        const char* name;
        const std::vector<cv::Mat>* frames;
        unsigned short rotation;
        bool fallback;
    };
    const Case cases[] = {
        {"portrait turned 90: the landscape burst", &portrait, 90, false},
        {"portrait turned 180 is turned 90", &portrait, 180, false},
        {"portrait unturned: not registered", &portrait, 0, true},
        // Turned, a landscape burst is a portrait one: no tuning row, so the enlargement.
        {"landscape turned 90 becomes portrait: not registered", &landscape, 90, true},
        {"landscape turned 270 becomes portrait: not registered", &landscape, 270, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Pixels> frames = gl::toPixels(*c.frames);
        Outputs outputs;
        const auto result = run(frames, outputs, c.rotation);
        ASSERT_TRUE(result.has_value());
        // The size follows the frames as passed in, before any turning: a 240 x 320 portrait gives
        // 480 x 640.
        ASSERT_EQ(result->width, 2 * (*c.frames)[0].cols);
        ASSERT_EQ(result->height, 2 * (*c.frames)[0].rows);
        if (c.fallback) {
            EXPECT_TRUE(outputs.untouched());
        } else {
            // Registered as the landscape burst; offsets turned with the table for 90.
            EXPECT_TRUE(identical(copyOf(*result), plainTurned));
            // A quarter turn counterclockwise takes (x, y) to (y, -x), so the landscape offset (2,
            // 1) is reported as (1, -2). The angle does not change.
            EXPECT_EQ(outputs.offsetX, plain.offsetY);
            EXPECT_EQ(outputs.offsetY, -plain.offsetX);
            EXPECT_EQ(outputs.angle, plain.angle);
        }
    }

    // Turned 180 degrees, the landscape burst moves the other way; turned back, the
    // offsets are the unturned ones.
    std::vector<Pixels> frames = gl::toPixels(landscape);
    Outputs upsideDown;
    const auto result = run(frames, upsideDown, 180);
    ASSERT_TRUE(result.has_value());
    // A half turn keeps the burst landscape, so it is registered and the width is 2 * 320.
    EXPECT_EQ(result->width, 640);
    EXPECT_EQ(upsideDown.offsetX, plain.offsetX);
    EXPECT_EQ(upsideDown.offsetY, plain.offsetY);
}

}  // namespace
}  // namespace quarn::imageProcessing
