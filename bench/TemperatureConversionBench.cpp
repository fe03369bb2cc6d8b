// A 640 x 480 frame of raw counts to temperatures: a 15 to 40 degC scene with a 90 degC hot spot,
// the default calibration of a basic image data part, an object 10 m away.
//
// FrameToTemperatures: ImgToDblTemp per pixel against a plain double-precision loop of the same
// formulas (linear count to power, clipping, K1/K2, Planck with std::log).
// FrameToTemperaturesFloor: the same against the physical floor, one lookup per pixel in a
// 65,536-entry table built once.
// TemperatureTableBuild: building that table through ImgToDblTemp, as a caller does when the
// converter's init count changes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

// Converts a synthetic frame of 16-bit counts to kelvin in three ways: through the converter for
// each pixel, through the same formulas written out, and through a table lookup. The shared Scene
// makes its counts by running known temperatures backwards through the converter, so converting
// them forwards gives back roughly that scene. The loops write to a vector allocated before timing
// starts, which keeps allocation out of the frame figures. Building the table is timed separately.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct Scene {
    CSystemImageContainer container{nullptr};
    // Points into the container, so it is valid only as long as the container member is.
    CBasicImageData* basic = nullptr;
    std::vector<std::uint16_t> counts;

    Scene() {
        container.InitStandalone();
        basic = container.GetBasicImageData(CSystemImage::SYSIMG_TYPE_MAIN);
        basic->GetGeometricInfo()->pixelSize = 2;
        basic->GetObjectParameters()->objectDistance = 10.0f;
        basic->RecalcLatchMode(CBasicImageData::LATCH_MODE_RAW, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                               CSystemImagePart::LOCK_NOTIFY_NONE);
        const CMeasureConv& conv = *basic->GetMeasureConv();
        counts.resize(kWidth * kHeight);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // A diagonal ramp: 15 degC at the top left, rising to 15 + 25 * 1118 / 1120, about
                // 39.96 degC, at the bottom right.
                double celsius = 15.0 + 25.0 * (x + y) / (kWidth + kHeight);
                const double dx = x - 400.0;
                const double dy = y - 200.0;
                // Comparing squares avoids a square root. Pixels less than 30 from (400, 200)
                // belong to the hot spot; those at exactly 30 keep the ramp.
                if (dx * dx + dy * dy < 30.0 * 30.0) {
                    celsius = 90.0;
                }
                // The converter works in kelvin, so the Celsius offset is added first.
                counts[y * kWidth + x] = conv.TempToImg(celsius + CTemperature::kCelsiusOffset);
            }
        }
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

void FrameOurs(benchmark::State& state) {
    const CMeasureConv& conv = *scene().basic->GetMeasureConv();
    const std::vector<std::uint16_t>& counts = scene().counts;
    std::vector<double> kelvin(counts.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < counts.size(); ++i) {
            // Passed because the call can report clipping; the value isn't used here.
            int clip = 0;
            kelvin[i] = conv.ImgToDblTemp(counts[i], &clip);
        }
        benchmark::DoNotOptimize(kelvin.data());
        benchmark::ClobberMemory();
    }
    // One item is one pixel, 307,200 for each pass, so the reported rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(counts.size()));
}

// The same formulas as plain double-precision arithmetic with the library's logarithm.
void FrameAnchor(benchmark::State& state) {
    CBasicImageData& basic = *scene().basic;
    const CMeasureConv& conv = *basic.GetMeasureConv();
    const ADJUST_PAR_T& a = *basic.GetAdjustParameters();
    const TEMP_CALIB_T& c = *basic.GetCalibParameters();
    // The parameters are read once into local doubles, so the loop below does nothing but
    // arithmetic on each count.
    const double gain = a.normGain;
    const double offset = a.normOffset;
    const double k1 = conv.GetK1();
    const double k2 = conv.GetK2();
    const double over = conv.GetPowOverflow();
    const double under = conv.GetPowUnderflow();
    const double r = c.R;
    const double b = c.B;
    const double f = c.F;
    // The smallest argument allowed for the logarithm. It stays above 1, so the logarithm is
    // positive and the division gives a finite temperature: F = 1 gives 1.0002, and F = 2 gives
    // 2.0004.
    const double floor = f <= 1.0 ? 1.0002 : 1.0002 * f;
    const std::vector<std::uint16_t>& counts = scene().counts;
    std::vector<double> kelvin(counts.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < counts.size(); ++i) {
            // The offset is added before scaling: with a gain of 0.5 and an offset of 100, a count
            // of 900 gives 500.
            double power = gain * (counts[i] + offset);
            power = power > over ? over : power < under ? under : power;
            const double signal = k1 * power - k2;
            // A signal of zero or below makes this quotient meaningless, but the last line of the
            // loop then discards it and stores 0 instead.
            double x = r / signal + f;
            x = x < floor ? floor : x;
            kelvin[i] = signal > 0.0 ? b / std::log(x) : 0.0;
        }
        benchmark::DoNotOptimize(kelvin.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(counts.size()));
}

// One entry for each 16-bit count, so a uint16_t index can't run past the end. A table fits only
// the converter state it was built from, and has to be rebuilt when that changes. The null pointer
// is passed where FrameOurs hands in its clip variable.
std::vector<double> BuildTable(const CMeasureConv& conv) {
    std::vector<double> table(65536);
    for (long n = 0; n < 65536; ++n) {
        table[n] = conv.ImgToDblTemp(n, nullptr);
    }
    return table;
}

void FloorAnchor(benchmark::State& state) {
    // Built before the timed loop, so the figures show the lookups alone.
    const std::vector<double> table = BuildTable(*scene().basic->GetMeasureConv());
    const std::vector<std::uint16_t>& counts = scene().counts;
    std::vector<double> kelvin(counts.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < counts.size(); ++i) {
            kelvin[i] = table[counts[i]];
        }
        benchmark::DoNotOptimize(kelvin.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(counts.size()));
}

void TableBuild(benchmark::State& state) {
    const CMeasureConv& conv = *scene().basic->GetMeasureConv();
    for (auto _ : state) {
        // The vector is created anew on each pass, so its allocation and zero fill count as part
        // of the build.
        std::vector<double> table = BuildTable(conv);
        benchmark::DoNotOptimize(table.data());
    }
}

}  // namespace

BENCHMARK(FrameOurs)->Name("FrameToTemperatures/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(FrameAnchor)->Name("FrameToTemperatures/anchor")->Unit(benchmark::kMillisecond);
// FrameOurs runs a second time under this name, to stand beside the table lookup as well as the
// plain formulas.
BENCHMARK(FrameOurs)->Name("FrameToTemperaturesFloor/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(FloorAnchor)->Name("FrameToTemperaturesFloor/anchor")->Unit(benchmark::kMillisecond);
BENCHMARK(TableBuild)->Name("TemperatureTableBuild")->Unit(benchmark::kMicrosecond);
