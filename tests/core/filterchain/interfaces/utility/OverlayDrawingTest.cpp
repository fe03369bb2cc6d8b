#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/interfaces/utility/OverlayFilter.h"
#include "core/formats/BasicData.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/MeasureInfo.h"
#include "core/formats/Measurement.h"
#include "core/image/ThermalValue.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/core/filterchain/interfaces/FrameStandIns.h"
#include "tests/support/FilterInterfaceDouble.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using OverlayUnderTest = test::InterfaceDouble<OverlayFilter>;
using OverlayPtr = std::unique_ptr<OverlayUnderTest, FilterRelease>;

OverlayPtr makeOverlayFilter() { return OverlayPtr(new OverlayUnderTest(DeviceType::cpu, PixelType::u8c3)); }

cv::Mat overlayMat(CPUBufferView const& view) {
    return cv::Mat(view.height, view.width, CV_8UC4, const_cast<std::uint8_t*>(view.getData()),
                   static_cast<std::size_t>(view.stride));
}

// The bounding box of the pixels whose alpha is not zero (empty when there are none).
cv::Rect drawnBox(cv::Mat const& overlay) {
    std::vector<cv::Mat> channels;
    cv::split(overlay, channels);
    return cv::boundingRect(channels[3]);
}

// The bounding box of the pixels with some red: the white labels beside blue shapes.
cv::Rect whiteBox(cv::Mat const& overlay) {
    std::vector<cv::Mat> channels;
    cv::split(overlay, channels);
    return cv::boundingRect(channels[0]);
}

TEST(OverlayDrawing, NeedsAFormatAndAnImage) {
    auto overlay = makeOverlayFilter();
    CPUBuffer const image(64, 48, PixelType::u8c3);
    std::vector<test::LogLine> const lines =
        test::linesLoggedBy([&] { EXPECT_FALSE(overlay->getOverlay(image).has_value()); });
    EXPECT_EQ(lines, std::vector<test::LogLine>{test::error("The pipeline missing the format")});
    EXPECT_EQ(overlay->getDisplayWidthPx(), 64u) << "taken from the image all the same";
    EXPECT_EQ(overlay->getDisplayHeightPx(), 48u);
    EXPECT_FALSE(overlay->getOverlay(CPUBuffer()).has_value());
}

class OverlayOfAFrame : public ::testing::Test {
protected:
    void SetUp() override {
        format = formats::FormatFactory::instance().createDefault();
        ASSERT_FALSE(format->loadNOP(Size{64, 48}, {}));
        pipeline.addFilter(overlay.get());
        pipeline.setFormat(format.get());
        image.colorSpace = ColorSpaceType::rgb;
    }
    void TearDown() override { pipeline.removeFilter(overlay.get()); }

    formats::Measurement& measurement() { return *format->getFrame()->getMeasurement(); }

    cv::Mat draw() {
        auto view = overlay->getOverlay(image);
        EXPECT_TRUE(view.has_value());
        if (!view) return {};
        return overlayMat(*view).clone();
    }

    std::unique_ptr<formats::Format> format;
    GenericPipeline pipeline{"overlay pipeline"};
    OverlayPtr overlay = makeOverlayFilter();
    CPUBuffer image{128, 96, PixelType::u8c3};
};

TEST_F(OverlayOfAFrame, DrawsNothingWithEverythingOffAndKeepsTheDisplaySize) {
    measurement().createSpot(10, 10);
    overlay->setEnableLogo(false);
    overlay->setEnableMeasurements(false);
    cv::Mat const blank = draw();
    ASSERT_EQ(blank.size(), cv::Size(128, 96));
    EXPECT_EQ(cv::countNonZero(blank.reshape(1)), 0);
    EXPECT_EQ(overlay->getDisplayWidthPx(), 128u);

    CPUBuffer const narrower(64, 48, PixelType::u8c3);
    ASSERT_TRUE(overlay->getOverlay(narrower).has_value());
    EXPECT_EQ(overlay->getDisplayWidthPx(), 128u) << "a size once taken stays";

    overlay->setEnableMeasurements(true);
    overlay->setEnableLabels(false);
    cv::Mat const spotOnly = draw();
    EXPECT_EQ(drawnBox(spotOnly), cv::Rect(20 - 9, 20 - 9, 19, 19)) << "tick reach 9 at 72 DPI";
}

