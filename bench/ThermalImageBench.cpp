// A 640 x 480 thermal image to temperatures: a 15 to 40 degC scene with a 90 degC hot spot on an
// empty image's calibration, with the older library's adjustment (offset -23000, gain 1) so that
// the scene lies inside the calibrated range.
//
// TemperatureImage: getTemperatureImage(CPUBuffer&), which converts each signal of the frame's
// range once, against a plain loop of imageToTemp per pixel.
// TemperatureImageFloor: the same against a gather from a 65,536-entry table built beforehand.
// RectangleValues: getValues(span, rectangle) of the whole image against imageToTemp per pixel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/formats/BasicData.h"
#include "core/image/ImageParameters.h"
#include "core/image/ImageProcessing.h"
#include "core/image/ThermalImage.h"

namespace {

// Times a thermal image's bulk conversions to temperature against loops that convert or look up
// one pixel at a time. ThermalScene builds the image once: it sets the parameters, turns known
// temperatures into counts with the image's own basic data, and hands those counts over as the
// infrared pixels. The benchmarks then read the same image through const references, so they don't
// disturb one another. The whole-image conversions produce floats, while the rectangle pair
// produces doubles.
constexpr int kImageWidth = 640;
constexpr int kImageHeight = 480;

struct ThermalScene {
    quarn::image::ThermalImage image;

