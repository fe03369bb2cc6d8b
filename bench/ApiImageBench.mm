// The public thermal image's value reads against the core image's own:
// - ApiValuesFromRectangle: -[VREXThermalImage getValuesFromRectangle:error:] over a whole
//   640 x 480 image (one boxed number per pixel), against ThermalImage::getValues into a vector;
// - ApiValueAt: -[VREXThermalImage getValueAt:error:] at one point, against
//   ThermalImage::getValueAt.
#import "api/VREXThermalImage.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/filterchain/CPUBufferView.h"
#include "core/image/ImageParameters.h"
#include "core/image/ImageProcessing.h"
#include "core/image/ThermalImage.h"

namespace {

constexpr int imageBenchWidth = 640;
constexpr int imageBenchHeight = 480;

// A ramp of counts in the room-temperature range of the older library's adjustment.
quarn::image::ThermalImage& imageBenchCore() {
    static quarn::image::ThermalImage image = [] {
        quarn::image::ThermalImage made;
        made.create(quarn::Size{imageBenchWidth, imageBenchHeight});
        made.getThermalParameters()->setAdjustParameters({-23000, 1.0f});
        std::vector<std::uint16_t> counts(static_cast<std::size_t>(imageBenchWidth) * imageBenchHeight);
        for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<std::uint16_t>(24000 + i % 2000);
        quarn::filterChain::CPUBufferView const view(reinterpret_cast<std::uint8_t const*>(counts.data()),
                                                     imageBenchWidth * 2, imageBenchWidth, imageBenchHeight,
                                                     quarn::filterChain::PixelType::u16c1);
        made.getImageProcessing()->setIrPixelData(view);
        return made;
    }();
    return image;
}

VREXThermalImage* imageBenchWrapper() {
    static VREXThermalImage* const wrapper = [] {
        VREXThermalImage* made = [[VREXThermalImage alloc] init];
        [made initWithChild:&imageBenchCore() andColorizer:nullptr];
        return made;
    }();
    return wrapper;
}

void valuesFromRectangleOurs(benchmark::State& state) {
    VREXThermalImage* image = imageBenchWrapper();
    CGRect const whole{{0, 0}, {imageBenchWidth, imageBenchHeight}};
    for (auto _ : state) {
        @autoreleasepool {
            NSArray* values = [image getValuesFromRectangle:whole error:nullptr];
            benchmark::DoNotOptimize(values);
        }
    }
}

void valuesFromRectangleAnchor(benchmark::State& state) {
    quarn::image::ThermalImage const& image = imageBenchCore();
    quarn::Rectangle const whole{0, 0, imageBenchWidth, imageBenchHeight};
    for (auto _ : state) {
        std::vector<double> values = image.getValues(whole);
        benchmark::DoNotOptimize(values.data());
    }
}

void valueAtOurs(benchmark::State& state) {
    VREXThermalImage* image = imageBenchWrapper();
    // An application drains its pool now and then, not after every value.
    constexpr int valuesPerPool = 1024;
    int inPool = 0;
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    for (auto _ : state) {
        VREXThermalValue* value = [image getValueAt:CGPoint{320, 240} error:nullptr];
        benchmark::DoNotOptimize(value);
        if (++inPool == valuesPerPool) {
            [pool drain];
            pool = [[NSAutoreleasePool alloc] init];
            inPool = 0;
        }
    }
    [pool drain];
}

void valueAtAnchor(benchmark::State& state) {
    quarn::image::ThermalImage const& image = imageBenchCore();
    for (auto _ : state) {
        quarn::image::ThermalValue value = image.getValueAt(quarn::Point{320, 240});
        benchmark::DoNotOptimize(value);
    }
}

}  // namespace

BENCHMARK(valuesFromRectangleOurs)->Name("ApiValuesFromRectangle/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(valuesFromRectangleAnchor)->Name("ApiValuesFromRectangle/anchor")->Unit(benchmark::kMillisecond);
BENCHMARK(valueAtOurs)->Name("ApiValueAt/ours");
BENCHMARK(valueAtAnchor)->Name("ApiValueAt/anchor");
