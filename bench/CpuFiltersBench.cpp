// The CPU colorizer, fusion, arithmetic, threshold, box and convolution filters on 640 x 480
// images, each a full computing run through its pins (a new frame id every iteration)
// delivered into a CPU fake sink, against its anchor:
// the plain loop of the same formula or the OpenCV routine that does the same work. Ratios are
// per thread (cv::setNumThreads(1) on both sides); each "AllCores/<group>" entry runs our side
// on all threads.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/CpuFilterBenchRig.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/colour/CPUBlackAndWhiteFilter.h"
#include "core/filterchain/cpu/colour/CPUIRColorizationFilter.h"
#include "core/filterchain/cpu/colour/CPULutFilter.h"
#include "core/filterchain/cpu/fusion/CPUBlendingFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUColorNightVisionFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUPipFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUThermalFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUVantixFusionFilter.h"
#include "core/filterchain/cpu/geometry/CPUAffineTransformFilter.h"
#include "core/filterchain/cpu/geometry/CPUResizeFilter.h"
#include "core/filterchain/cpu/utility/CPUArithmeticConstantFilter.h"
#include "core/filterchain/cpu/utility/CPUArithmeticFilter.h"
#include "core/filterchain/cpu/utility/CPUBoxFilter.h"
#include "core/filterchain/cpu/utility/CPUConvolutionFilter.h"
#include "core/filterchain/cpu/utility/CPUFakeSinkFilter.h"
#include "core/filterchain/cpu/utility/CPUThresholdFilter.h"
#include "core/filterchain/cpu/utility/OverlayBlend.h"

namespace {

namespace fc = quarn::filterChain;

using fc::bench::BenchRig;
using fc::bench::bufferOver;
using fc::bench::kBenchHeight;
using fc::bench::kBenchWidth;
using fc::bench::seededMat;
using fc::bench::setBenchThreads;

// Measures image filters against plain loops or OpenCV calls that work on the same seeded pixels.
// Most filter benchmarks build a rig, configure the filter once, then mark one input as new in
// each iteration and push the inputs through the pins; the overlay and table fill benchmarks call
// their functions directly. Anchors prepare their inputs before the loop, so only the operation is
// timed. Settings and constants such as signal limits, blend weights and regions are written
// separately on both sides and must be changed together. The macro at the end pairs the functions
// by group name.
class BenchTable final : public fc::ColorLut {
public:
    // One entry for each 16-bit value, filled with a pattern that wraps to bytes. Entry 300
    // becomes {52, 1, 118}: 2100 mod 256, 300 / 256, and the low byte of 300 ^ 0x5A.
    BenchTable() : entries_(65536) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            entries_[i] = {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i >> 8),
                           static_cast<std::uint8_t>(i ^ 0x5A)};
        }
    }
    // The span points into the table's own vector, so it is valid only while the table lives.
    quarn::span<Color> getLut() override { return {entries_.data(), entries_.size()}; }
    quarn::span<Color const> getConstLut() const override { return {entries_.data(), entries_.size()}; }
    // Shift 0 means that a pixel value is the index itself, which plainGather and plainThermal
    // rely on. The setter below ignores its argument, so this cannot change.
    int getLutShift() const override { return 0; }
    void setLutShift(int) override {}
    quarn::ColorSpaceType getColorSpace() const override { return quarn::ColorSpaceType::ycbcrJfif; }
    // The table keeps its fixed 65,536 entries; a request to allocate is refused and leaves them
    // untouched.
    bool allocateLut(std::uint64_t) override { return false; }

private:
    std::vector<Color> entries_;
};

// Looks each pixel up directly, with no range check: a 16-bit value cannot exceed the last index,
// 65535. The caller must have allocated out as three bytes per pixel and at least the size of ir.
// Rows are reached through ptr, so a region of a larger image works too, as PipFusionAnchor needs.
void plainGather(cv::Mat const& ir, BenchTable const& table, cv::Mat& out) {
    auto const entries = table.getConstLut();
    for (int y = 0; y < ir.rows; ++y) {
        auto const* in = ir.ptr<std::uint16_t>(y);
        auto* o = out.ptr<std::uint8_t>(y);
        for (int x = 0; x < ir.cols; ++x) std::memcpy(o + 3 * x, entries[in[x]].data(), 3);
    }
}

// Picks between two sources per pixel, so visual must already have the size of ir;
// ThermalFusionCubicAnchor resizes it first.
void plainThermal(cv::Mat const& ir, BenchTable const& table, cv::Mat const& visual, cv::Mat& out) {
    auto const entries = table.getConstLut();
    for (int y = 0; y < ir.rows; ++y) {
        auto const* in = ir.ptr<std::uint16_t>(y);
        auto const* v = visual.ptr<std::uint8_t>(y);
        auto* o = out.ptr<std::uint8_t>(y);
        for (int x = 0; x < ir.cols; ++x) {
            // Both limits are inclusive and repeat the numbers given to setSignalValue. Of the
            // 65,536 possible values 20,001 pass, so about 31 % of the uniform noise takes a table
            // colour and the rest the visual pixel.
            bool const inside = in[x] >= 20000 && in[x] <= 40000;
            std::memcpy(o + 3 * x, inside ? entries[in[x]].data() : v + 3 * x, 3);
        }
    }
}

// --- IR colorization -----------------------------------------------------------------------

void IrColorizationOurs(benchmark::State& state) {
    setBenchThreads(state);
    BenchRig<fc::CPUIRColorizationFilter> rig("IRColorizationFilter");
    BenchTable table;
    fc::CPUBuffer ir = bufferOver(seededMat(CV_16UC1, 0, 65536));
    for (auto _ : state) {
        // Marks the same buffer as a new frame, so that the iteration counts as fresh input
        // although the pixels stay as they were.
        ir.setDirty();
        // The table goes in before the IR frame, so it is already at its pin when the frame
        // arrives.
        rig.pin("input LUT").receive(table);
        rig.pin("input IR").receive(ir);
    }
}

