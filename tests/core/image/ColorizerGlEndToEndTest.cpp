// The colorizer end to end on OpenGL ES against the CPU: one radiometric image made here (a
// signal scene, a visual image and measurements) rendered in every fusion mode with the overlay
// on, by a colorizer for gpuOpengl (llvmpipe) and one for the CPU. The two pictures agree within
// 3 LSB outside the overlay's drawn pixels; both overlays are given the image's size as their
// display size (their defaults differ), so they draw the same shapes. Where the overlay is drawn
// the two differ on purpose: the GL overlay mixes by the drawn overlay's own alpha, the CPU one
// weights the image by "alpha" / 255 wherever anything is drawn. Each picture is written
// as a PNG into the test's scratch directory, named on the output while the test runs, and
// removed after it.

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/filterchain/Buffer.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/interfaces/utility/OverlayFilter.h"
#include "core/formats/Fusiondata.h"
#include "core/image/ColorizeFilter.h"
#include "core/image/ColorizerBase.h"
#include "core/image/ThermalImage.h"
#include "core/image/fusion/Fusion.h"
#include "core/image/measurements/Measurements.h"
#include "tests/core/image/ImageTestSupport.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::image {
namespace {

using filterChain::DeviceType;
using filterChain::PixelType;

constexpr int kGlSceneWidth = 80;
constexpr int kGlSceneHeight = 60;

// An image of a warm disc on a sloped background, a visual image of soft colour gradients,
// and two spots and a box to draw.
struct GlEndToEndScene {
    GlEndToEndScene() {
        image.create(Size{kGlSceneWidth, kGlSceneHeight}, Size{kGlSceneWidth, kGlSceneHeight});
        image.getThermalParameters()->setAdjustParameters({-23000, 1.0f});
        imagetest::Counts counts(static_cast<std::size_t>(kGlSceneWidth) * kGlSceneHeight);
        for (int y = 0; y < kGlSceneHeight; ++y) {
            for (int x = 0; x < kGlSceneWidth; ++x) {
                int const dx = x - 50;
                int const dy = y - 25;
                bool const disc = dx * dx + dy * dy < 15 * 15;
                counts[static_cast<std::size_t>(y) * kGlSceneWidth + x] =
                    static_cast<std::uint16_t>(24000 + 10 * x + 5 * y + (disc ? 1500 : 0));
            }
        }
        imagetest::writeCounts(image, counts, kGlSceneWidth, kGlSceneHeight);
        visual.resize(static_cast<std::size_t>(kGlSceneWidth) * kGlSceneHeight * 3);
        for (int y = 0; y < kGlSceneHeight; ++y) {
            for (int x = 0; x < kGlSceneWidth; ++x) {
                std::uint8_t* p = &visual[(static_cast<std::size_t>(y) * kGlSceneWidth + x) * 3];
                p[0] = static_cast<std::uint8_t>(40 + 2 * x + y);
                p[1] = static_cast<std::uint8_t>(100 + x);
                p[2] = static_cast<std::uint8_t>(160 - y);
            }
        }
        EXPECT_FALSE(image.getFrame().getFusionData()->setVisualData(
            filterChain::CPUBufferView(visual.data(), kGlSceneWidth * 3, kGlSceneWidth, kGlSceneHeight, PixelType::u8c3)));
        image.getMeasurements()->addSpot(20, 15);
        image.getMeasurements()->addSpot(50, 25);
        image.getMeasurements()->addRectangle(Rectangle{8, 30, 24, 20}, true, true);
    }

    ThermalImage image;
    std::vector<std::uint8_t> visual;
};

// The scene's picture in RGB with the overlay, read back; empty when the render fails. When
// drawn is given, it receives the pixels the overlay drew on (non-zero where drawn).
cv::Mat renderGlEndToEnd(ThermalImage const& image, DeviceType device, cv::Mat* drawn = nullptr) {
    ThermalImageColorizer colorizer(image, device);
    colorizer.colorizeFilter->setOutputColorSpace(ColorSpaceType::rgb);
    auto* overlay = dynamic_cast<filterChain::OverlayFilter*>(colorizer.colorizeFilter->getOverlayFilter());
    if (overlay == nullptr) return {};
    overlay->setDisplayWidthPx(kGlSceneWidth);
    overlay->setDisplayHeightPx(kGlSceneHeight);
    filterChain::Buffer const* picture = colorizer.render(true);
    cv::Mat pixels;
    if (picture == nullptr || !picture->download(pixels)) return {};
    if (drawn != nullptr) {
        filterChain::CPUBuffer const host(pixels.cols, pixels.rows,
                                          pixels.channels() == 4 ? PixelType::u8c4 : PixelType::u8c3);
        auto const view = overlay->getOverlay(host);
        cv::Mat drawnOverlay;
        if (!view || !view->download(drawnOverlay)) return {};
        cv::extractChannel(drawnOverlay, *drawn, 3);
    }
    return pixels;
}

void writeGlEndToEndPicture(quarn::testing::ScratchDirectory const& folder, std::string const& name,
                            cv::Mat const& rgb) {
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, rgb.channels() == 4 ? cv::COLOR_RGBA2BGR : cv::COLOR_RGB2BGR);
    EXPECT_TRUE(cv::imwrite(folder / (name + ".png"), bgr)) << name;
}