TEST_F(OverlayOfAFrame, DrawsNoMeasurementsForPixelDataWithoutSize) {
    measurement().createSpot(10, 10);
    overlay->setEnableLogo(false);
    for (cv::Size const size : {cv::Size(0, 48), cv::Size(64, 0)}) {
        formats::test::SizedPixeldata pixels(size.width, size.height);
        formats::test::SubstituteFrame frame(*format->getFrame());
        frame.pixeldata = &pixels;
        test::FakeFormat substitute;
        substitute.frame = &frame;
        pipeline.setFormat(&substitute);
        EXPECT_EQ(cv::countNonZero(draw().reshape(1)), 0);
        pipeline.setFormat(format.get());
    }
    EXPECT_GT(cv::countNonZero(draw().reshape(1)), 0);
}

// A frame whose measurements have no pixel data or no basic data to place and label them by
// gets no measurements drawn, and nothing is read through the missing object.
TEST_F(OverlayOfAFrame, DrawsNoMeasurementsWithoutPixelDataOrBasicData) {
    measurement().createSpot(10, 10);
    overlay->setEnableLogo(false);
    for (bool const withoutPixeldata : {true, false}) {
        formats::test::SubstituteFrame frame(*format->getFrame());
        if (withoutPixeldata) {
            frame.pixeldata = nullptr;
        } else {
            frame.basicData = nullptr;
        }
        test::FakeFormat substitute;
        substitute.frame = &frame;
        pipeline.setFormat(&substitute);
        EXPECT_EQ(cv::countNonZero(draw().reshape(1)), 0) << (withoutPixeldata ? "no pixel data" : "no basic data");
        pipeline.setFormat(format.get());
    }
    EXPECT_GT(cv::countNonZero(draw().reshape(1)), 0);
}

// The reference drawing of the spot marker, from its eight lines.
void referenceSpot(cv::Mat& image, int x, int y, int thickness, int size, int reach, cv::Scalar const& color) {
    std::vector<std::pair<cv::Point, cv::Point>> const lines = {
        {{x, y - size}, {x + size, y}}, {{x + size, y}, {x, y + size}}, {{x, y + size}, {x - size, y}},
        {{x - size, y}, {x, y - size}}, {{x - reach, y}, {x - size, y}}, {{x + size, y}, {x + reach, y}},
        {{x, y - reach}, {x, y - size}}, {{x, y + size}, {x, y + reach}},
    };
    for (auto const& line : lines) cv::line(image, line.first, line.second, color, thickness, cv::LINE_AA);
}

TEST_F(OverlayOfAFrame, DrawsShapesAndMarkersExactlyAsTheirLinesInEitherChannelOrder) {
    std::int32_t const spot = measurement().createSpot(10, 20);
    std::int32_t const circle = measurement().createCircle(30, 24, 8, true, true);
    std::int32_t const box = measurement().createBox(40, 5, 15, 10, true, true);
    overlay->setSpotColor(spot, {255, 0, 0});
    overlay->setCircleColor(circle, {0, 255, 0});
    overlay->setRectangleColor(box, {10, 20, 250});
    overlay->setAlpha(200);
    overlay->setEnableLogo(false);
    overlay->setEnableLabels(false);

    for (ColorSpaceType const space : {ColorSpaceType::rgb, ColorSpaceType::bgr}) {
        SCOPED_TRACE(static_cast<int>(space));
        image.colorSpace = space;
        bool const reversed = space == ColorSpaceType::bgr;
        auto color = [&](int r, int g, int b, int a) {
            return reversed ? cv::Scalar(b, g, r, a) : cv::Scalar(r, g, b, a);
        };
        // 128 x 96 over 64 x 48 pixels: scale 2; display as wide as the image at 72 DPI:
        // thickness 1, spot size 2, tick reach 9.
        cv::Mat expected = cv::Mat::zeros(96, 128, CV_8UC4);
        referenceSpot(expected, 20, 40, 1, 2, 9, color(255, 0, 0, 200));
        formats::AreaMeasureInfo const round = quarn::get<formats::AreaMeasureInfo>(measurement().getCircle(circle).info);
        // Circles are listed among the ellipses too: drawn first with the ellipse settings (none,
        // so white), then with the circle's.
        for (cv::Scalar const& pass : {color(255, 255, 255, 200), color(0, 255, 0, 200)}) {
            cv::ellipse(expected, {60, 48}, {16, 16}, 0, 0, 360, pass, 1, cv::LINE_AA);
            referenceSpot(expected, round.hotSpotX * 2, round.hotSpotY * 2, 1, 2, 9, color(255, 0, 0, 128));
            referenceSpot(expected, round.coldSpotX * 2, round.coldSpotY * 2, 1, 2, 9, color(0, 0, 255, 128));
        }
        formats::AreaMeasureInfo const area = quarn::get<formats::AreaMeasureInfo>(measurement().getBox(box).info);
        cv::rectangle(expected, {80, 10}, {110, 30}, color(10, 20, 250, 200), 1, cv::LINE_AA);
        referenceSpot(expected, area.hotSpotX * 2, area.hotSpotY * 2, 1, 2, 9, color(255, 0, 0, 128));
        referenceSpot(expected, area.coldSpotX * 2, area.coldSpotY * 2, 1, 2, 9, color(0, 0, 255, 128));

        cv::Mat const drawn = draw();
        ASSERT_EQ(drawn.size(), expected.size());
        EXPECT_EQ(cv::norm(drawn, expected, cv::NORM_INF), 0.0);
    }
}