void IrColorizationAnchor(benchmark::State& state) {
    setBenchThreads(state);
    BenchTable table;
    cv::Mat const ir = seededMat(CV_16UC1, 0, 65536);
    // Allocated before the loop because plainGather writes through row pointers and never creates
    // its output.
    cv::Mat out(ir.size(), CV_8UC3);
    for (auto _ : state) {
        plainGather(ir, table, out);
        benchmark::DoNotOptimize(out.data);
    }
}

// --- Thermal fusion --------------------------------------------------------------------------

// One fusion per iteration: a new IR frame with the table and the visual image.
template <typename T>
void runLutFusion(benchmark::State& state, BenchRig<T>& rig, int visualRows, int visualCols) {
    // The rig is built by the caller, before this call; the thread count only has to be in place
    // before the loop starts.
    setBenchThreads(state);
    BenchTable table;
    fc::CPUBuffer ir = bufferOver(seededMat(CV_16UC1, 0, 65536));
    // The IR image keeps 640 x 480 while the visual size is a parameter, rows first. That is how
    // one function serves both equal sizes and the larger visual image.
    fc::CPUBuffer visual = bufferOver(seededMat(CV_8UC3, 0, 256, visualRows, visualCols));
    for (auto _ : state) {
        // Only the IR buffer is marked as new. It is also sent last, after the table and the
        // visual image are at their pins.
        ir.setDirty();
        rig.pin("input LUT").receive(table);
        rig.pin("input Visual").receive(visual);
        rig.pin("input IR").receive(ir);
    }
}

void ThermalFusionOurs(benchmark::State& state) {
    BenchRig<fc::CPUThermalFusionFilter> rig("ThermalFusionFilter");
    // The same limits as in plainThermal; changing one side alone would make the two do different
    // work.
    rig.filter->setSignalValue(20000, 40000);
    runLutFusion(state, rig, kBenchHeight, kBenchWidth);
}

void ThermalFusionAnchor(benchmark::State& state) {
    setBenchThreads(state);
    BenchTable table;
    cv::Mat const ir = seededMat(CV_16UC1, 0, 65536);
    cv::Mat const visual = seededMat(CV_8UC3, 0, 256);
    cv::Mat out(ir.size(), CV_8UC3);
    for (auto _ : state) {
        plainThermal(ir, table, visual, out);
        benchmark::DoNotOptimize(out.data);
    }
}

void ThermalFusionCubicOurs(benchmark::State& state) {
    BenchRig<fc::CPUThermalFusionFilter> rig("ThermalFusionFilter");
    rig.filter->setSignalValue(20000, 40000);
    // 960 rows by 1280 columns is twice the IR size in each direction, so the visual image holds
    // four times as many pixels as the result.
    runLutFusion(state, rig, 960, 1280);
}

void ThermalFusionCubicAnchor(benchmark::State& state) {
    setBenchThreads(state);
    BenchTable table;
    cv::Mat const ir = seededMat(CV_16UC1, 0, 65536);
    cv::Mat const visual = seededMat(CV_8UC3, 0, 256, 960, 1280);
    // Holds the visual image at IR size. It is allocated once, and cv::resize then reuses it
    // because size and type stay the same.
    cv::Mat resized(ir.size(), CV_8UC3);
    cv::Mat out(ir.size(), CV_8UC3);
    for (auto _ : state) {
        // The resize is part of the timed work. The target size is given, so the two zero scale
        // factors are derived from the sizes.
        cv::resize(visual, resized, ir.size(), 0, 0, cv::INTER_CUBIC);
        plainThermal(ir, table, resized, out);
        benchmark::DoNotOptimize(out.data);
    }
}

// --- Picture in picture (region of half the image) ------------------------------------------

void PipFusionOurs(benchmark::State& state) {
    BenchRig<fc::CPUPipFusionFilter> rig("PipFusionFilter");
    // Two corner points, where the anchor uses an origin and a size. With the last column and row
    // counted in, 160 + 320 - 1 = 479 and 120 + 240 - 1 = 359.
    rig.filter->setRoi(160, 120, 479, 359);
    runLutFusion(state, rig, kBenchHeight, kBenchWidth);
}

void PipFusionAnchor(benchmark::State& state) {
    setBenchThreads(state);
    BenchTable table;
    cv::Mat const ir = seededMat(CV_16UC1, 0, 65536);
    cv::Mat const visual = seededMat(CV_8UC3, 0, 256);
    cv::Mat out(ir.size(), CV_8UC3);
    // Half the width and half the height, so 76,800 of the 307,200 pixels, a quarter, come from
    // the table.
    cv::Rect const region(160, 120, 320, 240);
    for (auto _ : state) {
        // The whole visual frame is laid down first and the region is then written over it; the
        // other order would erase the inset. One copy of 307,200 x 3 bytes is enough because both
        // matrices are freshly allocated and have no gaps between rows.
        std::memcpy(out.data, visual.data, visual.total() * 3);
        // A header onto the pixels of out, not a copy, so what plainGather writes here lands in
        // the full frame.
        cv::Mat inside = out(region);
        plainGather(ir(region), table, inside);
        benchmark::DoNotOptimize(out.data);
    }
}

// --- Vantix (kernel5x5, u8c3 visual) ---------------------------------------------------------

void VantixFusionOurs(benchmark::State& state) {
    setBenchThreads(state);
    BenchRig<fc::CPUVantixFusionFilter> rig("VantixFusionFilter");
    // Both images have the same type, range and seed, so they hold identical pixels.
    fc::CPUBuffer ir = bufferOver(seededMat(CV_8UC3, 0, 256));
    fc::CPUBuffer visual = bufferOver(seededMat(CV_8UC3, 0, 256));
    for (auto _ : state) {
        ir.setDirty();
        rig.pin("input Visual").receive(visual);
        rig.pin("input IR").receive(ir);
    }
}