TEST(ColorizerOnOpenGlEs, EveryFusionModeWithTheOverlayRendersAsOnTheCpu) {
    GlEndToEndScene scene;
    fusion::Fusion& fusion = *scene.image.getFusion();
    fusion.setBlending({0.4, fusion::ColorMode::color});
    fusion.setVantix({2.0});
    fusion.setThermalFusionMinMax(24800, 26500);
    fusion.setPictureInPicture({Rectangle{30, 10, 36, 30}, fusion::ColorMode::color, 0.0});
    struct Mode {
        char const* name;
        fusion::FusionMode mode;
        double tolerance;
        int margin;  // border columns and rows left out of the comparison
    };
    // The GL programs compute what the CPU filters compute, but colour night vision goes through
    // HSV and back: the GL conversions take the float YCbCr and HSV formulas where the CPU
    // conversion takes OpenCV's integer forms (each step a few codes apart), and OpenCV's HSV to
    // RGB rounds the last pixels of a row (after its vector blocks) where the blocks truncate. The GL
    // Vantix fusion's box blur repeats the edge pixels where the CPU one mirrors them, so the two
    // are compared inside a margin of the widest blur's radius (4).
    Mode const modes[] = {{"none", fusion::FusionMode::thermalOnly, 3.0, 0},
                          {"blending", fusion::FusionMode::blending, 3.0, 0},
                          {"thermal", fusion::FusionMode::thermalFusion, 3.0, 0},
                          {"vantix", fusion::FusionMode::vantix, 3.0, 4},
                          {"picture-in-picture", fusion::FusionMode::pictureInPicture, 3.0, 0},
                          {"colour-night-vision", fusion::FusionMode::colorNightVision, 6.0, 0}};
    quarn::testing::ScratchDirectory const folder;
    std::cout << "[ pictures ] " << folder.path() << "\n";
    for (Mode const& mode : modes) {
        SCOPED_TRACE(mode.name);
        fusion.setFusionMode(mode.mode);
        cv::Mat const onCpu = renderGlEndToEnd(scene.image, DeviceType::cpu);
        cv::Mat drawn;
        cv::Mat const onGl = renderGlEndToEnd(scene.image, DeviceType::gpuOpengl, &drawn);
        ASSERT_FALSE(onCpu.empty());
        ASSERT_FALSE(onGl.empty());
        ASSERT_EQ(drawn.size(), onGl.size());
        EXPECT_GT(cv::countNonZero(drawn), 0) << "the overlay is drawn";
        writeGlEndToEndPicture(folder, std::string(mode.name) + "-cpu", onCpu);
        writeGlEndToEndPicture(folder, std::string(mode.name) + "-gpuOpengl", onGl);
        ASSERT_EQ(onGl.size(), onCpu.size());
        ASSERT_EQ(onGl.type(), onCpu.type());
        cv::Rect const inside(mode.margin, mode.margin, onGl.cols - 2 * mode.margin, onGl.rows - 2 * mode.margin);
        cv::Mat difference;
        cv::absdiff(onGl(inside).reshape(1), onCpu(inside).reshape(1), difference);
        if (mode.mode == fusion::FusionMode::pictureInPicture) {
            // The GL filter tests the rectangle at pixel centres and leaves out its last column
            // and row, where the CPU filter includes them (each as its own rule gives).
            int const channels = onGl.channels();
            for (int c = 0; c < channels; ++c) {
                difference.col((30 + 36 - 1) * channels + c).rowRange(10, 10 + 30).setTo(0);
            }
            difference.row(10 + 30 - 1).colRange(30 * channels, (30 + 36) * channels).setTo(0);
        }
        for (int y = 0; y < difference.rows; ++y) {
            for (int x = 0; x < inside.width; ++x) {
                if (drawn.at<std::uint8_t>(y + mode.margin, x + mode.margin) == 0) continue;
                for (int c = 0; c < onGl.channels(); ++c) difference.at<std::uint8_t>(y, x * onGl.channels() + c) = 0;
            }
        }
        double worst = 0.0;
        cv::Point where;
        cv::minMaxLoc(difference, nullptr, &worst, nullptr, &where);
        EXPECT_LE(worst, mode.tolerance) << "at pixel (" << where.x / onGl.channels() + mode.margin << ", "
                                          << where.y + mode.margin << ")";
    }
}

}  // namespace
}  // namespace quarn::image
