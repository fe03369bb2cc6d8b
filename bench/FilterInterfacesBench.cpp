// The logic that filter interfaces run themselves:
// - IR colorization pairing: one IR image (a new frame each time) and one table through the
//   interface's update, with device operations that do nothing and in-place delivery to an
//   inline sink, against two direct virtual calls; the pairing's own cost is ours − anchor.
// - Overlay drawing: the overlay of a 640 x 480 frame shown 640 pixels wide at 160 DPI, with 8
//   spots and 8 boxes with labels, hot and cold markers and the logo, against the same shapes,
//   texts and logo drawn straight into a zero-filled image with the same OpenCV calls.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/interfaces/colour/IRColorizationFilter.h"
#include "core/filterchain/interfaces/utility/OverlayFilter.h"
#include "core/filterchain/interfaces/utility/detail/OverlayLogoMask.h"
#include "core/formats/BasicData.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/MeasureInfo.h"
#include "core/formats/Measurement.h"
#include "core/image/ThermalValue.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>
#include "tests/support/TestColorLut.h"

namespace {

using quarn::filterChain::Buffer;
using quarn::filterChain::BufferSinkFilter;
using quarn::filterChain::ColorLut;
using quarn::filterChain::CPUBuffer;
using quarn::filterChain::DeviceType;
using quarn::filterChain::FilterRelease;
using quarn::filterChain::FilterResult;
using quarn::filterChain::IRColorizationFilter;
using quarn::filterChain::Object;
using quarn::filterChain::PixelType;
using quarn::filterChain::test::TestColorLut;

// The device operations return an empty result and getResult hands out one fixed buffer, so what
// remains to be timed is the base class's own handling of the two inputs.
class IdleColorization final : public IRColorizationFilter {
public:
    IdleColorization() : IRColorizationFilter(DeviceType::cpu), result_(640, 480, PixelType::u8c3) {}
    DeviceType getDeviceType() const override { return DeviceType::cpu; }
    // The object deletes itself, so it must come from new and be held with FilterRelease, as the
    // benchmarks here do.
    void release() override { delete this; }

protected:
    FilterResult setIrPixels(Buffer const&) override { return {}; }
    FilterResult applyLUT(ColorLut const&) override { return {}; }
    // The same address is returned for every pair; the buffer belongs to the filter and lives as
    // long as it does.
    Buffer* getResult() override { return &result_; }

private:
    CPUBuffer result_;
};

void colorizationPairing(benchmark::State& state) {
    std::unique_ptr<IdleColorization, FilterRelease> filter(new IdleColorization());
    std::unique_ptr<BufferSinkFilter, FilterRelease> sink(new BufferSinkFilter());
    sink->setInline(true);
    // The inline setting and the connection come before the first receive, so the loop measures
    // nothing but the updates.
    filter->getOutputPin()->connect(*sink->getInputPin());
    CPUBuffer ir(640, 480, PixelType::u16c1);
    TestColorLut lut;
    std::uint64_t frame = 0;
    for (auto _ : state) {
        // A higher index marks the same buffer as a new frame without touching its pixels. The
        // table stays as it is throughout.
        ir.setFrameIndex(++frame);
        benchmark::DoNotOptimize(filter->getInputIrPin()->receive(ir));
        benchmark::DoNotOptimize(filter->getInputLutPin()->receive(lut));
    }
    // Confirms that results really reached the sink; otherwise the loop would have timed a pairing
    // that delivered nothing.
    if (sink->getInlineBuffer() == nullptr) state.SkipWithError("the sink received nothing");
}

// The cheapest possible receiver: one virtual call that reads the frame index. Two implementations
// exist so that the compiler has a real choice of target.
struct PairCallee {
    virtual ~PairCallee() = default;
    virtual std::uint64_t take(Object const& object) = 0;
};

struct TakesIndex final : PairCallee {
    std::uint64_t take(Object const& object) override { return object.getFrameIndex(); }
};

struct TakesIndexPlusOne final : PairCallee {
    std::uint64_t take(Object const& object) override { return object.getFrameIndex() + 1; }
};

void twoDirectVirtualCalls(benchmark::State& state) {
    TakesIndex first;
    TakesIndexPlusOne second;
    // Reading a volatile hides the value from the compiler, so it can't tell which object is
    // called and must keep the calls virtual. The first object is the one taken at run time.
    volatile int choice = 0;
    // The two addresses have unrelated pointer types, so one is cast to the base class to give the
    // conditional a common type.
    PairCallee* callee = choice == 0 ? static_cast<PairCallee*>(&first) : &second;
    CPUBuffer ir(640, 480, PixelType::u16c1);
    TestColorLut lut;
    std::uint64_t frame = 0;
    for (auto _ : state) {
        ir.setFrameIndex(++frame);
        benchmark::DoNotOptimize(callee->take(ir));
        benchmark::DoNotOptimize(callee->take(lut));
    }
}

// A loaded 640 x 480 frame with 8 spots and 8 boxes whose hot and cold markers are on.
struct OverlayBenchFrame {
    OverlayBenchFrame() : format(quarn::formats::FormatFactory::instance().createDefault()) {
        // The frame gets its size first, since the measurements below are placed on that frame.
        format->loadNOP(quarn::Size{640, 480}, {});
        quarn::formats::Measurement& measurement = *format->getFrame()->getMeasurement();
        // Spots land at x = 40, 110 and so on up to 530, boxes from x = 30 to 520. The last box
        // ends at 570, so all of them lie within the 640 pixels.
        for (int i = 0; i < 8; ++i) {
            measurement.createSpot(40 + 70 * i, 60);
            measurement.createBox(30 + 70 * i, 200, 50, 40, true, true);
        }
    }
    std::unique_ptr<quarn::formats::Format> format;
};

// Only the drawing of the base class is wanted. The update does nothing because the benchmark asks
// for the overlay directly instead of sending an image through a pin.
class DrawingOverlay final : public quarn::filterChain::OverlayFilter {
public:
    DrawingOverlay() : OverlayFilter(DeviceType::cpu, PixelType::u8c3) {}
    DeviceType getDeviceType() const override { return DeviceType::cpu; }
    void release() override { delete this; }

protected:
    FilterResult updateImpl(Object const&, quarn::filterChain::InputPin const&) override { return {}; }
};

void overlayDrawing(benchmark::State& state) {
    OverlayBenchFrame frame;
    quarn::filterChain::GenericPipeline pipeline("overlay bench");
    std::unique_ptr<DrawingOverlay, FilterRelease> overlay(new DrawingOverlay());
    // The overlay joins the pipeline before the format is set on it, and the display width and
    // density follow, all ahead of the first drawing.
    pipeline.addFilter(overlay.get());
    pipeline.setFormat(frame.format.get());
    overlay->setDisplayWidthPx(640);
    overlay->setDisplayDPI(160);
    CPUBuffer image(640, 480, PixelType::u8c3);
    image.colorSpace = quarn::ColorSpaceType::rgb;
    for (auto _ : state) {
        auto view = overlay->getOverlay(image);
        benchmark::DoNotOptimize(view);
    }
    // The overlay was declared after the pipeline and is therefore released before it. Removing it
    // first keeps the pipeline from holding a pointer to a deleted filter.
    pipeline.removeFilter(overlay.get());
}

void overlayStraightDrawing(benchmark::State& state) {
    namespace formats = quarn::formats;
    OverlayBenchFrame frame;
    formats::Measurement const& measurement = *frame.format->getFrame()->getMeasurement();
    formats::BasicData const& basicData = *frame.format->getFrame()->getBasicData();
    // At 160 DPI shown at full width: thickness 1, spot size 5, reach 20, text scale 0.8.
    int const thickness = 1;
    int const size = 5;
    int const reach = 20;
    double const scale = 0.8;
    cv::Scalar const color(255, 255, 255, 128);
    // The Mat wraps the mask bytes without copying them. Its constructor takes a non-const
    // pointer, hence the cast; the mask is only read.
    cv::Mat const mask(quarn::filterChain::detail::overlayLogoRows, quarn::filterChain::detail::overlayLogoColumns,
                       CV_8UC1, const_cast<std::uint8_t*>(quarn::filterChain::detail::overlayLogoMask().data()));
    cv::Mat logo(mask.size(), CV_8UC4, cv::Scalar(255, 255, 255, 0));
    cv::Mat alpha;
    // Scales the mask to half opacity: 255 becomes 128, 100 becomes 50 and 0 stays 0. The result
    // replaces the fourth channel of the white logo.
    mask.convertTo(alpha, CV_8U, 128.0 / 255.0);
    cv::insertChannel(alpha, logo, 3);
    // Allocated once; the loop clears it before each drawing, so nothing carries over from the
    // previous iteration.
    cv::Mat overlay(480, 640, CV_8UC4);
    // Four lines form a diamond and four arms lead away from its tips. For a spot at (40, 60) the
    // tips are (40, 55), (45, 60), (40, 65) and (35, 60), and the left arm runs from x = 20 to x =
    // 35.
    auto spot = [&](int x, int y, cv::Scalar const& c) {
        cv::line(overlay, {x, y - size}, {x + size, y}, c, thickness, cv::LINE_AA);
        cv::line(overlay, {x + size, y}, {x, y + size}, c, thickness, cv::LINE_AA);
        cv::line(overlay, {x, y + size}, {x - size, y}, c, thickness, cv::LINE_AA);
        cv::line(overlay, {x - size, y}, {x, y - size}, c, thickness, cv::LINE_AA);
        cv::line(overlay, {x - reach, y}, {x - size, y}, c, thickness, cv::LINE_AA);
        cv::line(overlay, {x + size, y}, {x + reach, y}, c, thickness, cv::LINE_AA);
        cv::line(overlay, {x, y - reach}, {x, y - size}, c, thickness, cv::LINE_AA);
        cv::line(overlay, {x, y + size}, {x, y + reach}, c, thickness, cv::LINE_AA);
    };
    for (auto _ : state) {
        overlay.setTo(cv::Scalar::all(0));
        cv::Mat resized;
        cv::resize(logo, resized, cv::Size(113, 40), 0, 0, cv::INTER_LINEAR);
        // The region is a view into the overlay. Size and type match the sum, so cv::add writes
        // straight into the overlay's pixels, columns 21 to 133 and rows 21 to 60.
        cv::Mat region = overlay(cv::Rect(21, 21, 113, 40));
        cv::add(region, resized, region);
        // The list supplies the ids and each spot is then looked up for its position and value, so
        // this cost is part of the anchor too.
        for (formats::InfoMeasure const& listed : measurement.getMeasureItems(formats::MeasureType::spot)) {
            auto const info = quarn::get<formats::SpotMeasureInfo>(measurement.getSpot(listed.id).info);
            spot(info.x, info.y, color);
            std::string const text = quarn::image::formatValue(info.value, basicData.getTemperatureUnit());
            // OpenCV places text by its bottom left corner, so the label of a spot at (40, 60)
            // starts at (49, 80), right of and below the centre.
            cv::putText(overlay, text, {info.x + 9, info.y + 20}, cv::FONT_HERSHEY_SIMPLEX, scale, color, thickness,
                        cv::LINE_AA);
        }
        for (formats::InfoMeasure const& listed : measurement.getMeasureItems(formats::MeasureType::rectangle)) {
            auto const info = quarn::get<formats::AreaMeasureInfo>(measurement.getBox(listed.id).info);
            // Opposite corners come from position plus size: the first box runs from (30, 200) to
            // (80, 240) and its label starts at (32, 220).
            cv::rectangle(overlay, {info.x, info.y}, {info.x + info.width, info.y + info.height}, color, thickness,
                          cv::LINE_AA);
            std::string const text = quarn::image::formatValue(info.average, basicData.getTemperatureUnit());
            cv::putText(overlay, text, {info.x + 2, info.y + 20}, cv::FONT_HERSHEY_SIMPLEX, scale, color, thickness,
                        cv::LINE_AA);
            // The markers reuse the spot shape and differ only in colour: the hot one fills the
            // first channel, the cold one the third, both with alpha 128.
            spot(info.hotSpotX, info.hotSpotY, cv::Scalar(255, 0, 0, 128));
            spot(info.coldSpotX, info.coldSpotY, cv::Scalar(0, 0, 255, 128));
        }
        benchmark::DoNotOptimize(overlay.data);
    }
}

}  // namespace

BENCHMARK(overlayDrawing)->Name("OverlayDrawing/ours");
BENCHMARK(overlayStraightDrawing)->Name("OverlayDrawing/anchor");
BENCHMARK(colorizationPairing)->Name("IRColorizationPairing/ours");
BENCHMARK(twoDirectVirtualCalls)->Name("IRColorizationPairing/anchor");