// Adds twice the visual image's local detail, the pixel minus its 5 x 5 mean, to the first channel
// of the IR image. The other two channels pass through unchanged.
void VantixFusionAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const ir = seededMat(CV_8UC3, 0, 256);
    cv::Mat const visual = seededMat(CV_8UC3, 0, 256);
    cv::Mat blurred(ir.size(), CV_8UC3);
    cv::Mat out(ir.size(), CV_8UC3);
    for (auto _ : state) {
        cv::blur(visual, blurred, cv::Size(5, 5));
        for (int y = 0; y < ir.rows; ++y) {
            auto const* in = ir.ptr<std::uint8_t>(y);
            auto const* v = visual.ptr<std::uint8_t>(y);
            auto const* b = blurred.ptr<std::uint8_t>(y);
            auto* o = out.ptr<std::uint8_t>(y);
            for (int x = 0; x < ir.cols; ++x) {
                // The difference of two bytes can run from -255 to 255 and is limited to the
                // signed byte range before it is doubled.
                int const d = std::clamp(v[3 * x] - b[3 * x], -128, 127);
                // With v = 100, a mean of 90 and an IR value of 50 the result is 50 + 20 = 70. An
                // IR value of 230 would give 250 and is held at 235. The clamp also applies
                // without any detail, so an IR value of 0 becomes 16.
                o[3 * x] = static_cast<std::uint8_t>(std::clamp(in[3 * x] + static_cast<int>(2.0f * d), 16, 235));
                o[3 * x + 1] = in[3 * x + 1];
                o[3 * x + 2] = in[3 * x + 2];
            }
        }
        benchmark::DoNotOptimize(out.data);
    }
}

// --- Overlay (30 % covered) ------------------------------------------------------------------

cv::Mat benchOverlay() {
    // The fill also writes random bytes into the fourth channel; the loop below replaces them.
    cv::Mat overlay = seededMat(CV_8UC4, 0, 256);
    cv::RNG rng(3);
    for (int y = 0; y < overlay.rows; ++y) {
        // uniform(0, 10) yields 0 to 9, and three of these ten values give 255, hence the 30 %.
        // Alpha is only ever 0 or 255, and the separate fixed seed puts the covered pixels in the
        // same places on each call.
        for (int x = 0; x < overlay.cols; ++x) overlay.at<cv::Vec4b>(y, x)[3] = rng.uniform(0, 10) < 3 ? 255 : 0;
    }
    return overlay;
}

void OverlayU8c4Ours(benchmark::State& state) {
    setBenchThreads(state);
    fc::CPUBuffer image = bufferOver(seededMat(CV_8UC4, 0, 256));
    fc::CPUBuffer overlay = bufferOver(benchOverlay());
    // The output is allocated once at the image's size and pixel type and handed to every call.
    fc::CPUBuffer out(kBenchWidth, kBenchHeight, fc::PixelType::u8c4);
    for (auto _ : state) {
        // The blend is a free function, so no rig, pin or frame mark is involved and the loop
        // times the call alone.
        fc::blendOverlay(image, overlay, 128, out, false);
        benchmark::DoNotOptimize(out.getData());
    }
}

void OverlayU8c4Anchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const image = seededMat(CV_8UC4, 0, 256);
    cv::Mat const overlay = benchOverlay();
    std::vector<cv::Mat> channels;
    cv::split(overlay, channels);
    // The alpha plane serves as the copy mask: copyTo takes the pixels where it is not 0.
    // Splitting it off before the loop keeps that cost out of the timing.
    cv::Mat const mask = channels[3];
    cv::Mat blended;
    cv::Mat out;
    for (auto _ : state) {
        // Blends the full frame, covered or not, with weights of about 0.502 for the image and
        // 0.498 for the overlay. An image value of 200 and an overlay value of 100 give about 150.
        cv::addWeighted(image, 128.0 / 255.0, overlay, 1.0 - 128.0 / 255.0, 0.0, blended);
        // The plain image must go in first; the masked copy then replaces only the covered pixels.
        image.copyTo(out);
        blended.copyTo(out, mask);
        benchmark::DoNotOptimize(out.data);
    }
}

void OverlayJfifOurs(benchmark::State& state) {
    setBenchThreads(state);
    fc::CPUBuffer image = bufferOver(seededMat(CV_8UC3, 0, 256));
    // The tag tells the blend how to read the three channels; the pixels themselves are plain
    // noise.
    image.colorSpace = quarn::ColorSpaceType::ycbcrJfif;
    fc::CPUBuffer overlay = bufferOver(benchOverlay());
    fc::CPUBuffer out(kBenchWidth, kBenchHeight, fc::PixelType::u8c3);
    for (auto _ : state) {
        fc::blendOverlay(image, overlay, 128, out, false);
        benchmark::DoNotOptimize(out.getData());
    }
}

void OverlayJfifAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const image = seededMat(CV_8UC3, 0, 256);
    cv::Mat overlay3;
    // Drops the alpha channel once, before the loop, since addWeighted needs the same channel
    // count on both sides.
    cv::cvtColor(benchOverlay(), overlay3, cv::COLOR_BGRA2BGR);
    cv::Mat rgb, blended, out;
    for (auto _ : state) {
        // The blend takes place in RGB, so each iteration pays for a conversion there and another
        // one back.
        cv::cvtColor(image, rgb, cv::COLOR_YCrCb2RGB);
        cv::addWeighted(rgb, 128.0 / 255.0, overlay3, 1.0 - 128.0 / 255.0, 0.0, blended);
        cv::cvtColor(blended, out, cv::COLOR_RGB2YCrCb);
        benchmark::DoNotOptimize(out.data);
    }
}

// --- Resize ------------------------------------------------------------------------------------

template <int Interpolation, int FactorTimes10, int Type>
void ResizeOurs(benchmark::State& state) {
    setBenchThreads(state);
    BenchRig<fc::CPUResizeFilter> rig("ResizeFilter");
    rig.filter->setInterpolation(static_cast<quarn::InterpolationType>(Interpolation));
    rig.filter->setScaleFactor(FactorTimes10 / 10.0f, FactorTimes10 / 10.0f);
    // The range 0 to 256 is used for every Type, so 16-bit and float images also hold small values
    // only.
    fc::CPUBuffer input = bufferOver(seededMat(Type, 0, 256));
    for (auto _ : state) {
        input.setDirty();
        rig.pin("input").receive(input);
    }
}

