// The colouring of a 640 x 480 infrared frame and what it is built from.
//
// ConvertIR: CImageColorizer::Convert through a 65536-entry table (shift 0), no fusion, markers
// or overlays, video-range output. Anchor: a plain loop out[i] = lut[in[i]] of 3-byte entries
// (cv::LUT takes 8-bit indices only). Target 1.5x.
// FusionBlend: the same with fusion mode 1 and blending (blend 0.4), a visual frame of the same
// size at zoom 1. Anchor: that loop followed by cv::addWeighted with the visual frame. Target
// 1.5x.
// ColorTableCreate: CColorTable Init and Create, shift 0, 224 colours, two isotherms. Anchor: a
// plain loop that interpolates the palette into 65536 entries. Target 2x.
// Histogram: CHistogram::CreateHistogram with 512 buckets of 128 over the frame. Anchor:
// cv::calcHist with the same 512 bins over 0..65536. Target 1.5x.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CColorTable.h"
#include "legacy/systemimage/CFusionData.h"
#include "legacy/systemimage/CHistogram.h"
#include "legacy/systemimage/CImageColorizer.h"
#include "legacy/systemimage/CPaletteData.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

constexpr int kWidth = 640;
// The frames, the anchors' buffers and the cv::Mat sizes below all derive from these constants.
// LutLoop takes no size argument and runs over kPixels, so its buffers must be made for exactly
// this size.
constexpr int kHeight = 480;
constexpr int kPixels = kWidth * kHeight;

// Builds a buffer of a 32-byte header followed by tightly packed pixels; the anchors skip those
// same 32 bytes to reach the first pixel. The generator starts from a fixed seed, so two calls
// with the same pixelSize return identical bytes, and both sides of a pair see the same picture.
std::vector<unsigned char> Frame(int pixelSize) {
    std::vector<unsigned char> bytes(32 + std::size_t(kPixels) * pixelSize);
    GEOMETRIC_INFO_T header{};
    header.pixelSize = static_cast<std::uint16_t>(pixelSize);
    header.imageWidth = kWidth;
    header.imageHeight = kHeight;
    std::memcpy(bytes.data(), &header, sizeof header);
    std::uint32_t state = 12345;
    for (int i = 0; i < kPixels; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The noise is taken
        // from higher bits, because the low bits of such a generator repeat after a short period.
        state = state * 1103515245u + 12345u;
        if (pixelSize == 2) {
            // A scene of 8000 to 12000 counts with noise.
            const auto raw = static_cast<std::uint16_t>(8000 + (i % kWidth) * 6 + (state >> 20) % 64);
            // Copied with memcpy because the byte vector holds no uint16_t objects to assign to.
            // The last column is the largest: 8000 + 639 * 6 = 11834, plus at most 63 of noise,
            // gives 11897, well inside 16 bits.
            std::memcpy(&bytes[32 + 2 * std::size_t(i)], &raw, 2);
        } else {
            // Channel 0 takes bits 8 to 15 of the state, channel 1 bits 16 to 23 and channel 2
            // bits 24 to 31. A fourth channel would shift a 32-bit value by 32, which is
            // undefined, so pixelSize must not exceed 3.
            for (int c = 0; c < pixelSize; ++c) {
                bytes[32 + std::size_t(i) * pixelSize + c] = static_cast<unsigned char>(state >> (8 * c + 8));
            }
        }
    }
    return bytes;
}

// The benchmarks pass the address of image() to the colorizer, so the Scene is declared before it
// and, being destroyed in reverse order, outlives it.
struct Scene {
    CSystemImageContainer container{nullptr};
    std::vector<unsigned char> ir = Frame(2);
    std::vector<unsigned char> visual = Frame(3);

    Scene() {
        container.InitStandalone();
        CBasicImageData* basic = container.GetBasicImageData(CSystemImage::SYSIMG_TYPE_MAIN);
        // A level of 10000 and a span of 3000 cover 8500 to 11500 when the span is centred on the
        // level, as the ColorTableCreate anchor does. The ramp runs from 8000 to 11897, so the
        // picture has pixels below, inside and above that window.
        basic->GetPresentParameters()->level = 10000;
        basic->GetPresentParameters()->span = 3000;
    }
    CSystemImage& image() { return container.GetCurrentSysimg(); }
};

