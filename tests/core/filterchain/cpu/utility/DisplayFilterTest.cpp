// The CPU display filter: the SDL2 window on SDL's dummy video driver, read back through the
// library's own SDL_RenderReadPixels; the pixel types, the window size, the events; and
// OpenCV's window with SDL hidden.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <SDL2/SDL.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/SharedLibrary.h"
#include "core/filterchain/cpu/utility/CPUDisplayFilter.h"
#include "core/filterchain/gl/HardwareConfiguration.h"
#include "core/filterchain/gl/Sdl2Wrapper.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnvironment.h"

namespace quarn::filterChain {
namespace {

using DisplayRgb = std::array<int, 3>;

// A buffer holding the matrix; s32 matrices are copied row by row (upload takes no s32).
CPUBuffer displayBufferOf(cv::Mat const& pixels, ColorSpaceType space) {
    // The colour space is used only on this path; the s32 copy below keeps whatever space a new
    // buffer starts with.
    if (pixels.type() != CV_32SC1) return test::bufferOf(pixels, 1, space);
    CPUBuffer buffer(pixels.cols, pixels.rows, PixelType::s32c1);
    cv::Mat to = test::matOf(buffer);
    // copyTo reallocates its destination when size or type differ, so the buffer must have exactly
    // the matrix's size and type; otherwise the pixels would land in a new matrix and never reach
    // the buffer.
    pixels.copyTo(to);
    buffer.setFrameIndex(1);
    return buffer;
}

// A host buffer whose pixels can never be downloaded.
class UndownloadableBuffer final : public CPUBuffer {
public:
    using CPUBuffer::CPUBuffer;
    using CPUBuffer::download;
    // It fails whatever the arguments are. Overriding one overload would hide the inherited ones,
    // which is why the class names them in a using declaration.
    bool download(std::uint8_t*, int, int, int, quarn::optional<AsyncParameters>) const override { return false; }
};

// The SDL2 library the filter loaded, with the functions the test reads the window through.
class SdlDisplay : public ::testing::Test {
protected:
    // The variable must be set before SDL starts its video subsystem, so it is set here, ahead of
    // the filter that SetUp creates.
    SdlDisplay() : driver_("SDL_VIDEODRIVER", "dummy") {}

    // The caller spells out the whole function pointer type. Nothing checks it against the
    // library, so a wrong signature compiles and is undefined behaviour when called.
    template <typename Function>
    Function symbol(char const* name) {
        return reinterpret_cast<Function>(getSdl2Library().fetch().getSymbol(name));
    }

    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test meets the null
        // display.
        if (!Sdl2Wrapper::instance().isLoaded()) GTEST_SKIP() << "SDL2 is not installed";
        display = std::make_unique<CPUDisplayFilter>("display test");
    }

    // The window the filter opened (the newest one).
    SDL_Window* window() {
        // SDL numbers windows upwards from 1 and returns null for an id without a window, so the
        // last hit is the newest. The scan ends at id 63; a later window would not be found.
        auto const fromId = symbol<SDL_Window* (*)(Uint32)>("SDL_GetWindowFromID");
        SDL_Window* newest = nullptr;
        for (Uint32 id = 1; id < 64; ++id) {
            if (SDL_Window* found = fromId(id)) newest = found;
        }
        return newest;
    }

    cv::Size windowSize() {
        int width = 0;
        int height = 0;
        symbol<void (*)(SDL_Window*, int*, int*)>("SDL_GetWindowSize")(window(), &width, &height);
        return {width, height};
    }

    // Reads a single pixel. The coordinates are image coordinates only while the window has the
    // size of the frame, as it does after an update that was accepted.
    DisplayRgb shownAt(int x, int y) {
        SDL_Renderer* renderer = symbol<SDL_Renderer* (*)(SDL_Window*)>("SDL_GetRenderer")(window());
        // ASSERT_NE needs a function returning void, so a missing renderer is only recorded here
        // and the read below still runs.
        EXPECT_NE(renderer, nullptr);
        // RGB24 fills three bytes; the fourth only pads the row to the pitch of 4 passed below.
        std::array<std::uint8_t, 4> rgb{};
        SDL_Rect const pixel{x, y, 1, 1};
        auto const read = symbol<int (*)(SDL_Renderer*, SDL_Rect const*, Uint32, void*, int)>("SDL_RenderReadPixels");
        EXPECT_EQ(read(renderer, &pixel, SDL_PIXELFORMAT_RGB24, rgb.data(), 4), 0);
        return {rgb[0], rgb[1], rgb[2]};
    }

    void push(Uint32 type) {
        SDL_Event event{};
        event.type = type;
        // SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a
        // negative value on error. The assertion leaves this helper only, not the test that called
        // it.
        ASSERT_EQ(symbol<int (*)(SDL_Event*)>("SDL_PushEvent")(&event), 1);
    }