template <int CvFlag, int FactorTimes10, int Type>
void ResizeAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const input = seededMat(Type, 0, 256);
    cv::Mat out;
    // The cast cuts off any fraction. The factors in use give whole sizes: 320 x 240 for 5 and
    // 1280 x 960 for 20.
    cv::Size const size(static_cast<int>(FactorTimes10 / 10.0f * kBenchWidth),
                        static_cast<int>(FactorTimes10 / 10.0f * kBenchHeight));
    for (auto _ : state) {
        cv::resize(input, out, size, 0, 0, CvFlag);
        benchmark::DoNotOptimize(out.data);
    }
}

// A third cannot be written in tenths, so this case does not use the ResizeOurs template.
void ResizeBoxThirdOurs(benchmark::State& state) {
    setBenchThreads(state);
    BenchRig<fc::CPUResizeFilter> rig("ResizeFilter");
    rig.filter->setInterpolation(quarn::InterpolationType::box);
    rig.filter->setScaleFactor(1.0f / 3.0f, 1.0f / 3.0f);
    fc::CPUBuffer input = bufferOver(seededMat(CV_32FC1, 0, 256));
    for (auto _ : state) {
        input.setDirty();
        rig.pin("input").receive(input);
    }
}

void ResizeBoxThirdAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const input = seededMat(CV_32FC1, 0, 256);
    cv::Mat out;
    for (auto _ : state) {
        // 640 / 3 is 213.3, cut to 213, and 480 / 3 is exactly 160.
        cv::resize(input, out, cv::Size(213, 160), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(out.data);
    }
}

// --- LUT fill: 224 colours at shift 0 against a plain loop of 65,536 entries --------------------

void LutFillOurs(benchmark::State& state) {
    // 231 entries make index 230, the last one passed to the fill, valid.
    std::vector<quarn::formats::Palettedata::TableEntry> palette(231);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        // The second byte wraps from i = 86 on, where 258 becomes 2.
        palette[i] = {{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3), 7}};
    }
    std::vector<fc::ColorLut::Color> table(65536);
    for (auto _ : state) {
        // Declared inside the loop so that each fill starts from the same limits, whatever the
        // call does to the variables.
        int min = 20000;
        int max = 40000;
        // Indices 7 to 230 inclusive are 224 colours, the number the anchor spreads over its
        // table.
        fc::fillTemperatureLinear({table.data(), table.size()}, 0, palette.data(), 7, 230, 1000, 60000, min, max);
        benchmark::DoNotOptimize(table.data());
    }
}

void LutFillAnchor(benchmark::State& state) {
    std::vector<fc::ColorLut::Color> table(65536);
    std::vector<fc::ColorLut::Color> colours(224);
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = {static_cast<std::uint8_t>(i), 1, 7};
    for (auto _ : state) {
        // Scales the index to 0 … 223 without a division, so a colour covers about 293 entries.
        // Entry 292 gives 65408 >> 16 = 0, entry 293 gives 65632 >> 16 = 1, and the last entry,
        // 65535, gives 223.
        for (std::size_t j = 0; j < table.size(); ++j) table[j] = colours[(j * 224) >> 16];
        benchmark::DoNotOptimize(table.data());
    }
}

// --- Black and white (out of place and in place) ---------------------------------------------
void BlackAndWhiteOurs(benchmark::State& state) {
    setBenchThreads(state);
    BenchRig<fc::CPUBlackAndWhiteFilter> rig("BlackAndWhiteFilter");
    fc::CPUBuffer image = bufferOver(seededMat(CV_8UC3, 0, 256));
    for (auto _ : state) {
        image.setDirty();
        rig.pin("input").receive(image);
    }
}

void BlackAndWhiteInPlaceOurs(benchmark::State& state) {
    setBenchThreads(state);
    BenchRig<fc::CPUBlackAndWhiteFilter> rig("BlackAndWhiteFilter");
    // The in-place run takes two parts: this setting and receiveInline in the loop. The image is
    // filled once and not restored between iterations.
    rig.filter->setInline(true);
    fc::CPUBuffer image = bufferOver(seededMat(CV_8UC3, 0, 256));
    for (auto _ : state) {
        image.setDirty();
        rig.pin("input").receiveInline(image);
    }
}

// A bare copy of 921,600 bytes, the cost of moving one frame. It anchors both black and white
// groups. The memcpy runs on the calling thread whatever thread count is set.
void FrameCopyAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const image = seededMat(CV_8UC3, 0, 256);
    cv::Mat out(image.size(), CV_8UC3);
    for (auto _ : state) {
        std::memcpy(out.data, image.data, image.total() * 3);
        benchmark::DoNotOptimize(out.data);
    }
}

// --- Blending (equal sizes, and a 1280 x 960 visual image resized cubically) -----------------
void runBlending(benchmark::State& state, int visualRows, int visualCols) {
    setBenchThreads(state);
    BenchRig<fc::CPUBlendingFusionFilter> rig("BlendingFusionFilter");
    // The anchors spell out the same blend as 0.4 for IR and 0.6 for visual.
    rig.filter->setBlending(0.4f);
    fc::CPUBuffer ir = bufferOver(seededMat(CV_8UC3, 0, 256));
    fc::CPUBuffer visual = bufferOver(seededMat(CV_8UC3, 0, 256, visualRows, visualCols));
    for (auto _ : state) {
        ir.setDirty();
        rig.pin("input Visual").receive(visual);
        rig.pin("input IR").receive(ir);
    }
}

void BlendingOurs(benchmark::State& state) { runBlending(state, kBenchHeight, kBenchWidth); }

void BlendingAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const ir = seededMat(CV_8UC3, 0, 256);
    cv::Mat const visual = seededMat(CV_8UC3, 0, 256);
    cv::Mat out(ir.size(), CV_8UC3);
    for (auto _ : state) {
        // An IR value of 100 and a visual value of 200 give 40 + 120 = 160.
        cv::addWeighted(ir, 0.4, visual, 0.6, 0.0, out);
        benchmark::DoNotOptimize(out.data);
    }
}