TEST_F(OverlayOfAFrame, DerivesSizesFromTheDisplay) {
    // 1920 pixels shown 480 wide at 160 DPI: factor 4, thickness 4, spot size 21, reach 80.
    image = CPUBuffer(1920, 1440, PixelType::u8c3);
    measurement().createSpot(32, 24);
    overlay->setDisplayWidthPx(480);
    overlay->setDisplayDPI(160);
    overlay->setEnableLogo(false);
    overlay->setEnableLabels(false);
    cv::Rect const box = drawnBox(draw());
    // The spot sits at (960, 720); its ticks reach 80 and are 4 wide.
    EXPECT_GE(box.x, 960 - 80 - 3);
    EXPECT_LE(box.x, 960 - 80);
    EXPECT_GE(box.width, 161);
    EXPECT_LE(box.width, 161 + 6);
    EXPECT_GE(box.height, 161);
}

TEST_F(OverlayOfAFrame, DrawsSpotsLargerThanTheImageAtTheirFullSize) {
    // 64 pixels shown 8 wide at 300 DPI: factor 8, thickness 15, spot size 80, reach 300, all
    // beyond the image; the marker's edge crosses it at (40, 40).
    image = CPUBuffer(64, 48, PixelType::u8c3);
    measurement().createSpot(0, 0);
    overlay->setDisplayWidthPx(8);
    overlay->setDisplayDPI(300);
    overlay->setEnableLogo(false);
    overlay->setEnableLabels(false);
    cv::Mat expected = cv::Mat::zeros(48, 64, CV_8UC4);
    referenceSpot(expected, 0, 0, 15, 80, 300, cv::Scalar(255, 255, 255, 128));
    cv::Mat const drawn = draw();
    ASSERT_EQ(drawn.size(), expected.size());
    EXPECT_EQ(cv::norm(drawn, expected, cv::NORM_INF), 0.0);
}

TEST_F(OverlayOfAFrame, DrawsShapesReachingTheImageEdges) {
    measurement().createSpot(63, 47);                        // the last pixel, at (126, 94)
    measurement().createCircle(8, 8, 8, false, false);      // reaches column 0
    overlay->setEnableLogo(false);
    overlay->setEnableLabels(false);
    cv::Rect const drawn = drawnBox(draw());
    EXPECT_EQ(drawn.x, 0);
    EXPECT_EQ(drawn.y, 0);
    EXPECT_EQ(drawn.x + drawn.width, 128) << "the spot's ticks, clipped at the right edge";
    EXPECT_EQ(drawn.y + drawn.height, 96);
}