    // Declared before the display and so destroyed after it: the dummy driver stays selected until
    // the filter has closed its window.
    quarn::testing::ScopedEnvironment const driver_;
    std::unique_ptr<CPUDisplayFilter> display;
};

TEST_F(SdlDisplay, ShowsEveryAcceptedPixelTypeInItsColours) {
    EXPECT_EQ(windowSize(), cv::Size(100, 100)) << "until the first frame";
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        char const* name;
        cv::Mat pixels;
        // For 8-bit colour the space decides the channel order: 10, 20, 30 is shown as it stands
        // for rgb and reversed for bgr. Without a matching space, three channels are read as RGB
        // but four as BGRA.
        ColorSpaceType space;
        std::vector<DisplayRgb> expected;  // one per column of the first row
    };
    // The middle values of the normalised cases lie halfway between the smallest and the largest:
    // (2000 - 1000) / 2000, (5 + 5) / 20 and (0.5 + 2) / 5 are all 0.5, and 127.5 loses its
    // fraction. The u8 greys are not stretched: 77 stays 77, where a range of 0 to 200 would have
    // made it 98.
    Case const cases[] = {
        {"f32: 0.5 of the range is 127", (cv::Mat_<float>(1, 3) << -2.0f, 0.5f, 3.0f), ColorSpaceType::undefined,
         {{0, 0, 0}, {127, 127, 127}, {255, 255, 255}}},
        {"u8c1 grey", (cv::Mat_<std::uint8_t>(1, 3) << 0, 77, 200), ColorSpaceType::undefined,
         {{0, 0, 0}, {77, 77, 77}, {200, 200, 200}}},
        {"u16 normalised", (cv::Mat_<std::uint16_t>(1, 3) << 1000, 2000, 3000), ColorSpaceType::undefined,
         {{0, 0, 0}, {127, 127, 127}, {255, 255, 255}}},
        {"s32 normalised", (cv::Mat_<std::int32_t>(1, 3) << -5, 5, 15), ColorSpaceType::undefined,
         {{0, 0, 0}, {127, 127, 127}, {255, 255, 255}}},
        {"u8c3 rgb", cv::Mat(1, 3, CV_8UC3, cv::Scalar(10, 20, 30)), ColorSpaceType::rgb, {{10, 20, 30}}},
        {"u8c3 bgr", cv::Mat(1, 3, CV_8UC3, cv::Scalar(10, 20, 30)), ColorSpaceType::bgr, {{30, 20, 10}}},
        {"u8c3 outside the RGB family", cv::Mat(1, 3, CV_8UC3, cv::Scalar(10, 20, 30)), ColorSpaceType::ycbcrJfif,
         {{10, 20, 30}}},
        {"u8c4 rgba", cv::Mat(1, 3, CV_8UC4, cv::Scalar(10, 20, 30, 255)), ColorSpaceType::rgba, {{10, 20, 30}}},
        {"u8c4 bgra", cv::Mat(1, 3, CV_8UC4, cv::Scalar(10, 20, 30, 255)), ColorSpaceType::bgra, {{30, 20, 10}}},
        {"u8c4 other", cv::Mat(1, 3, CV_8UC4, cv::Scalar(10, 20, 30, 255)), ColorSpaceType::undefined,
         {{30, 20, 10}}},
        {"f32 NaN is black", (cv::Mat_<float>(2, 2) << 0.0f, 1.0f, nan, 0.5f), ColorSpaceType::undefined,
         {{0, 0, 0}, {255, 255, 255}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each buffer here has frame index 1, so the filter has to draw a frame even when its
        // index equals that of the one before.
        CPUBuffer buffer = displayBufferOf(c.pixels, c.space);
        ASSERT_TRUE(isSuccess(dynamic_cast<InputPin&>(*display->getPin("input")).receive(buffer)));
        EXPECT_EQ(windowSize(), c.pixels.size());
        for (std::size_t x = 0; x < c.expected.size(); ++x) {
            EXPECT_EQ(shownAt(static_cast<int>(x), 0), c.expected[x]) << "column " << x;
        }
    }
    // This reads the second row of the last case, which is still on display, so the NaN case has
    // to stay at the end of the table.
    EXPECT_EQ(shownAt(0, 1), (DisplayRgb{0, 0, 0})) << "NaN";
}

TEST_F(SdlDisplay, RefusesOtherPixelTypesAndLeavesTheWindowAlone) {
    // A known picture of another size than the refused 8 x 8 buffers: a refusal that still resized
    // or drew would show in the window size or in the grey 90.
    CPUBuffer shown = test::bufferOf(cv::Mat(2, 2, CV_8UC1, cv::Scalar(90)));
    ASSERT_TRUE(isSuccess(display->update(shown)));
    for (PixelType type : {PixelType::u16c2, PixelType::s16c1, PixelType::f16c1, PixelType::f32c2, PixelType::f32c4}) {
        SCOPED_TRACE(static_cast<int>(type));
        CPUBuffer refused(8, 8, type);
        FilterResult result;
        auto const lines = test::linesLoggedBy([&] { result = display->update(refused); });
        EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
        EXPECT_FALSE(lines.empty());
        EXPECT_EQ(windowSize(), cv::Size(2, 2));
        EXPECT_EQ(shownAt(1, 1), (DisplayRgb{90, 90, 90}));
    }
    // A frame whose pixels cannot be had is not drawn.
    UndownloadableBuffer unreadable(2, 2, PixelType::u8c3);
    FilterResult result;
    auto const lines = test::linesLoggedBy([&] { result = display->update(unreadable); });
    EXPECT_EQ(result.code, make_error_code(errc::executionFailed));
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(shownAt(1, 1), (DisplayRgb{90, 90, 90}));
}

// Views on host memory are shown like the buffers they look into: the 8-bit ones as they are,
// the others through a copy that is normalised.
TEST_F(SdlDisplay, ShowsViewsOfEveryAcceptedKind) {
    CPUBuffer const colour = test::bufferOf(cv::Mat(1, 3, CV_8UC3, cv::Scalar(10, 20, 30)), 1, ColorSpaceType::rgb);
    CPUBuffer const grey = test::bufferOf((cv::Mat_<std::uint8_t>(1, 3) << 0, 77, 200));
    CPUBuffer const signal =
        displayBufferOf((cv::Mat_<std::uint16_t>(1, 3) << 1000, 2000, 3000), ColorSpaceType::undefined);
    struct Case {
        char const* name;
        // Only a reference, so the three buffers above must outlive the table and the views made
        // from it.
        CPUBuffer const& viewed;
        std::vector<DisplayRgb> expected;
    };
    Case const cases[] = {
        {"u8c3", colour, {{10, 20, 30}, {10, 20, 30}, {10, 20, 30}}},
        {"u8c1", grey, {{0, 0, 0}, {77, 77, 77}, {200, 200, 200}}},
        {"u16c1", signal, {{0, 0, 0}, {127, 127, 127}, {255, 255, 255}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CPUBufferView const view = c.viewed;
        ASSERT_TRUE(isSuccess(display->update(view)));
        for (std::size_t x = 0; x < c.expected.size(); ++x) {
            EXPECT_EQ(shownAt(static_cast<int>(x), 0), c.expected[x]) << "column " << x;
        }
    }
}

TEST_F(SdlDisplay, ClosingReleasesTheBuffersThenTheTextureRendererAndWindow) {
    // A frame is shown first because the expected list includes a texture.
    ASSERT_TRUE(isSuccess(display->update(test::bufferOf(cv::Mat(2, 2, CV_8UC1, cv::Scalar(90))))));
    // The result is dropped on purpose: entries left by filters of earlier tests would otherwise
    // stand before the four expected ones.
    CPUDisplayFilter::takeSdlTeardownForTests();
    // Destroying the filter runs the teardown. Destroying an SDL renderer also frees its textures,
    // so a texture released after its renderer would be a dangling pointer.
    display.reset();
    EXPECT_EQ(CPUDisplayFilter::takeSdlTeardownForTests(),
              (std::vector<std::string>{"buffers", "texture", "renderer", "window"}));
}

TEST_F(SdlDisplay, PollIsFalseAfterAQuitOrAKeyAndResizeSetsTheWindow) {
    EXPECT_TRUE(display->poll());
    push(SDL_QUIT);
    // One poll consumes the event, so false is reported once and the next poll is true again.
    EXPECT_FALSE(display->poll());
    EXPECT_TRUE(display->poll());
    push(SDL_KEYDOWN);
    EXPECT_FALSE(display->poll());
    display->resize(Size{64, 32});
    EXPECT_EQ(windowSize(), cv::Size(64, 32));
}

// OpenCV's window through its Qt back end on Qt's offscreen platform: Qt's X11 platform asks
// libxkbcommon-x11 for the keymap, whose length-bounded string copy the address sanitizer's
// strict string checks refuse, so the window is not put on an X display here.
TEST(OpenCvDisplay, ShowsPollsResizesAndClosesItsWindow) {
    quarn::testing::ScopedEnvironment const platform("QT_QPA_PLATFORM", "offscreen");
    // The switch is static and outlives this test. It has to be on before the filter is
    // constructed, and the inner block destroys the filter before it is turned off again. The
    // checks in between are EXPECTs, so a failed one still reaches the reset.
    CPUDisplayFilter::hideSdlForTests(true);
    {
        CPUDisplayFilter filter("opencv display test", 10, 20);
        CPUBuffer frame = test::bufferOf(test::randomMat(24, 32, CV_8UC3, 3), 1, ColorSpaceType::bgr);
        EXPECT_TRUE(isSuccess(filter.update(frame)));
        CPUBuffer floats = test::bufferOf(test::randomMat(24, 32, CV_32FC1, 3));
        EXPECT_TRUE(isSuccess(filter.update(floats)));
        EXPECT_TRUE(filter.poll()) << "no key pressed";
        filter.resize(Size{64, 48});
        // Both refusals give the same codes as on the SDL window: a bad type is invalidInput, a
        // failed download executionFailed.
        EXPECT_EQ(filter.update(CPUBuffer(4, 4, PixelType::f32c2)).code, make_error_code(errc::invalidInput));
        EXPECT_EQ(filter.update(UndownloadableBuffer(4, 4, PixelType::u8c3)).code,
                  make_error_code(errc::executionFailed));
    }
    CPUDisplayFilter::hideSdlForTests(false);
}

}  // namespace
}  // namespace quarn::filterChain