void BlendingCubicOurs(benchmark::State& state) { runBlending(state, 960, 1280); }

void BlendingCubicAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const ir = seededMat(CV_8UC3, 0, 256);
    cv::Mat const visual = seededMat(CV_8UC3, 0, 256, 960, 1280);
    cv::Mat resized(ir.size(), CV_8UC3);
    cv::Mat out(ir.size(), CV_8UC3);
    for (auto _ : state) {
        // Brings the visual image to IR size first, because addWeighted needs equal sizes.
        cv::resize(visual, resized, ir.size(), 0, 0, cv::INTER_CUBIC);
        cv::addWeighted(ir, 0.4, resized, 0.6, 0.0, out);
        benchmark::DoNotOptimize(out.data);
    }
}

// --- Affine transform (bilinear, 10 degrees, zoom 1.2, the matrix cached) --------------------
void AffineOurs(benchmark::State& state) {
    setBenchThreads(state);
    BenchRig<fc::CPUAffineTransformFilter> rig("AffineTransformFilter");
    // Set once, outside the loop, so iterations repeat the same transform on new frames.
    rig.filter->setAffineTransform(0.0f, 0.0f, 10.0f, 0.0f, 0.0f, 0.0f, 1.2f, 1.2f, 1.0f);
    rig.filter->setOutputDim(kBenchWidth, kBenchHeight);
    fc::CPUBuffer image = bufferOver(seededMat(CV_8UC3, 0, 256));
    for (auto _ : state) {
        image.setDirty();
        rig.pin("input").receive(image);
    }
}

void AffineAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const image = seededMat(CV_8UC3, 0, 256);
    // Output to input: the centre, turned by 10 degrees and zoomed by 1.2.
    double const theta = 10.0 * CV_PI / 180.0;
    // Dividing by the zoom shrinks the step through the input: one output pixel moves about 0.82
    // input pixels along its main axis, which enlarges the picture.
    double const c = std::cos(theta) / 1.2;
    double const s = std::sin(theta) / 1.2;
    double const cx = 0.5 * kBenchWidth;
    double const cy = 0.5 * kBenchHeight;
    // The third column keeps the centre fixed: for (320, 240) the c and s terms cancel and the
    // result is (320, 240) again. Output (0, 0) reads from about (22.7, 89.3).
    cv::Mat const map = (cv::Mat_<double>(2, 3) << c, s, cx - c * cx - s * cy, -s, c, cy + s * cx - c * cy);
    cv::Mat out(image.size(), CV_8UC3);
    for (auto _ : state) {
        // WARP_INVERSE_MAP says that the matrix already leads from output to input; without it
        // warpAffine would invert the matrix first. The border colour is needed: the top right
        // output pixel maps to a y of about -3.1, outside the image.
        cv::warpAffine(image, out, map, out.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                       cv::Scalar(0, 128, 128));
        benchmark::DoNotOptimize(out.data);
    }
}

// --- Colour night vision ---------------------------------------------------------------------
void runNightVision(benchmark::State& state, int irType, quarn::ColorSpaceType space) {
    setBenchThreads(state);
    BenchRig<fc::CPUColorNightVisionFusionFilter> rig("ColorNightVisionFusionFilter");
    rig.filter->setBlending(0.4f);
    // The upper bound follows the pixel type, so the noise fills the whole range of either depth.
    fc::CPUBuffer ir = bufferOver(seededMat(irType, 0, irType == CV_16UC1 ? 65536 : 256));
    fc::CPUBuffer visual = bufferOver(seededMat(CV_8UC3, 0, 256));
    // Only the tag differs between the HSV and YCbCr runs; the bytes are the same seeded noise.
    visual.colorSpace = space;
    for (auto _ : state) {
        ir.setDirty();
        rig.pin("input Visual").receive(visual);
        rig.pin("input IR").receive(ir);
    }
}

// The V plane of an HSV image replaced by 0.4 × intensity + 0.6 × V.
void blendValuePlane(cv::Mat const& hsv, cv::Mat const& intensity, std::vector<cv::Mat>& planes, cv::Mat& out) {
    // Needs an 8-bit, one-channel intensity of the same size as hsv. The caller owns planes so
    // that its matrices are reused from one iteration to the next.
    cv::split(hsv, planes);
    // Writes back into the V plane, which is sound because each result depends only on the pixel
    // at its own place. An intensity of 200 and a V of 100 give 80 + 60 = 140.
    cv::addWeighted(intensity, 0.4, planes[2], 0.6, 0.0, planes[2]);
    cv::merge(planes, out);
}

// The 16-bit image stretched to 0 … 255 between its extremes.
void stretchToBytes(cv::Mat const& ir, cv::Mat& stretched) {
    double low = 0.0;
    double high = 0.0;
    cv::minMaxLoc(ir, &low, &high);
    // Maps low to 0 and high to 255 in one scale and offset. With extremes of 1000 and 52000 the
    // factor is 0.005, so 11000 becomes 55 - 5 = 50. It needs high above low, which the seeded
    // noise provides.
    ir.convertTo(stretched, CV_8U, 255.0 / (high - low), -low * 255.0 / (high - low));
}

void NightVisionU8HsvOurs(benchmark::State& state) {
    runNightVision(state, CV_8UC1, quarn::ColorSpaceType::hsv);
}

void NightVisionU8HsvAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const ir = seededMat(CV_8UC1, 0, 256);
    cv::Mat const visual = seededMat(CV_8UC3, 0, 256);
    std::vector<cv::Mat> planes;
    cv::Mat out;
    for (auto _ : state) {
        blendValuePlane(visual, ir, planes, out);
        benchmark::DoNotOptimize(out.data);
    }
}

void NightVisionU16HsvOurs(benchmark::State& state) {
    runNightVision(state, CV_16UC1, quarn::ColorSpaceType::hsv);
}

