// Rendering thermal images, over a 640 x 480 scene (15 to 40 degC with a 90 degC hot spot) made
// by the project's writers.
//
// OpenReadRender: ThermalImageFile from the bytes of a radiometric JPEG, getTemperatureImage,
// then the first render(false) of a CPU colorizer built for it (building included). Anchor: the
// codecs alone plus a LUT pass: libjpeg decoding the file's picture, a copy of the raw IR
// pixels, and one pass of a 65,536-entry colour table over the signals. Target 1.5x.
// FrameRender: insert of the next FFF frame from memory, then render(false) on a built colorizer
// (thermalOnly, bgra output), so the table is rebuilt for every frame. Anchor: the same steps by
// hand: a copy of the frame's pixels, a 65,536-entry table fill, a 3-byte gather and
// cv::cvtColor to BGRA. Target 1.3x.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/formats/BasicData.h"
#include "core/image/ColorizerBase.h"
#include "core/image/ImageParameters.h"
#include "core/image/ImageProcessing.h"
#include "core/image/ThermalImage.h"
#include "core/image/ThermalImageFile.h"
#include "tests/support/JpegAlone.h"

namespace {

constexpr int kRenderWidth = 640;
constexpr int kRenderHeight = 480;
constexpr std::size_t kRenderPixels = std::size_t{kRenderWidth} * kRenderHeight;

quarn::image::ThermalImage renderScene(int hotX) {
    quarn::image::ThermalImage image;
    image.create(quarn::Size{kRenderWidth, kRenderHeight});
    image.getThermalParameters()->setAdjustParameters({-23000, 1.0f});
    quarn::formats::BasicData const& basic = *image.getBasicData();
    std::vector<std::uint16_t> counts(kRenderPixels);
    for (int y = 0; y < kRenderHeight; ++y) {
        for (int x = 0; x < kRenderWidth; ++x) {
            double celsius = 15.0 + 25.0 * (x + y) / (kRenderWidth + kRenderHeight);
            double const dx = x - hotX;
            double const dy = y - 200.0;
            if (dx * dx + dy * dy < 30.0 * 30.0) celsius = 90.0;
            counts[static_cast<std::size_t>(y) * kRenderWidth + x] = static_cast<std::uint16_t>(
                basic.tempToImage(quarn::image::ThermalValue(celsius, quarn::image::TemperatureUnit::celsius)));
        }
    }
    image.getImageProcessing()->setIrPixelData(quarn::filterChain::CPUBufferView(
        reinterpret_cast<std::uint8_t const*>(counts.data()), kRenderWidth * 2, kRenderWidth, kRenderHeight,
        quarn::filterChain::PixelType::u16c1));
    return image;
}

std::vector<std::uint8_t> savedBytes(quarn::image::ThermalImage const& image, quarn::image::FileFormat format) {
    std::vector<char> bytes;
    image.saveToVector(bytes, format);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

struct RenderInputs {
    std::vector<std::uint8_t> jpeg;
    std::vector<std::vector<std::uint8_t>> frames;  // FFF frames with the hot spot moving
    std::vector<std::uint16_t> signals;

    RenderInputs() {
        quarn::image::ThermalImage const scene = renderScene(400);
        jpeg = savedBytes(scene, quarn::image::FileFormat::jpeg);
        for (int hotX : {200, 300, 400, 500}) frames.push_back(savedBytes(renderScene(hotX), quarn::image::FileFormat::fff));
        signals.assign(scene.getPixels(), scene.getPixels() + kRenderPixels);
    }
};

RenderInputs& renderInputs() {
    static RenderInputs inputs;
    return inputs;
}

// A 65,536-entry table of 3-byte colours, interpolated from 224 palette colours over a span.
void fillRenderTable(std::vector<std::uint8_t>& table, int low, int high) {
    table.resize(65536 * 3);
    for (int signal = 0; signal < 65536; ++signal) {
        int const clamped = signal < low ? low : (signal > high ? high : signal);
        int const slot = (clamped - low) * 223 / (high > low ? high - low : 1);
        std::uint8_t* entry = &table[static_cast<std::size_t>(signal) * 3];
        entry[0] = static_cast<std::uint8_t>(16 + slot);
        entry[1] = static_cast<std::uint8_t>(128 + slot / 8);
        entry[2] = static_cast<std::uint8_t>(128 - slot / 8);
    }
}

void gatherRenderTable(std::vector<std::uint8_t> const& table, std::uint16_t const* signals, std::uint8_t* out) {
    for (std::size_t i = 0; i < kRenderPixels; ++i) std::memcpy(out + 3 * i, &table[3 * std::size_t{signals[i]}], 3);
}

// libjpeg alone: the file's picture decoded into rgb rows.
bool decodeRenderJpeg(std::vector<std::uint8_t> const& jpeg) {
    quarn::testing::jpegalone::DecodeJob job{jpeg.data(), jpeg.size(), 1, JCS_RGB, nullptr, 0, 0, 0};
    bool const decoded = quarn::testing::jpegalone::decodeRaw(&job);
    std::free(job.out);
    return decoded;
}

void OpenReadRenderOurs(benchmark::State& state) {
    RenderInputs const& inputs = renderInputs();
    quarn::filterChain::CPUBuffer temperatures;
    for (auto _ : state) {
        quarn::image::ThermalImageFile file(quarn::span<std::uint8_t const>(inputs.jpeg.data(), inputs.jpeg.size()));
        file.getTemperatureImage(temperatures);
        quarn::image::ThermalImageColorizer colorizer(file, quarn::filterChain::DeviceType::cpu);
        benchmark::DoNotOptimize(colorizer.render(false));
    }
}

void OpenReadRenderAnchor(benchmark::State& state) {
    RenderInputs const& inputs = renderInputs();
    std::vector<std::uint16_t> copy(kRenderPixels);
    std::vector<std::uint8_t> table;
    fillRenderTable(table, 24000, 26000);
    std::vector<std::uint8_t> coloured(kRenderPixels * 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeRenderJpeg(inputs.jpeg));
        std::memcpy(copy.data(), inputs.signals.data(), kRenderPixels * 2);
        gatherRenderTable(table, copy.data(), coloured.data());
        benchmark::ClobberMemory();
    }
}

void FrameRenderOurs(benchmark::State& state) {
    RenderInputs const& inputs = renderInputs();
    quarn::image::ThermalImage image = renderScene(400);
    quarn::image::ThermalImageColorizer colorizer(image, quarn::filterChain::DeviceType::cpu);
    std::size_t next = 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> const& frame = inputs.frames[next++ % inputs.frames.size()];
        image.insert(quarn::span<std::uint8_t const>(frame.data(), frame.size()));
        benchmark::DoNotOptimize(colorizer.render(false));
    }
}

void FrameRenderAnchor(benchmark::State& state) {
    RenderInputs const& inputs = renderInputs();
    std::vector<std::uint16_t> copy(kRenderPixels);
    std::vector<std::uint8_t> table;
    cv::Mat gathered(kRenderHeight, kRenderWidth, CV_8UC3);
    cv::Mat bgra;
    int span = 0;
    for (auto _ : state) {
        std::memcpy(copy.data(), inputs.signals.data(), kRenderPixels * 2);
        fillRenderTable(table, 24000, 26000 + (span++ & 1));
        gatherRenderTable(table, copy.data(), gathered.data);
        cv::cvtColor(gathered, bgra, cv::COLOR_BGR2BGRA);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(OpenReadRenderOurs)->Name("OpenReadRender/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenReadRenderAnchor)->Name("OpenReadRender/anchor")->Unit(benchmark::kMillisecond);
BENCHMARK(FrameRenderOurs)->Name("FrameRender/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(FrameRenderAnchor)->Name("FrameRender/anchor")->Unit(benchmark::kMillisecond);