    ThermalScene() {
        image.create(quarn::Size{kImageWidth, kImageHeight});
        // The adjustment and distance are set before the counts are made below, so the same
        // parameters are in place when the counts are created and when they are converted back.
        image.getThermalParameters()->setAdjustParameters({-23000, 1.0f});
        image.getThermalParameters()->setObjectDistance(10.0);
        quarn::formats::BasicData const& basic = *image.getBasicData();
        // The width is widened before multiplying, so the product is calculated as size_t and not
        // as int.
        std::vector<std::uint16_t> counts(static_cast<std::size_t>(kImageWidth) * kImageHeight);
        for (int y = 0; y < kImageHeight; ++y) {
            for (int x = 0; x < kImageWidth; ++x) {
                // The ramp depends only on x + y. At (320, 240), for example, it gives 15 + 25 *
                // 560 / 1120 = 27.5 degC.
                double celsius = 15.0 + 25.0 * (x + y) / (kImageWidth + kImageHeight);
                double const dx = x - 400.0;
                double const dy = y - 200.0;
                // Overrides the ramp inside a circle of radius 30 around (400, 200); the circle's
                // edge itself is excluded.
                if (dx * dx + dy * dy < 30.0 * 30.0) celsius = 90.0;
                counts[static_cast<std::size_t>(y) * kImageWidth + x] = static_cast<std::uint16_t>(
                    basic.tempToImage(quarn::image::ThermalValue(celsius, quarn::image::TemperatureUnit::celsius)));
            }
        }
        // The view takes bytes and a stride in bytes, 640 * 2 = 1280, but its width and height are
        // in pixels. The pixel type tells it that each element is one unsigned 16-bit channel.
        image.getImageProcessing()->setIrPixelData(quarn::filterChain::CPUBufferView(
            reinterpret_cast<std::uint8_t const*>(counts.data()), kImageWidth * 2, kImageWidth, kImageHeight,
            quarn::filterChain::PixelType::u16c1));
    }
};

// Built on the first call and kept until the program ends. The benchmarks call it before their
// timed loops, so the set-up isn't measured.
ThermalScene& thermalScene() {
    static ThermalScene scene;
    return scene;
}

void TemperatureImageOurs(benchmark::State& state) {
    quarn::image::ThermalImage const& image = thermalScene().image;
    // Starts without a size and is reused on each pass, whereas the two comparison loops give
    // their buffers a size up front.
    quarn::filterChain::CPUBuffer out;
    for (auto _ : state) {
        image.getTemperatureImage(out);
        benchmark::DoNotOptimize(out.getData());
        benchmark::ClobberMemory();
    }
    // Counts pixels, 640 * 480 = 307,200 for each pass, so the report includes a pixel rate.
    state.SetItemsProcessed(state.iterations() * kImageWidth * kImageHeight);
}

// The plain form: the basic data's conversion for every pixel.
void TemperatureImageAnchor(benchmark::State& state) {
    quarn::image::ThermalImage const& image = thermalScene().image;
    quarn::formats::BasicData const& basic = *image.getBasicData();
    quarn::filterChain::CPUBuffer out(kImageWidth, kImageHeight, quarn::filterChain::PixelType::f32c1);
    for (auto _ : state) {
        for (int y = 0; y < kImageHeight; ++y) {
            // The image's stride is in bytes, so the row offset is added to a byte pointer before
            // casting back to 16-bit pixels. With a stride of 1280, row 2 starts at byte 2560; a
            // stride with padding works the same way.
            auto const* row = reinterpret_cast<std::uint16_t const*>(
                reinterpret_cast<std::uint8_t const*>(image.getPixels()) + static_cast<std::ptrdiff_t>(y) * image.getStride());
            // The row's address comes from the buffer itself, so this loop makes no assumption
            // about the output's stride.
            auto* target = reinterpret_cast<float*>(out.getData(0, y));
            // The conversion yields a wider value that is narrowed to float to match the f32c1
            // output.
            for (int x = 0; x < kImageWidth; ++x) target[x] = static_cast<float>(basic.imageToTemp(row[x]).value);
        }
        benchmark::DoNotOptimize(out.getData());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kImageWidth * kImageHeight);
}

// The floor: one gather per pixel from a table of every signal, built before the run.
void TemperatureImageFloor(benchmark::State& state) {
    quarn::image::ThermalImage const& image = thermalScene().image;
    quarn::formats::BasicData const& basic = *image.getBasicData();
    // Covers each value a 16-bit pixel can hold, so the lookup needs no bounds check. At four
    // bytes a float, the table takes 262,144 bytes.
    std::vector<float> table(65536);
    // Done outside the timed loop, as the floor is meant to show only the cost of the lookups.
    for (int s = 0; s < 65536; ++s) table[static_cast<std::size_t>(s)] = static_cast<float>(basic.imageToTemp(s).value);
    quarn::filterChain::CPUBuffer out(kImageWidth, kImageHeight, quarn::filterChain::PixelType::f32c1);
    for (auto _ : state) {
        for (int y = 0; y < kImageHeight; ++y) {
            auto const* row = reinterpret_cast<std::uint16_t const*>(
                reinterpret_cast<std::uint8_t const*>(image.getPixels()) + static_cast<std::ptrdiff_t>(y) * image.getStride());
            auto* target = reinterpret_cast<float*>(out.getData(0, y));
            for (int x = 0; x < kImageWidth; ++x) target[x] = table[row[x]];
        }
        benchmark::DoNotOptimize(out.getData());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kImageWidth * kImageHeight);
}

void RectangleValuesOurs(benchmark::State& state) {
    quarn::image::ThermalImage const& image = thermalScene().image;
    // Holds one double for each pixel of the whole-image rectangle; the span's size and the
    // rectangle below have to agree.
    std::vector<double> values(static_cast<std::size_t>(kImageWidth) * kImageHeight);
    for (auto _ : state) {
        image.getValues(quarn::span<double>(values.data(), values.size()), quarn::Rectangle{0, 0, kImageWidth, kImageHeight});
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
}

void RectangleValuesAnchor(benchmark::State& state) {
    quarn::image::ThermalImage const& image = thermalScene().image;
    quarn::formats::BasicData const& basic = *image.getBasicData();
    std::vector<double> values(static_cast<std::size_t>(kImageWidth) * kImageHeight);
    for (auto _ : state) {
        for (int y = 0; y < kImageHeight; ++y) {
            auto const* row = reinterpret_cast<std::uint16_t const*>(
                reinterpret_cast<std::uint8_t const*>(image.getPixels()) + static_cast<std::ptrdiff_t>(y) * image.getStride());
            for (int x = 0; x < kImageWidth; ++x) {
                // The output is packed at 640 values to a row, unlike the source, which is stepped
                // by the image's stride. Pixel (3, 2), for example, goes to index 2 * 640 + 3 =
                // 1283.
                values[static_cast<std::size_t>(y) * kImageWidth + x] = basic.imageToTemp(row[x]).value;
            }
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(TemperatureImageOurs)->Name("TemperatureImage/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(TemperatureImageAnchor)->Name("TemperatureImage/anchor")->Unit(benchmark::kMillisecond);
// The same function as in the first pair, registered again so that the table lookup has a
// counterpart under its own prefix.
BENCHMARK(TemperatureImageOurs)->Name("TemperatureImageFloor/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(TemperatureImageFloor)->Name("TemperatureImageFloor/anchor")->Unit(benchmark::kMillisecond);
BENCHMARK(RectangleValuesOurs)->Name("RectangleValues/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(RectangleValuesAnchor)->Name("RectangleValues/anchor")->Unit(benchmark::kMillisecond);