void NightVisionU16HsvAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const ir = seededMat(CV_16UC1, 0, 65536);
    cv::Mat const visual = seededMat(CV_8UC3, 0, 256);
    std::vector<cv::Mat> planes;
    cv::Mat stretched;
    cv::Mat out;
    for (auto _ : state) {
        // The search for the extremes and the scaling are repeated in each iteration, as they
        // would be for each new frame.
        stretchToBytes(ir, stretched);
        blendValuePlane(visual, stretched, planes, out);
        benchmark::DoNotOptimize(out.data);
    }
}

void NightVisionU16YCbCrOurs(benchmark::State& state) {
    runNightVision(state, CV_16UC1, quarn::ColorSpaceType::ycbcrJfif);
}

// The longest anchor chain: visual to RGB to HSV, blend in V, then back the same way.
void NightVisionU16YCbCrAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const ir = seededMat(CV_16UC1, 0, 65536);
    cv::Mat const visual = seededMat(CV_8UC3, 0, 256);
    std::vector<cv::Mat> planes;
    cv::Mat stretched;
    cv::Mat rgb;
    cv::Mat hsv;
    cv::Mat fused;
    cv::Mat out;
    for (auto _ : state) {
        stretchToBytes(ir, stretched);
        cv::cvtColor(visual, rgb, cv::COLOR_YCrCb2RGB);
        // The FULL variant spreads hue over the whole byte instead of 0 to 179. The way back must
        // use the matching FULL code, or the hues would shift.
        cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV_FULL);
        blendValuePlane(hsv, stretched, planes, fused);
        // rgb is used a second time here; its first content is no longer needed once hsv has been
        // computed.
        cv::cvtColor(fused, rgb, cv::COLOR_HSV2RGB_FULL);
        cv::cvtColor(rgb, out, cv::COLOR_RGB2YCrCb);
        benchmark::DoNotOptimize(out.data);
    }
}

// --- Arithmetic with a constant: add 10 on u8c1, multiply by 0.5 on u16c1, divide by 4 on f32c1 --

template <int Type>
void ArithmeticConstantOurs(benchmark::State& state) {
    setBenchThreads(state);
    BenchRig<fc::CPUArithmeticConstantFilter> rig("ArithmeticConstantFilter");
    // The pixel type alone selects operation and constant. Anything other than the first two types
    // falls through to divide by 4, so a new type would need its own case here, at value, and in
    // the anchor.
    auto const operation = Type == CV_8UC1    ? quarn::ArithmeticOperationType::add
                           : Type == CV_16UC1 ? quarn::ArithmeticOperationType::multiply
                                              : quarn::ArithmeticOperationType::divide;
    float const value = Type == CV_8UC1 ? 10.0f : Type == CV_16UC1 ? 0.5f : 4.0f;
    rig.filter->setArithmeticOperation(operation);
    rig.filter->setValue(value);
    fc::CPUBuffer input = bufferOver(seededMat(Type, 0, Type == CV_16UC1 ? 65536 : 256));
    for (auto _ : state) {
        input.setDirty();
        rig.pin("input").receive(input);
    }
}

template <int Type>
void ArithmeticConstantAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const input = seededMat(Type, 0, Type == CV_16UC1 ? 65536 : 256);
    cv::Mat out(input.size(), Type);
    for (auto _ : state) {
        // An ordinary if, so both branches must compile for each Type, although only one runs.
        if (Type == CV_8UC1) {
            cv::add(input, cv::Scalar(10.0), out);
        } else {
            // Depth -1 keeps the input's depth. Multiplying by 0.25 equals the filter's division
            // by 4 exactly, since both are powers of two.
            input.convertTo(out, -1, Type == CV_16UC1 ? 0.5 : 0.25, 0.0);
        }
        benchmark::DoNotOptimize(out.data);
    }
}

// --- Arithmetic of two f32c1 images ------------------------------------------------------------

template <quarn::ArithmeticOperationType Operation>
void ArithmeticTwoImagesOurs(benchmark::State& state) {
    setBenchThreads(state);
    BenchRig<fc::CPUArithmeticFilter> rig("ArithmeticFilter");
    rig.filter->setArithmeticOperation(Operation);
    // The range starts at 1, so the division never meets a zero divisor.
    fc::CPUBuffer first = bufferOver(seededMat(CV_32FC1, 1, 1000));
    fc::CPUBuffer second = bufferOver(seededMat(CV_32FC1, 1, 1000));
    for (auto _ : state) {
        // Only the first image is marked as new; the second is sent again unchanged.
        first.setDirty();
        rig.pin("input 1").receive(first);
        rig.pin("input 2").receive(second);
    }
}

template <quarn::ArithmeticOperationType Operation>
void ArithmeticTwoImagesAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const first = seededMat(CV_32FC1, 1, 1000);
    cv::Mat const second = seededMat(CV_32FC1, 1, 1000);
    cv::Mat out(first.size(), CV_32FC1);
    for (auto _ : state) {
        // Exactly one of the three conditions holds for the operations registered below. Another
        // operation would need a line here, or the loop would time nothing.
        if (Operation == quarn::ArithmeticOperationType::add) cv::add(first, second, out);
        if (Operation == quarn::ArithmeticOperationType::multiply) cv::multiply(first, second, out);
        if (Operation == quarn::ArithmeticOperationType::divide) cv::divide(first, second, out);
        benchmark::DoNotOptimize(out.data);
    }
}

// --- Threshold, mode 2 with W_max = T_max (a clip from above) ---------------------------------

