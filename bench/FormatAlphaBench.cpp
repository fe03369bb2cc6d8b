// The alpha format and its frame on 640 x 480 images.
//
// OpenBuffer:  openBuffer of a radiometric JPEG with fusion (frame built) vs the image buffer's
//              reader alone on the same bytes. Target: within 1.3x.
// Next:        next on a three-image FFF file vs SysImg::loadImage(path, index) alone.
//              Target: within 1.2x.
// ColorLut:    createColorLut with automatic adjustment and histogram equalisation vs two
//              cv::calcHist of 512 bins and a plain loop filling 32768 three-byte entries.
//              Target: within 1.5x.
// Statistics:  getImageStatistics vs a plain loop converting every pixel through a 65536-entry
//              temperature table and finding minimum, maximum, mean, deviation and positions.
//              Target: within 2x.
// Overlay:     the conversion of a bgr overlay into the JPEG's colour block vs
//              cv::cvtColor(COLOR_BGR2YCrCb). Target: within 3x.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/formats/BasicData.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/alpha/Format_Alpha.h"
#include "core/formats/alpha/detail/OverlayBlock.h"
#include "core/formats/alpha/detail/SysImgParts.h"
#include "core/formats/alpha/systemimage.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "tests/core/formats/FormatsTestSupport.h"