TEST_F(OverlayOfAFrame, KeepsLabelsInsideTheImage) {
    // A box whose label point, its corner (124, 92), leaves no room right of it or below it.
    std::int32_t const box = measurement().createBox(62, 46, 1, 1, false, false);
    overlay->setEnableLogo(false);
    overlay->setRectangleColor(box, {0, 0, 255});
    cv::Mat const drawn = draw();
    cv::Rect const label = whiteBox(drawn);
    ASSERT_FALSE(label.empty());
    EXPECT_LE(label.x + label.width, 124);
    EXPECT_LE(label.y + label.height, 92);
    EXPECT_GE(label.x, 0);
    EXPECT_GE(label.y, 0);

    // Turned a quarter, the label starts left of the point and below it, then moves up.
    overlay->setLabelOrientation(90);
    cv::Rect const turned = whiteBox(draw());
    ASSERT_FALSE(turned.empty());
    EXPECT_LE(turned.x + turned.width, 126);
    EXPECT_LE(turned.y + turned.height, 92);

    // A label larger than the image is clipped, never refused.
    overlay->setLabelOrientation(0);
    overlay->setDisplayDPI(2000);
    cv::Mat const huge = draw();
    EXPECT_EQ(huge.size(), cv::Size(128, 96));
    overlay->setDisplayDPI(4000000000u);
    EXPECT_EQ(draw().size(), cv::Size(128, 96));
}

// The white label of a box's average with the default alpha, written whole as the drawing
// describes it: the text at (0, h) in a zero image of (h + p + b) rows by (w + p) columns.
cv::Mat referenceLabel(std::string const& text, double scale, int thickness) {
    int baseline = 0;
    cv::Size const size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
    cv::Mat label = cv::Mat::zeros(size.height + thickness + baseline, size.width + thickness, CV_8UC4);
    cv::putText(label, text, {0, size.height}, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(255, 255, 255, 128),
                thickness, cv::LINE_AA);
    return label;
}

// The red channels of two overlays: with shapes drawn in blue, the white labels alone.
double redDifference(cv::Mat const& drawn, cv::Mat const& expected) {
    cv::Mat drawnRed;
    cv::Mat expectedRed;
    cv::extractChannel(drawn, drawnRed, 0);
    cv::extractChannel(expected, expectedRed, 0);
    return cv::norm(drawnRed, expectedRed, cv::NORM_INF);
}

class OverlayLabelOfABox : public OverlayOfAFrame {
protected:
    // A box without markers in blue, labelled with its average.
    std::string addBox(int x, int y) {
        std::int32_t const box = measurement().createBox(x, y, 1, 1, false, false);
        overlay->setEnableLogo(false);
        overlay->setRectangleColor(box, {0, 0, 255});
        formats::AreaMeasureInfo const area = quarn::get<formats::AreaMeasureInfo>(measurement().getBox(box).info);
        EXPECT_NE(area.average.state, 2);
        EXPECT_NE(area.average.state, 3);
        return image::formatValue(area.average, format->getFrame()->getBasicData()->getTemperatureUnit());
    }
};

TEST_F(OverlayLabelOfABox, ShowsTheBeginningOfALabelWiderThanTheImage) {
    // 128 x 480 over 64 x 48 pixels puts the corner at (20, 200); a display as wide as the image
    // at 1200 DPI gives thickness 7 and text scale 6. The cut edge of the shown part is the
    // whole label's, whatever column the cut falls on.
    image = CPUBuffer(128, 480, PixelType::u8c3);
    image.colorSpace = ColorSpaceType::rgb;
    std::string const text = addBox(10, 20);
    for (unsigned const dpi : {1200u, 1350u, 1500u}) {
        SCOPED_TRACE(dpi);
        overlay->setDisplayDPI(dpi);
        int const thickness = static_cast<int>(static_cast<float>(dpi) / 160.0f);
        cv::Mat const label = referenceLabel(text, static_cast<double>(static_cast<float>(dpi) / 200.0f), thickness);
        ASSERT_GT(label.cols, 128) << "wider than the image: " << text;
        ASSERT_LE(label.rows, 480 - 200);

        // Offset 0 gives k = thickness + 1. Too wide for either side of its point, the label
        // goes to x = 0 and shows its first 128 - k columns, below the point.
        int const k = thickness + 1;
        cv::Mat expected = cv::Mat::zeros(480, 128, CV_8UC4);
        label(cv::Rect(0, 0, 128 - k, label.rows)).copyTo(expected(cv::Rect(0, 200 + k, 128 - k, label.rows)));
        EXPECT_EQ(redDifference(draw(), expected), 0.0);
    }
}