template <int Type, bool InPlace>
void ThresholdOurs(benchmark::State& state) {
    setBenchThreads(state);
    BenchRig<fc::CPUThresholdFilter> rig("ThresholdFilter");
    rig.filter->setThresholdMode(fc::ThresholdMode::greaterMax);
    // Limit and replacement are both 200, so the result equals min(pixel, 200): 150 stays and 399
    // becomes 200. That is what lets cv::min stand as the anchor.
    rig.filter->setThresholdMaxValue(fc::Parameter("thresholdMaxValue", 200).getAsVariant());
    rig.filter->setMaxValue(fc::Parameter("maxValue", 200).getAsVariant());
    rig.filter->setInline(InPlace);
    // Values from 0 up to 400 place about half of the pixels above the limit.
    cv::Mat const pixels = seededMat(Type, 0, 400);
    // An OpenCV upload gives no s32c1 buffer: the pixels go up by their pixel type.
    fc::CPUBuffer input;
    input.upload(pixels.data, static_cast<int>(pixels.step), pixels.cols, pixels.rows,
                 Type == CV_32SC1 ? fc::PixelType::s32c1 : fc::Buffer::getBufferTypeFromOCV(Type));
    for (auto _ : state) {
        input.setDirty();
        if (InPlace) {
            rig.pin("input").receiveInline(input);
        } else {
            rig.pin("input").receive(input);
        }
    }
}

template <int Type, bool InPlace>
void ThresholdAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat input = seededMat(Type, 0, 400);
    cv::Mat out(input.size(), Type);
    for (auto _ : state) {
        // The input is not const because the in-place variant writes into it. After the first
        // iteration no value there exceeds 200, so later ones compare every pixel but change none.
        cv::min(input, cv::Scalar(200), InPlace ? input : out);
        benchmark::DoNotOptimize(out.data);
    }
}

// --- Box 7 x 7 ----------------------------------------------------------------------------------

template <int Type>
void BoxOurs(benchmark::State& state) {
    setBenchThreads(state);
    // No kernel size is set, so this side runs with the filter's default, while the anchor states
    // 7 x 7 itself.
    BenchRig<fc::CPUBoxFilter> rig("BoxFilter");
    fc::CPUBuffer input = bufferOver(seededMat(Type, 0, 1000));
    for (auto _ : state) {
        input.setDirty();
        rig.pin("input").receive(input);
    }
}

template <int Type>
void BoxAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const input = seededMat(Type, 0, 1000);
    cv::Mat out(input.size(), Type);
    for (auto _ : state) {
        // Point(-1, -1) centres the window and true divides by its 49 pixels. The window reaches
        // three pixels past the edge, where columns -1, -2 and -3 read columns 1, 2 and 3.
        cv::boxFilter(input, out, -1, cv::Size(7, 7), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(out.data);
    }
}

// --- Convolution of f32c1 with an n x n kernel ------------------------------------------------

std::vector<float> benchKernel(int side) {
    std::vector<float> kernel(static_cast<std::size_t>(side) * side);
    // A repeatable mix of signs between -0.05 and about 0.117: i = 0 gives -0.05 and i = 1 gives 4
    // / 60 - 0.05, about 0.017. For side 3 the nine values add up to 0.30, so the kernel is not
    // normalised.
    for (std::size_t i = 0; i < kernel.size(); ++i) kernel[i] = static_cast<float>((i * 37) % 11) / 60.0f - 0.05f;
    return kernel;
}

template <int Side>
void ConvolutionOurs(benchmark::State& state) {
    setBenchThreads(state);
    BenchRig<fc::CPUConvolutionFilter> rig("ConvolutionFilter");
    // Any Side other than 3 or 7 selects the 15 x 15 type, so a new size needs its own case, or
    // the coefficient count would not fit the type.
    quarn::KernelType const type = Side == 3   ? quarn::KernelType::kernel3x3
                                   : Side == 7 ? quarn::KernelType::kernel7x7
                                               : quarn::KernelType::kernel15x15;
    std::vector<float> const kernel = benchKernel(Side);
    rig.filter->setParameter(fc::Parameter::fromEnum("kernelType", type));
    // The blob length is in bytes: 225 coefficients of side 15 make 900.
    rig.filter->setParameter(fc::Parameter::fromBlob("kernel", kernel.data(), kernel.size() * sizeof(float)));
    fc::CPUBuffer input = bufferOver(seededMat(CV_32FC1, 0, 1000));
    for (auto _ : state) {
        input.setDirty();
        rig.pin("input").receive(input);
    }
}