// The anchor's table: the colorizer's own main table, so both look up the same entries.
void LutLoop(const std::uint16_t* in, const YCBCR_T* lut, unsigned char* out) {
    // The raw value itself is the index, without a bounds check, so lut needs an entry for any
    // value that in can hold. The output is packed at 3 bytes per pixel, independent of
    // sizeof(YCBCR_T).
    for (int i = 0; i < kPixels; ++i) {
        std::memcpy(out + 3 * i, &lut[in[i]], 3);
    }
}

void ConvertIR_ours(benchmark::State& state) {
    Scene s;
    CImageColorizer colorizer(&s.image(), nullptr, 0, COLOR_SPACE_YCBCR_STUDIO, 15, true);
    // Kept outside the loop so that its storage can be reused from one Convert to the next.
    std::vector<unsigned char> picture;
    for (auto _ : state) {
        colorizer.Convert(s.ir.data(), s.ir.size(), nullptr, 0, nullptr, 0, picture);
        benchmark::DoNotOptimize(picture.data());
    }
}

void ConvertIR_anchor(benchmark::State& state) {
    Scene s;
    CImageColorizer colorizer(&s.image(), nullptr, 0, COLOR_SPACE_YCBCR_STUDIO, 15, true);
    std::vector<std::uint16_t> in(kPixels);
    // The pixels are moved behind the header into a real uint16_t array before timing starts, so
    // the timed loop contains only the lookup.
    std::memcpy(in.data(), s.ir.data() + 32, in.size() * 2);
    std::vector<unsigned char> out(3 * std::size_t(kPixels));
    for (auto _ : state) {
        LutLoop(in.data(), colorizer.GetColorTable().GetLut(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

void FusionBlend_ours(benchmark::State& state) {
    Scene s;
    // The settings are written into the image that the colorizer is given, and before the
    // colorizer is constructed, so they are in place at whatever point it reads them.
    FUSION_DATA_T& fusion = *s.image().GetFusionData()->GetFusionData();
    fusion.fusionMode = 1;
    fusion.useBlending = 1;
    fusion.blend = 0.4f;
    fusion.zoomFactor = 1.0f;
    CImageColorizer colorizer(&s.image(), nullptr, 0, COLOR_SPACE_YCBCR_STUDIO, 15, true);
    std::vector<unsigned char> picture;
    for (auto _ : state) {
        colorizer.Convert(s.ir.data(), s.ir.size(), s.visual.data(), s.visual.size(), nullptr, 0, picture);
        benchmark::DoNotOptimize(picture.data());
    }
}

void FusionBlend_anchor(benchmark::State& state) {
    Scene s;
    CImageColorizer colorizer(&s.image(), nullptr, 0, COLOR_SPACE_YCBCR_STUDIO, 15, true);
    std::vector<std::uint16_t> in(kPixels);
    std::memcpy(in.data(), s.ir.data() + 32, in.size() * 2);
    // A newly created cv::Mat is continuous, so LutLoop can write its 3 * kPixels bytes in one run
    // without regard to row ends.
    cv::Mat colours(kHeight, kWidth, CV_8UC3);
    // This cv::Mat only refers to the bytes of s.visual and does not copy them, so the scene must
    // stay alive while it is used.
    const cv::Mat visual(kHeight, kWidth, CV_8UC3, s.visual.data() + 32);
    cv::Mat out;
    for (auto _ : state) {
        LutLoop(in.data(), colorizer.GetColorTable().GetLut(), colours.data);
        // The weights match blend 0.4: a visual byte of 100 and a colour byte of 200 give 0.6 *
        // 100 + 0.4 * 200 = 140. OpenCV allocates out in the first iteration and reuses it while
        // size and type stay the same.
        cv::addWeighted(visual, 0.6, colours, 0.4, 0.0, out);
        benchmark::DoNotOptimize(out.data);
    }
}

struct TableInputs {
    ADJUST_PAR_T adjust{};
    PRES_PAR_T pres{};
    std::unique_ptr<YCBCR_T[]> slots;
    CColorTable::ISO_DATA_T iso[2] = {{9000, 9500, 1, 0, 81, 90, 240, 1}, {11000, 65535, 1, 0, 160, 40, 60, 1}};

    TableInputs() {
        adjust.ipixUnderflow = 4;
        adjust.ipixOverflow = 65534;
        pres.level = 10000;
        pres.span = 3000;
        CPaletteData palette;
        palette.SetDefault();
        // The unique_ptr takes over the returned array and frees it with delete[]. The local
        // palette is gone once the constructor ends; only the slots are kept.
        slots.reset(CColorTable::ProcessPalColors(palette.GetPaletteData(), palette.GetPaletteColors()));
    }
};

void ColorTableCreate_ours(benchmark::State& state) {
    TableInputs in;
    CColorTable table;
    for (auto _ : state) {
        // Init is repeated with Create inside the loop, so one iteration covers the whole path
        // from the inputs to a finished table. It receives pointers into in, which therefore is
        // declared before the table.
        table.Init(CColorTable::TABLE_TYPE_LUT, 0, &in.adjust, &in.pres, in.slots.get(), 224, in.iso, 2,
                   COLOR_SPACE_YCBCR_STUDIO, CColorTable::kNoEvent);
        table.Create(CColorTable::CREATE_NEW, false);
        benchmark::DoNotOptimize(table.GetLut());
    }
}

void ColorTableCreate_anchor(benchmark::State& state) {
    TableInputs in;
    std::vector<YCBCR_T> lut(65536);
    const int start = in.pres.level - in.pres.span / 2;
    const int end = in.pres.level + in.pres.span / 2;
    for (auto _ : state) {
        for (int r = 0; r < 65536; ++r) {
            const int clamped = r < start ? start : r > end ? end : r;
            // With start 8500 and end 11500, values up to 8500 give slot 6 and 10000 gives 6 + 217
            // / 3000 * 1500 = 114.5, truncated to 114. The highest slot is 223, the last of the
            // 224 colours. The isotherms in the inputs are not applied here.
            const auto slot = static_cast<int>(6.0 + 217.0 / (end - start) * (clamped - start));
            lut[r] = in.slots[slot];
        }
        benchmark::DoNotOptimize(lut.data());
    }
}

void Histogram_ours(benchmark::State& state) {
    const std::vector<unsigned char> ir = Frame(2);
    CHistogram histogram;
    histogram.SetNumBuckets(512);
    // 512 buckets of 128 values starting at 0 cover 0 to 65535 exactly; a pixel of 10000 belongs
    // to bucket 10000 / 128 = 78.
    histogram.SetSpan(0, 128);
    VREX::CVrexRect rect;
    // The corners are given as the last column and row, 639 and 479, not as a width and height.
    rect.Set(0, 0, kWidth - 1, kHeight - 1);
    for (auto _ : state) {
        histogram.CreateHistogram(reinterpret_cast<const GEOMETRIC_INFO_T*>(ir.data()), ir.size(), rect);
        benchmark::DoNotOptimize(histogram.GetBuckets());
    }
}

void Histogram_anchor(benchmark::State& state) {
    const std::vector<unsigned char> ir = Frame(2);
    // The cv::Mat constructor wants a non-const pointer, hence the cast; calcHist only reads the
    // image. The offset of 32 keeps the header out of the counts.
    const cv::Mat image(kHeight, kWidth, CV_16U, const_cast<unsigned char*>(ir.data()) + 32);
    const int channels[] = {0};
    const int bins[] = {512};
    // calcHist excludes the upper bound, so it has to be 65536 for 65535 to be counted. Each bin
    // is then 65536 / 512 = 128 wide, as on our side.
    const float range[] = {0.0f, 65536.0f};
    const float* ranges[] = {range};
    cv::Mat hist;
    for (auto _ : state) {
        cv::calcHist(&image, 1, channels, cv::Mat(), hist, 1, bins, ranges);
        benchmark::DoNotOptimize(hist.data);
    }
}

}  // namespace

BENCHMARK(ConvertIR_ours)->Name("ConvertIR/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(ConvertIR_anchor)->Name("ConvertIR/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(FusionBlend_ours)->Name("FusionBlend/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(FusionBlend_anchor)->Name("FusionBlend/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(ColorTableCreate_ours)->Name("ColorTableCreate/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(ColorTableCreate_anchor)->Name("ColorTableCreate/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(Histogram_ours)->Name("Histogram/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Histogram_anchor)->Name("Histogram/anchor")->Unit(benchmark::kMicrosecond);