TEST_F(OverlayLabelOfABox, ScalesLabelTextInSinglePrecision) {
    // 128 pixels shown 100 wide at 352 DPI: factor 1.28, thickness 2 and text scale
    // 1.28f x (352 / 200) in single precision (2.2528), which OpenCV draws differently from
    // the same product in double precision.
    std::string const text = addBox(5, 5);
    overlay->setDisplayWidthPx(100);
    overlay->setDisplayDPI(352);
    float const factor = 128.0f / 100.0f;
    cv::Mat const label = referenceLabel(text, static_cast<double>(factor * (352.0f / 200.0f)), 2);
    // The label point is the corner (10, 10); offset 0 gives k = 3, and the label fits there.
    cv::Rect const placed(13, 13, label.cols, label.rows);
    ASSERT_EQ(placed & cv::Rect(0, 0, 128, 96), placed);
    cv::Mat expected = cv::Mat::zeros(96, 128, CV_8UC4);
    label.copyTo(expected(placed));
    EXPECT_EQ(redDifference(draw(), expected), 0.0);
}

// Where the logo lands: the region is marked on the turned overlay, which is turned back, as
// the drawing describes it.
cv::Rect expectedLogoRect(cv::Size size, int orientation, int flip) {
    cv::Mat marks = cv::Mat::zeros(size, CV_8UC1);
    auto turnFlip = [&] {
        if (flip == 2) cv::flip(marks, marks, 0);
        if (flip == 1) cv::flip(marks, marks, 1);
    };
    if (orientation == 90) {
        cv::transpose(marks, marks);
        cv::flip(marks, marks, 0);
    } else if (orientation == 180) {
        cv::flip(marks, marks, -1);
    } else if (orientation == 270 || orientation == -90) {
        cv::transpose(marks, marks);
        cv::flip(marks, marks, 1);
    }
    turnFlip();
    double const f = size.width / 480.0;
    marks(cv::Rect(int(16 * f), int(16 * f), int(85 * f), int(30 * f))).setTo(1);
    if (orientation == 90) {
        cv::flip(marks, marks, 0);
        cv::transpose(marks, marks);
    } else if (orientation == 180) {
        cv::flip(marks, marks, -1);
    } else if (orientation == 270 || orientation == -90) {
        cv::flip(marks, marks, 1);
        cv::transpose(marks, marks);
    }
    turnFlip();
    return cv::boundingRect(marks);
}

TEST_F(OverlayOfAFrame, PlacesTheLogoForEachTurnAndMirror) {
    overlay->setEnableMeasurements(false);
    for (cv::Size const size : {cv::Size(480, 360), cv::Size(640, 480)}) {
        image = CPUBuffer(size.width, size.height, PixelType::u8c3);
        for (int const orientation : {0, 90, 180, 270, -90, 45}) {
            for (int const flip : {0, 1, 2}) {
                SCOPED_TRACE(std::to_string(size.width) + " " + std::to_string(orientation) + " " + std::to_string(flip));
                overlay->setLabelOrientation(orientation);
                overlay->setLabelFlip(flip);
                cv::Rect const region = expectedLogoRect(size, orientation, flip);
                cv::Rect const drawn = drawnBox(draw());
                ASSERT_FALSE(drawn.empty());
                EXPECT_EQ(drawn & region, drawn) << "inside " << region;
                EXPECT_GT(drawn.area() * 2, region.area()) << "fills most of " << region;
            }
        }
    }
    image = CPUBuffer(480, 360, PixelType::u8c3);
    overlay->setLabelOrientation(0);
    overlay->setLabelFlip(0);
    EXPECT_EQ(expectedLogoRect({480, 360}, 0, 0), cv::Rect(16, 16, 85, 30));
    EXPECT_EQ(expectedLogoRect({640, 480}, 0, 0), cv::Rect(21, 21, 113, 40));
    // The logo is white; its shape lies in the alpha channel.
    cv::Mat const drawn = draw();
    cv::Vec4b const pixel = drawn.at<cv::Vec4b>(16 + 15, 16 + 42);
    EXPECT_TRUE(pixel[3] == 0 || (pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255));

    // An overlay too thin for the logo region gets the visible part, and no failure.
    image = CPUBuffer(960, 40, PixelType::u8c3);
    cv::Mat const thin = draw();
    EXPECT_EQ(thin.size(), cv::Size(960, 40));
}

}  // namespace
}  // namespace quarn::filterChain