template <int Side>
void ConvolutionAnchor(benchmark::State& state) {
    setBenchThreads(state);
    std::vector<float> kernel = benchKernel(Side);
    // Wraps the vector's memory without copying it, so the vector must outlive the matrix. It is
    // not const because the constructor takes a non-const pointer.
    cv::Mat const kernelMat(Side, Side, CV_32F, kernel.data());
    cv::Mat const input = seededMat(CV_32FC1, 0, 1000);
    cv::Mat out(input.size(), CV_32FC1);
    for (auto _ : state) {
        // Outside the image the nearest edge pixel is repeated. filter2D applies the kernel
        // without flipping it and may switch to a Fourier method for large kernels.
        cv::filter2D(input, out, CV_32F, kernelMat, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
}

}  // namespace

// Makes three entries per group; the anchor has none for all cores. Wall time is used because the
// calling thread's CPU time would miss work done by other threads. The caller supplies the last
// semicolon.
#define CPU_FILTER_BENCH_PAIR(group, ours, anchor)                                                           \
    BENCHMARK(ours)->Name(group "/ours")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();               \
    BENCHMARK(anchor)->Name(group "/anchor")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();           \
    BENCHMARK(ours)->Name("AllCores/" group)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime()

CPU_FILTER_BENCH_PAIR("IRColorization", IrColorizationOurs, IrColorizationAnchor);
CPU_FILTER_BENCH_PAIR("ThermalFusion", ThermalFusionOurs, ThermalFusionAnchor);
CPU_FILTER_BENCH_PAIR("ThermalFusionCubic", ThermalFusionCubicOurs, ThermalFusionCubicAnchor);
CPU_FILTER_BENCH_PAIR("PipFusion", PipFusionOurs, PipFusionAnchor);
CPU_FILTER_BENCH_PAIR("VantixFusion", VantixFusionOurs, VantixFusionAnchor);
CPU_FILTER_BENCH_PAIR("OverlayU8c4", OverlayU8c4Ours, OverlayU8c4Anchor);
CPU_FILTER_BENCH_PAIR("OverlayJfif", OverlayJfifOurs, OverlayJfifAnchor);
// The parentheses keep commas between template arguments from splitting the macro's arguments. The
// first number is an InterpolationType value: 1 is paired with INTER_NEAREST, 2 with INTER_LINEAR,
// 3 with INTER_CUBIC and 6 with INTER_AREA.
CPU_FILTER_BENCH_PAIR("ResizeNearestU8c1", (ResizeOurs<1, 5, CV_8UC1>), (ResizeAnchor<cv::INTER_NEAREST, 5, CV_8UC1>));
CPU_FILTER_BENCH_PAIR("ResizeLinearHalf", (ResizeOurs<2, 5, CV_16UC1>), (ResizeAnchor<cv::INTER_LINEAR, 5, CV_16UC1>));
CPU_FILTER_BENCH_PAIR("ResizeCubicDouble", (ResizeOurs<3, 20, CV_8UC3>), (ResizeAnchor<cv::INTER_CUBIC, 20, CV_8UC3>));
CPU_FILTER_BENCH_PAIR("ResizeBoxHalf", (ResizeOurs<6, 5, CV_32FC1>), (ResizeAnchor<cv::INTER_AREA, 5, CV_32FC1>));
CPU_FILTER_BENCH_PAIR("ResizeBoxThird", ResizeBoxThirdOurs, ResizeBoxThirdAnchor);
CPU_FILTER_BENCH_PAIR("BlackAndWhite", BlackAndWhiteOurs, FrameCopyAnchor);
CPU_FILTER_BENCH_PAIR("BlackAndWhiteInPlace", BlackAndWhiteInPlaceOurs, FrameCopyAnchor);
CPU_FILTER_BENCH_PAIR("Blending", BlendingOurs, BlendingAnchor);
CPU_FILTER_BENCH_PAIR("BlendingCubic", BlendingCubicOurs, BlendingCubicAnchor);
CPU_FILTER_BENCH_PAIR("Affine", AffineOurs, AffineAnchor);
CPU_FILTER_BENCH_PAIR("NightVisionU8Hsv", NightVisionU8HsvOurs, NightVisionU8HsvAnchor);
CPU_FILTER_BENCH_PAIR("NightVisionU16Hsv", NightVisionU16HsvOurs, NightVisionU16HsvAnchor);
CPU_FILTER_BENCH_PAIR("NightVisionU16YCbCr", NightVisionU16YCbCrOurs, NightVisionU16YCbCrAnchor);
// Registered without the macro, as neither function takes a thread argument.
BENCHMARK(LutFillOurs)->Name("LutFill/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(LutFillAnchor)->Name("LutFill/anchor")->Unit(benchmark::kMicrosecond)->UseRealTime();

// A single template argument has no comma, so no extra parentheses are needed here.
CPU_FILTER_BENCH_PAIR("ArithmeticConstantU8c1", ArithmeticConstantOurs<CV_8UC1>, ArithmeticConstantAnchor<CV_8UC1>);
CPU_FILTER_BENCH_PAIR("ArithmeticConstantU16c1", ArithmeticConstantOurs<CV_16UC1>, ArithmeticConstantAnchor<CV_16UC1>);
CPU_FILTER_BENCH_PAIR("ArithmeticConstantF32c1", ArithmeticConstantOurs<CV_32FC1>, ArithmeticConstantAnchor<CV_32FC1>);
CPU_FILTER_BENCH_PAIR("ArithmeticAdd", ArithmeticTwoImagesOurs<quarn::ArithmeticOperationType::add>,
                      ArithmeticTwoImagesAnchor<quarn::ArithmeticOperationType::add>);
CPU_FILTER_BENCH_PAIR("ArithmeticMultiply", ArithmeticTwoImagesOurs<quarn::ArithmeticOperationType::multiply>,
                      ArithmeticTwoImagesAnchor<quarn::ArithmeticOperationType::multiply>);
CPU_FILTER_BENCH_PAIR("ArithmeticDivide", ArithmeticTwoImagesOurs<quarn::ArithmeticOperationType::divide>,
                      ArithmeticTwoImagesAnchor<quarn::ArithmeticOperationType::divide>);
CPU_FILTER_BENCH_PAIR("ThresholdU16c1", (ThresholdOurs<CV_16UC1, false>), (ThresholdAnchor<CV_16UC1, false>));
CPU_FILTER_BENCH_PAIR("ThresholdS32c1", (ThresholdOurs<CV_32SC1, false>), (ThresholdAnchor<CV_32SC1, false>));
CPU_FILTER_BENCH_PAIR("ThresholdF32c1", (ThresholdOurs<CV_32FC1, false>), (ThresholdAnchor<CV_32FC1, false>));
CPU_FILTER_BENCH_PAIR("ThresholdInPlaceU16c1", (ThresholdOurs<CV_16UC1, true>), (ThresholdAnchor<CV_16UC1, true>));
CPU_FILTER_BENCH_PAIR("ThresholdInPlaceS32c1", (ThresholdOurs<CV_32SC1, true>), (ThresholdAnchor<CV_32SC1, true>));
CPU_FILTER_BENCH_PAIR("ThresholdInPlaceF32c1", (ThresholdOurs<CV_32FC1, true>), (ThresholdAnchor<CV_32FC1, true>));
CPU_FILTER_BENCH_PAIR("Box7x7U16c1", BoxOurs<CV_16UC1>, BoxAnchor<CV_16UC1>);
CPU_FILTER_BENCH_PAIR("Box7x7F32c4", BoxOurs<CV_32FC4>, BoxAnchor<CV_32FC4>);
CPU_FILTER_BENCH_PAIR("Convolution3x3", ConvolutionOurs<3>, ConvolutionAnchor<3>);
CPU_FILTER_BENCH_PAIR("Convolution7x7", ConvolutionOurs<7>, ConvolutionAnchor<7>);
CPU_FILTER_BENCH_PAIR("Convolution15x15", ConvolutionOurs<15>, ConvolutionAnchor<15>);
#undef CPU_FILTER_BENCH_PAIR