namespace {

using quarn::formats::Format;
using quarn::formats::FormatFactory;
using quarn::formats::alpha::SysImg;
using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Goes the whole way once: a built frame is opened, saved as JPEG into memory and kept, so both
// OpenBuffer benchmarks read identical bytes.
Bytes const& fusionJpeg() {
    static Bytes const jpeg = [] {
        auto format = FormatFactory::instance().createDefault();
        Bytes const frame = formatstest::builtFrame(kWidth, kHeight, 1);
        format->openBuffer(formatstest::view(frame));
        std::vector<char> bytes;
        format->getFrame()->saveTo(bytes, quarn::image::FileFormat::jpeg);
        return Bytes(bytes.begin(), bytes.end());
    }();
    return jpeg;
}

// One format object is opened again and again, so replacing the image of the previous iteration is
// part of the measured time.
void OpenBufferOurs(benchmark::State& state) {
    auto format = FormatFactory::instance().createDefault();
    for (auto _ : state) {
        benchmark::DoNotOptimize(format->openBuffer(formatstest::view(fusionJpeg())));
    }
}

void OpenBufferAnchor(benchmark::State& state) {
    Bytes const& jpeg = fusionJpeg();
    for (auto _ : state) {
        // The JPEG reader leaves the bytes the caller's.
        std::unique_ptr<VREX::CImageBuffer> buffer = quarn::formats::alpha::detail::makeImageBuffer();
        unsigned int const status =
            buffer->ReadBuffer(reinterpret_cast<char const*>(jpeg.data()), static_cast<unsigned int>(jpeg.size()), 0);
        if (status != 0) state.SkipWithError("the reader refused the JPEG");
        benchmark::DoNotOptimize(buffer.get());
    }
}

// Three builder frames appended: a three-image FFF file.
std::string const& threeImageFile() {
    static std::string const path = [] {
        std::string const file = (std::filesystem::temp_directory_path() / "calvora-bench-three.fff").string();
        std::ofstream out(file, std::ios::binary);
        // Seeds 1 to 3 build the three images, which are written one behind the other with nothing
        // in between.
        for (int seed = 1; seed <= 3; ++seed) {
            Bytes const frame = formatstest::builtFrame(kWidth, kHeight, seed);
            out.write(reinterpret_cast<char const*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        }
        return file;
    }();
    return path;
}

void NextOurs(benchmark::State& state) {
    auto format = FormatFactory::instance().createDefault();
    format->open(threeImageFile().c_str());
    for (auto _ : state) {
        // From the first image, next succeeds twice and refuses the third time. The return to the
        // start is kept out of the timing, so only the refused call itself counts in that
        // iteration.
        if (!format->next()) {
            state.PauseTiming();
            format->first();
            state.ResumeTiming();
        }
    }
}

void NextAnchor(benchmark::State& state) {
    SysImg image;
    std::uint64_t index = 0;
    for (auto _ : state) {
        // Index runs 1, 2, 1, 2 and so on, so the same image is not asked for twice in a row.
        index = index == 2 ? 1 : index + 1;
        benchmark::DoNotOptimize(image.loadImage(threeImageFile(), index));
    }
}

// A radiometric 640 x 480 frame whose basic data uses histogram equalisation.
std::unique_ptr<Format> const& liveFormat() {
    static std::unique_ptr<Format> const format = [] {
        auto made = FormatFactory::instance().createDefault();
        Bytes const frame = formatstest::builtFrame(kWidth, kHeight, 1);
        made->openBuffer(formatstest::view(frame));
        // Set before anyone sees the format, so every table made from it goes through
        // equalisation.
        made->getFrame()->getBasicData()->setColorization(quarn::ColorDistribution::histogramEqualization);
        return made;
    }();
    return format;
}

void ColorLutOurs(benchmark::State& state) {
    quarn::formats::BasicData const& basic = *liveFormat()->getFrame()->getBasicData();
    std::unique_ptr<quarn::filterChain::ColorLut> lut;
    for (auto _ : state) {
        // The previous table is handed back in and the returned one kept for the next round; the
        // first call passes null. Without the assignment below, each later call would pass null as
        // well.
        auto result = basic.createColorLut(true, std::move(lut));
        lut = std::move(result.first);
        benchmark::DoNotOptimize(lut.get());
    }
}

void ColorLutAnchor(benchmark::State& state) {
    std::vector<std::uint16_t> const counts = formatstest::irCounts(kWidth, kHeight, 1);
    // Wraps the counts without a copy; the cast is needed because the constructor takes a
    // non-const pointer, and calcHist only reads.
    cv::Mat const signal(kHeight, kWidth, CV_16UC1, const_cast<std::uint16_t*>(counts.data()));
    int const bins[] = {512};
    int const channels[] = {0};
    // The upper limit is exclusive, so 65536 still admits the value 65535. Each of the 512 bins is
    // 128 counts wide: 14000 falls into bin 109.
    float const range[] = {0.0f, 65536.0f};
    float const* ranges[] = {range};
    std::vector<std::uint8_t> table(32768 * 3);
    for (auto _ : state) {
        cv::Mat first;
        cv::Mat second;
        cv::calcHist(&signal, 1, channels, cv::Mat(), first, 1, bins, ranges);
        cv::calcHist(&signal, 1, channels, cv::Mat(), second, 1, bins, ranges);
        // Plain arithmetic stands in for the palette lookup. The first byte climbs from 0 to 255
        // (32767 >> 7 = 255), the others move away from 128 in steps: i = 200 gives 1, 136 and
        // 120.
        for (std::size_t i = 0; i < 32768; ++i) {
            table[i * 3] = static_cast<std::uint8_t>(i >> 7);
            table[i * 3 + 1] = static_cast<std::uint8_t>(128 + (i & 63));
            table[i * 3 + 2] = static_cast<std::uint8_t>(128 - (i & 63));
        }
        benchmark::DoNotOptimize(table.data());
        // Forces the table writes to be carried out, since nothing reads the table afterwards.
        benchmark::ClobberMemory();
    }
}

void StatisticsOurs(benchmark::State& state) {
    quarn::formats::BasicData const& basic = *liveFormat()->getFrame()->getBasicData();
    for (auto _ : state) {
        benchmark::DoNotOptimize(basic.getImageStatistics());
    }
}

void StatisticsAnchor(benchmark::State& state) {
    quarn::formats::BasicData const& basic = *liveFormat()->getFrame()->getBasicData();
    // One entry for every 16-bit value, so any count can index the table without a range check. It
    // is filled before the loop, so the conversion itself is not timed.
    std::vector<double> temperatures(65536);
    for (std::size_t signal = 0; signal < temperatures.size(); ++signal) {
        temperatures[signal] = basic.imageToTemp(static_cast<long>(signal)).value;
    }
    std::vector<std::uint16_t> const counts = formatstest::irCounts(kWidth, kHeight, 1);
    for (auto _ : state) {
        double min = std::numeric_limits<double>::max();
        // lowest() is the most negative double, whereas min() would be the smallest positive one
        // and would hide temperatures below zero.
        double max = std::numeric_limits<double>::lowest();
        double sum = 0.0;
        double squares = 0.0;
        std::size_t minAt = 0;
        std::size_t maxAt = 0;
        for (std::size_t i = 0; i < counts.size(); ++i) {
            double const value = temperatures[counts[i]];
            // The strict comparisons keep the first position when a value occurs more than once.
            // The comma makes both assignments depend on the condition.
            if (value < min) min = value, minAt = i;
            if (value > max) max = value, maxAt = i;
            sum += value;
            squares += value * value;
        }
        double const mean = sum / static_cast<double>(counts.size());
        // Deviation in one pass, as the root of the mean square minus the squared mean. For the
        // values 1 and 3 that is 5 - 4 = 1. It relies on there being at least one pixel.
        benchmark::DoNotOptimize(std::sqrt(squares / static_cast<double>(counts.size()) - mean * mean));
        // The sum has no meaning of its own; it only makes both positions count as used.
        benchmark::DoNotOptimize(minAt + maxAt);
    }
}

quarn::filterChain::CPUBuffer const& bgrOverlay() {
    static quarn::filterChain::CPUBuffer const overlay = [] {
        quarn::filterChain::CPUBuffer made(kWidth, kHeight, quarn::filterChain::PixelType::u8c3);
        made.colorSpace = quarn::ColorSpaceType::bgr;
        for (int y = 0; y < kHeight; ++y) {
            // Rows start at multiples of the stride and only the 1920 pixel bytes are written, not
            // the padding. The cast keeps the low byte: x = 300, y = 5 gives 297, stored as 41.
            for (int x = 0; x < kWidth * 3; ++x) made.getData()[y * made.stride + x] = static_cast<std::uint8_t>(x ^ y);
        }
        return made;
    }();
    return overlay;
}

// Each call returns a new block, so its allocation is timed along with the conversion.
void OverlayOurs(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(quarn::formats::alpha::detail::overlayBlock(bgrOverlay()));
    }
}

void OverlayAnchor(benchmark::State& state) {
    quarn::filterChain::CPUBuffer const& overlay = bgrOverlay();
    // Wraps the overlay with its stride, so any row padding is stepped over. The bgr colour space
    // set on the overlay has to match the BGR conversion code used below.
    cv::Mat const bgr(kHeight, kWidth, CV_8UC3, const_cast<std::uint8_t*>(overlay.getData()),
                      static_cast<std::size_t>(overlay.stride));
    for (auto _ : state) {
        // Declared inside the loop so that the output is allocated every time, as it is for the
        // block on the other side.
        cv::Mat ycrcb;
        cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
        benchmark::DoNotOptimize(ycrcb.data);
    }
}

}  // namespace

// Each pair shares the name before the slash, which lets the two times be set side by side, and
// the common unit makes them directly comparable.
BENCHMARK(OpenBufferOurs)->Name("OpenBuffer/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenBufferAnchor)->Name("OpenBuffer/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(NextOurs)->Name("Next/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(NextAnchor)->Name("Next/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(ColorLutOurs)->Name("ColorLut/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(ColorLutAnchor)->Name("ColorLut/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(StatisticsOurs)->Name("Statistics/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(StatisticsAnchor)->Name("Statistics/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(OverlayOurs)->Name("Overlay/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(OverlayAnchor)->Name("Overlay/anchor")->Unit(benchmark::kMicrosecond);
