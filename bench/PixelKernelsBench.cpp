// The row-parallel pixel kernels on 640 x 480 images against their anchors: plain loops of
// the same formulas, memcpy, and the OpenCV routine that does the same work. Ratios are per
// thread: both sides run with cv::setNumThreads(1), which makes parallelFor serial. Every
// "AllCores/<group>" entry runs our side of the group on all threads, for the time beside
// the ratio; "IRColorizationBandwidth" compares the all-threads IR colorization with an
// all-threads memcpy of its output size.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/cpu/kernels/KernelScratch.h"
#include "core/filterchain/cpu/kernels/ParallelColorConversionKernels.h"
#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"
#include "core/filterchain/cpu/kernels/ParallelCorrectionKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/kernels/ParallelSimpleKernels.h"
#include "core/filterchain/cpu/kernels/ParallelTrilateralKernels.h"

using namespace quarn::filterChain;

namespace {

// The common size of 307200 pixels. The matrices allocated at this size have no gaps between rows,
// which lets many anchors walk them as one flat array.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kPixels = kWidth * kHeight;

using Color = quarn::Channels<std::uint8_t, 3>;

// The fixed seed gives the measured side and its anchor the same pixels. The upper bound is
// exclusive for integer types, so 0 to 256 fills bytes with 0 to 255, and 0 to 65536 covers the
// full 16-bit range.
cv::Mat seeded(int type, double low, double high, unsigned seed = 7, int rows = kHeight, int cols = kWidth) {
    cv::Mat m(rows, cols, type);
    cv::RNG(seed).fill(m, cv::RNG::UNIFORM, low, high);
    return m;
}

PixelType pixelTypeOf(cv::Mat const& m) { return Buffer::getBufferTypeFromOCV(m.type()); }
// The view does not own the pixels, so the matrix has to outlive it. The step is in bytes, not in
// pixels.
CPUBufferView viewOf(cv::Mat const& m) {
    return CPUBufferView(m.data, static_cast<int>(m.step), m.cols, m.rows, pixelTypeOf(m));
}
// The matrix is taken by non-const reference, so a const input cannot be passed as an output by
// mistake.
CPUBufferSpan spanOf(cv::Mat& m) {
    return CPUBufferSpan(m.data, static_cast<int>(m.step), m.cols, m.rows, pixelTypeOf(m));
}

// One thread for the ratio runs (argument 1), all threads for the AllCores runs (0).
void setThreads(benchmark::State const& state) {
    // The OpenCV thread count is global and stays set after a benchmark ends, so a benchmark has
    // to set it before its loop or it would run with whatever the previous one left.
    cv::setNumThreads(state.range(0) == 1 ? 1 : cv::getNumberOfCPUs());
}

// A fixed colour table with one entry for each 16-bit sample. It is filled in the constructor and
// not resized later, so the spans and pointers handed out stay valid as long as the object lives.
class BenchLut final : public ColorLut {
    using Color3 = ColorLut::Color;

public:
    BenchLut() {
        entries_.resize(65536);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            // The casts keep the low eight bits, which makes neighbouring entries differ. Entry
            // 300, for example, becomes 52 (2100 modulo 256), 1 and 118.
            entries_[i] = {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i >> 8),
                           static_cast<std::uint8_t>(i ^ 0x5A)};
        }
    }
    quarn::span<Color3> getLut() override { return entries_; }
    quarn::span<Color3 const> getConstLut() const override { return entries_; }
    // With a shift of 0 the sample itself is the index, so random 16-bit input reaches the whole
    // table of 65536 entries.
    int getLutShift() const override { return 0; }
    void setLutShift(int) override {}
    quarn::ColorSpaceType getColorSpace() const override { return quarn::ColorSpaceType::ycbcrJfif; }
    bool allocateLut(std::uint64_t) override { return false; }
    // Gives the anchors the same entries as a plain pointer, so their inner loops make no virtual
    // calls. The cast needs both colour types to have the same layout of three bytes.
    const quarn::Channels<std::uint8_t, 3>* table() const {
        return reinterpret_cast<const quarn::Channels<std::uint8_t, 3>*>(entries_.data());
    }

private:
    std::vector<Color3> entries_;
};

inline std::uint8_t saturatedRound(float v) {
    // Halves round away from zero, so 2.5 becomes 3. The clamp has to come before the cast,
    // because converting a float outside 0 to 255 to a byte is undefined: 300 gives 255 and -4
    // gives 0.
    const float r = std::round(v);
    return static_cast<std::uint8_t>(r < 0.0f ? 0.0f : (r > 255.0f ? 255.0f : r));
}

// --- IR colorization, thermal fusion, picture in picture -------------------------------

void oursIr(benchmark::State& state) {
    setThreads(state);
    const cv::Mat ir = seeded(CV_16UC1, 0, 65536);
    cv::Mat out(kHeight, kWidth, CV_8UC3);
    BenchLut lut;
    for (auto _ : state) {
        // The first argument is the number of rows to share out among the threads; the rest goes
        // to the kernel. The clobber after it makes the compiler treat the output as read, so the
        // writes cannot be dropped.
        parallelFor<ParallelIRColorization>(kHeight, viewOf(ir), lut, spanOf(out));
        benchmark::ClobberMemory();
    }
}

void anchorIr(benchmark::State& state) {
    setThreads(state);
    const cv::Mat ir = seeded(CV_16UC1, 0, 65536);
    cv::Mat out(kHeight, kWidth, CV_8UC3);
    BenchLut lut;
    int shift = lut.getLutShift();
    benchmark::DoNotOptimize(shift);  // a shift known only at run time, as the kernel's
    for (auto _ : state) {
        const Color* table = lut.table();
        const auto* in = ir.ptr<std::uint16_t>();
        auto* o = reinterpret_cast<Color*>(out.data);
        // One loop over the pixels without regard to rows, which is valid because both matrices
        // are continuous.
        for (int i = 0; i < kPixels; ++i) {
            o[i] = table[in[i] >> shift];
        }
        benchmark::ClobberMemory();
    }
}

// A memcpy of the IR colorization's output size, split by rows over all threads.
void anchorOutputMemcpy(benchmark::State& state) {
    setThreads(state);
    const cv::Mat src = seeded(CV_8UC3, 0, 256);
    cv::Mat dst(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        cv::parallel_for_(cv::Range(0, kHeight), [&](cv::Range const& rows) {
            // A stripe is copied in one call because the rows follow each other without gaps and
            // both matrices have the same step. A row is 1920 bytes, so a stripe of 120 rows is
            // 230400 bytes, and the stripes add up to 921600.
            std::memcpy(dst.ptr(rows.start), src.ptr(rows.start), src.step * static_cast<std::size_t>(rows.size()));
        });
        benchmark::ClobberMemory();
    }
}

void oursThermal(benchmark::State& state) {
    setThreads(state);
    const cv::Mat ir = seeded(CV_16UC1, 0, 65536);
    const cv::Mat visual = seeded(CV_8UC3, 0, 256, 8);
    cv::Mat out(kHeight, kWidth, CV_8UC3);
    BenchLut lut;
    for (auto _ : state) {
        // The two limits are the same as in the anchor's test, so both sides colour the same share
        // of the random samples.
        parallelFor<ParallelThermalColorization>(kHeight, viewOf(ir), lut, viewOf(visual), std::uint16_t{20000},
                                                 std::uint16_t{45000}, spanOf(out));
        benchmark::ClobberMemory();
    }
}

void anchorThermal(benchmark::State& state) {
    setThreads(state);
    const cv::Mat ir = seeded(CV_16UC1, 0, 65536);
    const cv::Mat visual = seeded(CV_8UC3, 0, 256, 8);
    cv::Mat out(kHeight, kWidth, CV_8UC3);
    BenchLut lut;
    int shift = lut.getLutShift();
    benchmark::DoNotOptimize(shift);
    for (auto _ : state) {
        const Color* table = lut.table();
        const auto* in = ir.ptr<std::uint16_t>();
        const auto* vis = reinterpret_cast<const Color*>(visual.data);
        auto* o = reinterpret_cast<Color*>(out.data);
        for (int i = 0; i < kPixels; ++i) {
            const unsigned s = in[i];
            // Both limits are included: samples 20000 and 45000 take the table colour, while 19999
            // and 45001 keep the visual pixel.
            o[i] = s >= 20000 && s <= 45000 ? table[s >> shift] : vis[i];
        }
        benchmark::ClobberMemory();
    }
}

// The centred half of the image: 320 x 240.
constexpr int kPipX0 = 160, kPipX1 = 479, kPipY0 = 120, kPipY1 = 359;

void oursPip(benchmark::State& state) {
    setThreads(state);
    const cv::Mat ir = seeded(CV_16UC1, 0, 65536);
    // The output starts as the visual image, and the kernel replaces a window in it. Later
    // iterations overwrite the same window, so the work stays the same.
    cv::Mat out = seeded(CV_8UC3, 0, 256, 8);
    BenchLut lut;
    for (auto _ : state) {
        // The bounds are inclusive, so the row count is 359 - 120 + 1 = 240, not the full image
        // height.
        parallelFor<ParallelPipColorization>(kPipY1 - kPipY0 + 1, viewOf(ir), lut, spanOf(out), kPipX0, kPipX1,
                                             kPipY0, kPipY1);
        benchmark::ClobberMemory();
    }
}

void anchorPip(benchmark::State& state) {
    setThreads(state);
    const cv::Mat ir = seeded(CV_16UC1, 0, 65536);
    cv::Mat out = seeded(CV_8UC3, 0, 256, 8);
    BenchLut lut;
    int shift = lut.getLutShift();
    benchmark::DoNotOptimize(shift);
    for (auto _ : state) {
        const Color* table = lut.table();
        for (int y = kPipY0; y <= kPipY1; ++y) {
            // Input and output use the same coordinates: the window shows the matching part of the
            // infrared image and does not scale the whole image into it.
            const auto* in = ir.ptr<std::uint16_t>(y);
            auto* o = reinterpret_cast<Color*>(out.ptr(y));
            for (int x = kPipX0; x <= kPipX1; ++x) {
                o[x] = table[in[x] >> shift];
            }
        }
        benchmark::ClobberMemory();
    }
}

// --- Blending, alpha blending, colour night vision, Vantix ------------------------------

void oursBlending(benchmark::State& state) {
    setThreads(state);
    const cv::Mat a = seeded(CV_8UC3, 0, 256, 1);
    const cv::Mat b = seeded(CV_8UC3, 0, 256, 2);
    cv::Mat out(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        parallelFor<ParallelBlendingYCbCrColorization>(kHeight, viewOf(a), viewOf(b), 0.35f, spanOf(out));
        benchmark::ClobberMemory();
    }
}

void anchorBlending(benchmark::State& state) {
    setThreads(state);
    const cv::Mat a = seeded(CV_8UC3, 0, 256, 1);
    const cv::Mat b = seeded(CV_8UC3, 0, 256, 2);
    cv::Mat out(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        // The weights add up to 1, so the result stays within the byte range: 100 and 200 give 35
        // + 130 = 165. The output already has the right size and type, so OpenCV does not allocate
        // inside the loop.
        cv::addWeighted(a, 0.35, b, 0.65, 0.0, out);
        benchmark::ClobberMemory();
    }
}

void oursAlpha(benchmark::State& state) {
    setThreads(state);
    const cv::Mat base = seeded(CV_8UC4, 0, 256, 1);
    // The overlay's fourth channel is random too, so about one pixel in 256 has an alpha of 0 and
    // takes the other branch in the anchor.
    const cv::Mat overlay = seeded(CV_8UC4, 0, 256, 2);
    cv::Mat out(kHeight, kWidth, CV_8UC4);
    for (auto _ : state) {
        parallelFor<ParallelAlphaBlending>(kHeight, viewOf(base), viewOf(overlay), 0.3f, 0.7f, spanOf(out));
        benchmark::ClobberMemory();
    }
}

void anchorAlpha(benchmark::State& state) {
    setThreads(state);
    const cv::Mat base = seeded(CV_8UC4, 0, 256, 1);
    const cv::Mat overlay = seeded(CV_8UC4, 0, 256, 2);
    cv::Mat out(kHeight, kWidth, CV_8UC4);
    for (auto _ : state) {
        const std::uint8_t* b = base.data;
        const std::uint8_t* o = overlay.data;
        std::uint8_t* d = out.data;
        for (int i = 0; i < kPixels; ++i, b += 4, o += 4, d += 4) {
            for (int c = 0; c < 3; ++c) {
                // The overlay's alpha acts as a switch, not as a weight. At 0 the base pixel
                // passes unchanged; at any other value the fixed weights apply, so 100 and 200
                // give 30 + 140 = 170.
                d[c] = o[3] != 0 ? saturatedRound(0.3f * b[c] + 0.7f * o[c]) : b[c];
            }
            // The output is opaque whatever the two input alphas were.
            d[3] = 255;
        }
        benchmark::ClobberMemory();
    }
}

void oursNightVision(benchmark::State& state) {
    setThreads(state);
    // The samples lie in 1000 to 8999, which the offset of 1000 and the scale of 255 / 8000 map to
    // 0 up to just under 255.
    const cv::Mat ir = seeded(CV_16UC1, 1000, 9000);
    const cv::Mat hsv = seeded(CV_8UC3, 0, 256, 2);
    cv::Mat out(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        parallelFor<ParallelColorNightVisionHSVColorization>(kHeight, viewOf(ir), viewOf(hsv), 0.6f, spanOf(out),
                                                             1000.0f, 255.0f / 8000.0f);
        benchmark::ClobberMemory();
    }
}

void anchorNightVision(benchmark::State& state) {
    setThreads(state);
    const cv::Mat ir = seeded(CV_16UC1, 1000, 9000);
    const cv::Mat hsv = seeded(CV_8UC3, 0, 256, 2);
    cv::Mat out(kHeight, kWidth, CV_8UC3);
    const float blend = 0.6f;
    const float offset = 1000.0f;
    const float scale = 255.0f / 8000.0f;
    for (auto _ : state) {
        const auto* in = ir.ptr<std::uint16_t>();
        const std::uint8_t* v = hsv.data;
        std::uint8_t* d = out.data;
        for (int i = 0; i < kPixels; ++i, v += 3, d += 3) {
            d[0] = v[0];
            d[1] = v[1];
            // Just the third channel is mixed; the first two are copied. A sample of 5000 scales
            // to 127.5, so with a third channel of 101 the result is 127.5 * 0.6 + 0.4 * 101 =
            // 116.9, stored as 117.
            d[2] = saturatedRound(((static_cast<float>(in[i]) - offset) * scale) * blend + (1.0f - blend) * v[2]);
        }
        benchmark::ClobberMemory();
    }
}

void oursVantix(benchmark::State& state) {
    setThreads(state);
    // Three different seeds keep the images independent, so the difference between the visual and
    // the blurred image takes both signs and also reaches the clamp.
    const cv::Mat ir = seeded(CV_8UC3, 0, 256, 1);
    const cv::Mat blurred = seeded(CV_8UC3, 0, 256, 2);
    const cv::Mat visual = seeded(CV_8UC3, 0, 256, 3);
    cv::Mat out(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        parallelFor<ParallelVantixYCbCrColorization>(kHeight, viewOf(ir), viewOf(blurred), viewOf(visual), 0.7f,
                                                     spanOf(out));
        benchmark::ClobberMemory();
    }
}

void anchorVantix(benchmark::State& state) {
    setThreads(state);
    const cv::Mat ir = seeded(CV_8UC3, 0, 256, 1);
    const cv::Mat blurred = seeded(CV_8UC3, 0, 256, 2);
    const cv::Mat visual = seeded(CV_8UC3, 0, 256, 3);
    cv::Mat out(kHeight, kWidth, CV_8UC3);
    const float alpha = 0.7f;
    for (auto _ : state) {
        const std::uint8_t* in = ir.data;
        const std::uint8_t* b = blurred.data;
        const std::uint8_t* v = visual.data;
        std::uint8_t* d = out.data;
        for (int i = 0; i < 3 * kPixels; i += 3) {
            // The difference of two bytes can lie between -255 and 255 and is limited to the range
            // of a signed byte. With 200 and 50, for example, 150 becomes 127.
            const int diff = std::clamp(v[i] - b[i], -128, 127);
            // The cast drops the fraction towards zero: 0.7 * 127 = 88.9 adds 88, and 0.7 * -5 =
            // -3.5 subtracts 3. The sum is then held within 16 to 235, so an infrared value of 100
            // with 88 added gives 188.
            d[i] = static_cast<std::uint8_t>(std::clamp(in[i] + static_cast<int>(alpha * diff), 16, 235));
            d[i + 1] = in[i + 1];
            d[i + 2] = in[i + 2];
        }
        benchmark::ClobberMemory();
    }
}

// --- The transfer-function colour table --------------------------------------------------

struct TransferTables {
    std::vector<Color> palette;
    std::vector<quarn::Channels<float, 2>> segments;
    std::vector<quarn::Channels<float, 2>> entries;
    std::vector<Color> table;

    TransferTables() : palette(256), segments(64), entries(65536), table(65536) {
        cv::RNG rng(5);
        for (auto& c : palette) {
            c = {{static_cast<std::uint8_t>(rng.uniform(0, 256)), static_cast<std::uint8_t>(rng.uniform(0, 256)),
                  static_cast<std::uint8_t>(rng.uniform(0, 256))}};
        }
        for (std::size_t i = 0; i < segments.size(); ++i) {
            // Segment i starts at 4 * i and has the slope 0.9, so the last of the 64 starts at
            // 252.
            segments[i] = {{static_cast<float>(i) * 4.0f, 0.9f}};
        }
        for (std::size_t j = 0; j < entries.size(); ++j) {
            // The position runs from 0 to just under 64 (65535 / 1024 = 63.999), so its floor is a
            // valid index into the 64 segments.
            const float position = static_cast<float>(j) / 1024.0f;
            entries[j] = {{position, std::floor(position)}};
        }
    }
};

void oursTransfer(benchmark::State& state) {
    setThreads(state);
    TransferTables t;
    for (auto _ : state) {
        // The loop runs over table entries here, not image rows, so the count is 65536.
        parallelFor<Parallel_CalculateMaximumTransferFunctionSlope>(65536, 0.0f, 255.0f, t.segments.data(),
                                                                    t.table.data(), t.palette.data(),
                                                                    t.entries.data(), 0, 65536);
        benchmark::ClobberMemory();
    }
}

void anchorTransfer(benchmark::State& state) {
    setThreads(state);
    TransferTables t;
    const float offset = 0.0f;
    const float limit = 255.0f;
    for (auto _ : state) {
        for (int j = 0; j < 65536; ++j) {
            const float p = t.entries[j][0];
            const float n = t.entries[j][1];
            const auto& piece = t.segments[static_cast<int>(n)];
            // Entry 10240 has p = 10 and n = 10, and its segment is {40, 0.9}, so u = 40 + (10 -
            // 11) * 0.9 = 39.1. The colour then lies a tenth of the way from palette entry 38 to
            // entry 39.
            float u = (piece[0] + offset) + (p - (n + 1.0f)) * piece[1];
            // Keeps the palette index inside its 256 entries: a u of 255 or more becomes 254, so
            // entries 254 and 253 are read.
            if (u >= limit) {
                u = limit - 1.0f;
            }
            // The lower neighbour is at f - 1, so u must be at least 1. Entry 0 gives u = -0.9,
            // which is raised to 1, and the result is palette entry 0 with a weight of 0.
            u = std::max(u, 1.0f);
            const float f = std::floor(u);
            const float w = u - f;
            const Color& upper = t.palette[static_cast<int>(f)];
            const Color& lower = t.palette[static_cast<int>(f) - 1];
            for (int c = 0; c < 3; ++c) {
                // The weighted difference is rounded before the lower colour is added, not the sum
                // afterwards. Upper and lower are bytes that promote to int, so a falling channel
                // gives a negative difference instead of wrapping.
                const float v = std::round(w * static_cast<float>(upper[c] - lower[c])) + lower[c];
                t.table[j][c] = static_cast<std::uint8_t>(std::min(std::max(v, 0.0f), 255.0f));
            }
        }
        benchmark::ClobberMemory();
    }
}

// --- Black and white, endian swap ------------------------------------------------------

void oursBlackAndWhite(benchmark::State& state) {
    // The anchor is a plain copy of the same three bytes per pixel, so the ratio tells how far the
    // kernel is from pure memory traffic.
    setThreads(state);
    const cv::Mat src = seeded(CV_8UC3, 0, 256);
    cv::Mat dst(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        parallelFor<ParallelBlackAndWhite>(kHeight, viewOf(src), spanOf(dst));
        benchmark::ClobberMemory();
    }
}

void anchorMemcpy3(benchmark::State& state) {
    setThreads(state);
    const cv::Mat src = seeded(CV_8UC3, 0, 256);
    cv::Mat dst(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        // total() counts pixels, not bytes, so it is multiplied by the three bytes of a pixel:
        // 921600 bytes.
        std::memcpy(dst.data, src.data, src.total() * 3);
        benchmark::ClobberMemory();
    }
}

void oursEndianSwap(benchmark::State& state) {
    setThreads(state);
    const cv::Mat src = seeded(CV_16UC1, 0, 65536);
    cv::Mat dst(kHeight, kWidth, CV_16UC1);
    for (auto _ : state) {
        // Two bytes per pixel go in and out, so the anchor is a memcpy of 614400 bytes.
        parallelFor<ParallelEndianSwap>(kHeight, viewOf(src), spanOf(dst));
        benchmark::ClobberMemory();
    }
}

void anchorMemcpy2(benchmark::State& state) {
    setThreads(state);
    const cv::Mat src = seeded(CV_16UC1, 0, 65536);
    cv::Mat dst(kHeight, kWidth, CV_16UC1);
    for (auto _ : state) {
        std::memcpy(dst.data, src.data, src.total() * 2);
        benchmark::ClobberMemory();
    }
}

// --- Colour conversions ----------------------------------------------------------------

template <typename Kernel, int SourceType, int DestinationType>
void oursConversion(benchmark::State& state) {
    // The kernel and both matrix types are template parameters, so one body serves all the
    // conversion pairs registered at the end. The range of 0 to 256 suits 8-bit source types.
    setThreads(state);
    const cv::Mat src = seeded(SourceType, 0, 256);
    cv::Mat dst(kHeight, kWidth, DestinationType);
    for (auto _ : state) {
        parallelFor<Kernel>(kHeight, viewOf(src), spanOf(dst));
        benchmark::ClobberMemory();
    }
}

template <int Code, int SourceType, int DestinationChannels>
void anchorConversion(benchmark::State& state) {
    setThreads(state);
    const cv::Mat src = seeded(SourceType, 0, 256);
    cv::Mat dst(kHeight, kWidth, CV_MAKETYPE(CV_8U, DestinationChannels));
    for (auto _ : state) {
        // The channel count is passed on because some codes can write either three or four
        // channels. As dst already has that type and size, the call reuses its memory.
        cv::cvtColor(src, dst, Code, DestinationChannels);
        benchmark::ClobberMemory();
    }
}

void oursInterleaved(benchmark::State& state) {
    setThreads(state);
    // The image has 720 rows: 480 of luma, then 240 of interleaved chroma, half a row per image
    // row.
    const cv::Mat nv12 = seeded(CV_8UC1, 0, 256, 7, kHeight * 3 / 2, kWidth);
    // The view covers the luma rows alone. The kernel also gets 307200, the distance from the
    // first luma byte to the first chroma byte, so the memory behind the view has to belong to the
    // same matrix.
    const CPUBufferView luma(nv12.data, kWidth, kWidth, kHeight, PixelType::u8c1);
    cv::Mat out(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        parallelFor<Parallel_YCBCR_Interleaved_TO_YCBCR>(kHeight, luma, spanOf(out), kWidth * kHeight);
        benchmark::ClobberMemory();
    }
}

void anchorInterleaved(benchmark::State& state) {
    setThreads(state);
    const cv::Mat nv12 = seeded(CV_8UC1, 0, 256, 7, kHeight * 3 / 2, kWidth);
    cv::Mat out(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        const std::uint8_t* chroma = nv12.data + kPixels;
        for (int y = 0; y < kHeight; ++y) {
            const std::uint8_t* l = nv12.ptr(y);
            // Two image rows share a chroma row, so rows 0 and 1 both read chroma row 0.
            const std::uint8_t* c = chroma + kWidth * (y / 2);
            std::uint8_t* d = out.ptr(y);
            for (int x = 0; x < kWidth; ++x) {
                d[3 * x] = l[x];
                // Clearing the lowest bit gives the start of the chroma pair, so columns 4 and 5
                // both read bytes 4 and 5 of the chroma row.
                d[3 * x + 1] = c[x & ~1];
                d[3 * x + 2] = c[(x & ~1) + 1];
            }
        }
        benchmark::ClobberMemory();
    }
}

// --- Dead pixels and lens correction -----------------------------------------------------

cv::Mat flatFieldWithSpots() {
    // The background varies between 990 and 1009, so a spot of 4000 stands out clearly from its
    // surroundings. There are at most 500 spots, as two random positions may coincide.
    cv::Mat ir = seeded(CV_16UC1, 990, 1010);
    cv::RNG rng(3);
    for (int i = 0; i < 500; ++i) {
        ir.at<std::uint16_t>(rng.uniform(0, kHeight), rng.uniform(0, kWidth)) = 4000;
    }
    return ir;
}

void oursDeadPixelMap(benchmark::State& state) {
    setThreads(state);
    const cv::Mat ir = flatFieldWithSpots();
    cv::Mat map = cv::Mat::zeros(kHeight, kWidth, CV_8UC1);
    // The working rows, made once as the filter does.
    CPUBuffer scratch;
    // The scratch is sized for all CPUs, not for the current thread count, so the same set-up
    // serves the single-threaded run and the AllCores run.
    prepareKernelScratch(scratch, Parallel_DeadPixelMap::scratchBytes(kWidth), cv::getNumberOfCPUs());
    for (auto _ : state) {
        parallelFor<Parallel_DeadPixelMap>(kHeight, viewOf(ir), spanOf(map), CPUBufferSpan(scratch), 4, 8, 16, 31,
                                           20, 40, 200);
        benchmark::ClobberMemory();
    }
}

void anchorFilter2D(benchmark::State& state) {
    setThreads(state);
    cv::Mat ir;
    // The conversion to float is done once before the loop, so just the 5 x 5 filter is timed.
    flatFieldWithSpots().convertTo(ir, CV_32F);
    cv::Mat out(kHeight, kWidth, CV_32F);
    const cv::Mat kernel = seeded(CV_32F, -1, 1, 9, 5, 5);
    for (auto _ : state) {
        cv::filter2D(ir, out, CV_32F, kernel);
        benchmark::ClobberMemory();
    }
}

void oursReplace(benchmark::State& state) {
    setThreads(state);
    const cv::Mat ir = seeded(CV_16UC1, 0, 65536);
    // The map is random with a threshold of 200, so 55 of 256 values, about a fifth of the pixels,
    // are replaced. That is dense enough for the branch to be hard to predict.
    const cv::Mat map = seeded(CV_8UC1, 0, 256, 4);
    cv::Mat out(kHeight, kWidth, CV_16UC1);
    for (auto _ : state) {
        parallelFor<Parallel_ReplaceDeadPixelsAverage>(kHeight, viewOf(ir), viewOf(map), spanOf(out),
                                                       std::uint8_t{200});
        benchmark::ClobberMemory();
    }
}

void anchorReplace(benchmark::State& state) {
    setThreads(state);
    const cv::Mat ir = seeded(CV_16UC1, 0, 65536);
    const cv::Mat map = seeded(CV_8UC1, 0, 256, 4);
    cv::Mat out(kHeight, kWidth, CV_16UC1);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            const auto* in = ir.ptr<std::uint16_t>(y);
            const std::uint8_t* m = map.ptr(y);
            auto* o = out.ptr<std::uint16_t>(y);
            for (int x = 0; x < kWidth; ++x) {
                // At the left and right edges the missing neighbour is replaced by the one on the
                // other side, so the average there is simply the value of that neighbour.
                const int l = x == 0 ? 1 : x - 1;
                const int r = x == kWidth - 1 ? x - 1 : x + 1;
                // A map value of exactly 200 does not count as dead. The sum is formed in int, so
                // two large samples do not overflow, and the shift rounds down: 101 and 102 give
                // 101.
                o[x] = m[x] > 200 ? static_cast<std::uint16_t>((in[l] + in[r]) >> 1) : in[x];
            }
        }
        benchmark::ClobberMemory();
    }
}

// A grid of 31 rows by 41 cells. A cell holds two 16-bit values side by side, hence the factor of
// 2 in the columns.
cv::Mat lcfMap() { return seeded(CV_16UC1, 0, 65536, 5, 31, 2 * 41); }

void oursExpand(benchmark::State& state) {
    setThreads(state);
    const cv::Mat image(kHeight, kWidth, CV_16UC1, cv::Scalar(0));
    const cv::Mat lcf = lcfMap();
    cv::Mat out(kHeight, kWidth, CV_32F);
    for (auto _ : state) {
        // The anchor's divisor of 1024 is 2 to the power of 10, the number passed here, and the
        // anchor reads the first value of a cell, index 0.
        parallelFor<Parallel_ExpandLcfMap>(kHeight, viewOf(image), viewOf(lcf), std::uint8_t{10}, 0, spanOf(out));
        benchmark::ClobberMemory();
    }
}

void anchorExpand(benchmark::State& state) {
    setThreads(state);
    const cv::Mat lcf = lcfMap();
    cv::Mat out(kHeight, kWidth, CV_32F);
    const int cells = lcf.cols / 2;
    for (auto _ : state) {
        // The last cell has to keep a neighbour to blend with, hence rows - 2. The last image row
        // lands at about grid row 29 (29 / 479 * 479), so r0 + 1 is at most 30, the last of the 31
        // rows. The columns work alike: at most cell 39 with neighbour 40.
        const float stepY = static_cast<float>(lcf.rows - 2) / static_cast<float>(kHeight - 1);
        const float stepX = static_cast<float>(cells - 2) / static_cast<float>(kWidth - 1);
        const float scale = static_cast<float>(kWidth / 240.0);
        for (int y = 0; y < kHeight; ++y) {
            const float gy = stepY * y;
            const int r0 = static_cast<int>(gy);
            const float ty = gy - r0;
            // The map is created as unsigned but read here as signed 16-bit, so offsets can point
            // both ways: the stored value 65535 is -1, which is -1 / 1024.
            const auto* upper = lcf.ptr<std::int16_t>(r0);
            const auto* lower = lcf.ptr<std::int16_t>(r0 + 1);
            float* o = out.ptr<float>(y);
            for (int x = 0; x < kWidth; ++x) {
                const float gx = stepX * x;
                const int c0 = static_cast<int>(gx);
                const float tx = gx - c0;
                // m steps over whole cells, so m and m + 2 are the same component of two
                // neighbouring cells; m + 1 would be the other component.
                const int m = 2 * c0;
                const float a = upper[m] / 1024.0f;
                const float b = upper[m + 2] / 1024.0f;
                const float c = lower[m] / 1024.0f;
                const float d = lower[m + 2] / 1024.0f;
                // The blend runs down the left and the right pair first, then across. The result
                // is scaled by 640 / 240, about 2.67.
                o[x] = ((1 - tx) * ((1 - ty) * a + ty * c) + tx * ((1 - ty) * b + ty * d)) * scale;
            }
        }
        benchmark::ClobberMemory();
    }
}

// Holds the same displacement in two forms: the kernel takes offsets from the pixel, while
// cv::remap wants absolute source positions. Both are prepared here, so neither side converts
// within the timed loop. dx and dy must be declared first, as the constructor body reads them.
struct RemapMaps {
    cv::Mat dx, dy, absoluteX, absoluteY;
    RemapMaps()
        : dx(seeded(CV_32F, -2, 2, 11)),
          dy(seeded(CV_32F, -2, 2, 12)),
          absoluteX(kHeight, kWidth, CV_32F),
          absoluteY(kHeight, kWidth, CV_32F) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // An offset of 1.5 at column 10 becomes the source position 11.5, which falls
                // between two pixels and so needs interpolation.
                absoluteX.at<float>(y, x) = dx.at<float>(y, x) + static_cast<float>(x);
                absoluteY.at<float>(y, x) = dy.at<float>(y, x) + static_cast<float>(y);
            }
        }
    }
};

void oursRemap(benchmark::State& state) {
    setThreads(state);
    const cv::Mat image = seeded(CV_16UC1, 0, 65536);
    const RemapMaps maps;
    cv::Mat out(kHeight, kWidth, CV_16UC1);
    for (auto _ : state) {
        parallelFor<Parallel_ApplyLcfMap>(kHeight, viewOf(image), viewOf(maps.dx), viewOf(maps.dy), spanOf(out));
        benchmark::ClobberMemory();
    }
}

void anchorRemap(benchmark::State& state) {
    setThreads(state);
    const cv::Mat image = seeded(CV_16UC1, 0, 65536);
    const RemapMaps maps;
    cv::Mat out(kHeight, kWidth, CV_16UC1);
    for (auto _ : state) {
        // Offsets of up to two pixels can point outside the image near the edges, where the
        // nearest edge pixel is used instead.
        cv::remap(image, out, maps.absoluteX, maps.absoluteY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
}

// --- Trilateral up-sampling and the visual-aided mean -------------------------------------

void oursAlphaExp(benchmark::State& state) {
    setThreads(state);
    const cv::Mat src = seeded(CV_32F, 0, 50);
    cv::Mat dst(kHeight, kWidth, CV_32F);
    for (auto _ : state) {
        parallelFor<ParallelCalculateAlphaExp>(kHeight, viewOf(src), spanOf(dst), 0.1f);
        benchmark::ClobberMemory();
    }
}

void anchorExp(benchmark::State& state) {
    setThreads(state);
    // Values from -5 to 0 are what 0 to 50 gives when multiplied by -0.1, so the anchor times the
    // exponential without the multiplication.
    const cv::Mat src = seeded(CV_32F, -5, 0);
    cv::Mat dst(kHeight, kWidth, CV_32F);
    for (auto _ : state) {
        cv::exp(src, dst);
        benchmark::ClobberMemory();
    }
}

// Low resolution 320 x 240 up to 640 x 480.
struct LowResolution {
    cv::Mat image = seeded(CV_32F, 0, 4000, 1, kHeight / 2, kWidth / 2);
    cv::Mat gradient = seeded(CV_32F, 0, 0.01, 2, kHeight / 2, kWidth / 2);
    cv::Mat alpha = seeded(CV_32F, 0, 1, 3, kHeight / 2, kWidth / 2);
    // The step is a little less than a half: 319 / 640. The last column, 639, maps to about 318.5,
    // so its right neighbour is 319, the last column of the small image. The rows work alike with
    // 239 / 480.
    float stepX = static_cast<float>(kWidth / 2 - 1) / kWidth;
    float stepY = static_cast<float>(kHeight / 2 - 1) / kHeight;
};

void oursTrilateral(benchmark::State& state) {
    setThreads(state);
    const LowResolution low;
    cv::Mat out(kHeight, kWidth, CV_16UC1);
    CPUBuffer scratch;
    // The scratch is prepared once, with room for as many threads as there are CPUs, so that no
    // allocation falls into the timed loop and the AllCores run has enough rows.
    prepareKernelScratch(scratch, upsamplingScratchBytes(kWidth), cv::getNumberOfCPUs());
    for (auto _ : state) {
        parallelFor<ParallelTrilateralUpsampling>(kHeight, viewOf(low.image), viewOf(low.alpha), spanOf(out),
                                                  CPUBufferSpan(scratch), low.stepX, low.stepY, 0.25f, 0.25f);
        benchmark::ClobberMemory();
    }
}

void oursTrilateralBest(benchmark::State& state) {
    setThreads(state);
    const LowResolution low;
    cv::Mat out(kHeight, kWidth, CV_16UC1);
    CPUBuffer scratch;
    prepareKernelScratch(scratch, upsamplingScratchBytes(kWidth), cv::getNumberOfCPUs());
    for (auto _ : state) {
        // Takes the gradient image besides the inputs of the plain kernel. It is compared with the
        // same bilinear resize, so the two ratios show what the better quality costs.
        parallelFor<ParallelTrilateralBestQualityUpsampling>(kHeight, viewOf(low.image), viewOf(low.gradient),
                                                             viewOf(low.alpha), spanOf(out), CPUBufferSpan(scratch),
                                                             0.5f, low.stepX, low.stepY, 0.25f, 0.25f);
        benchmark::ClobberMemory();
    }
}

void anchorResize(benchmark::State& state) {
    setThreads(state);
    const LowResolution low;
    cv::Mat out(kHeight, kWidth, CV_32F);
    for (auto _ : state) {
        // The target size is given, so the two scale factors of 0 are worked out from it. The
        // output matches in size and type and is reused.
        cv::resize(low.image, out, out.size(), 0, 0, cv::INTER_LINEAR);
        benchmark::ClobberMemory();
    }
}

void oursVisAided(benchmark::State& state) {
    setThreads(state);
    const cv::Mat image = seeded(CV_32F, 0, 60000, 1);
    const cv::Mat weights = seeded(CV_32F, 0, 1, 2);
    cv::Mat out(kHeight, kWidth, CV_16UC1);
    for (auto _ : state) {
        parallelFor<ParallelVisAidedTrilateralSharp>(kHeight, viewOf(image), viewOf(weights), spanOf(out));
        benchmark::ClobberMemory();
    }
}

void anchorVisAided(benchmark::State& state) {
    setThreads(state);
    const cv::Mat image = seeded(CV_32F, 0, 60000, 1);
    const cv::Mat weights = seeded(CV_32F, 0, 1, 2);
    cv::Mat product(kHeight, kWidth, CV_32F);
    cv::Mat sum(kHeight, kWidth, CV_32F);
    cv::Mat weightSum(kHeight, kWidth, CV_32F);
    cv::Mat out(kHeight, kWidth, CV_32F);
    for (auto _ : state) {
        // A weighted mean in four steps: multiply by the weights, sum the products over 5 x 5, sum
        // the weights over 5 x 5, divide. Values 10 and 20 with weights 1 and 3 would give 70 / 4
        // = 17.5.
        cv::multiply(image, weights, product);
        // Normalisation is off, so the filter gives plain sums. The intermediate matrices are
        // allocated before the loop, which keeps memory allocation for them out of the timing.
        cv::boxFilter(product, sum, CV_32F, cv::Size(5, 5), cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
        cv::boxFilter(weights, weightSum, CV_32F, cv::Size(5, 5), cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
        cv::divide(sum, weightSum, out);
        benchmark::ClobberMemory();
    }
}

using JfifToRgb = Parallel_YCBCR_JFIF_TO_AnyRGB<quarn::ColorSpaceType::rgb>;
using RgbToJfif = Parallel_AnyRGB_TO_YCBCR_JFIF<quarn::ColorSpaceType::rgb>;
using RgbaToJfif = Parallel_AnyRGB_TO_YCBCR_JFIF<quarn::ColorSpaceType::rgba>;

}  // namespace

// Registers three runs: the pair for the ratio with argument 1, which setThreads() turns into one
// thread, and the measured side again with argument 0 for all threads. The group has to be a
// string literal, because it is joined to its suffix by literal concatenation. The last statement
// has no semicolon, so the caller supplies it.
#define KERNEL_GROUP(group, ours, anchor)                                                                     \
    BENCHMARK(ours)->Name(group "/ours")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();               \
    BENCHMARK(anchor)->Name(group "/anchor")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();           \
    BENCHMARK(ours)->Name("AllCores/" group)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime()

KERNEL_GROUP("IRColorization", oursIr, anchorIr);
// The same function as in the group above, registered again with all threads so that it stands
// beside a memcpy that is also split over all threads.
BENCHMARK(oursIr)->Name("IRColorizationBandwidth/ours")->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(anchorOutputMemcpy)
    ->Name("IRColorizationBandwidth/anchor")
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
KERNEL_GROUP("ThermalFusion", oursThermal, anchorThermal);
KERNEL_GROUP("PictureInPicture", oursPip, anchorPip);
KERNEL_GROUP("Blending", oursBlending, anchorBlending);
KERNEL_GROUP("AlphaBlending", oursAlpha, anchorAlpha);
KERNEL_GROUP("ColorNightVision", oursNightVision, anchorNightVision);
KERNEL_GROUP("Vantix", oursVantix, anchorVantix);
KERNEL_GROUP("TransferFunctionTable", oursTransfer, anchorTransfer);
KERNEL_GROUP("BlackAndWhite", oursBlackAndWhite, anchorMemcpy3);
KERNEL_GROUP("EndianSwap", oursEndianSwap, anchorMemcpy2);
// The parentheses around the template names are needed: without them the preprocessor would take
// the commas between the template arguments as separators of macro arguments.
KERNEL_GROUP("JfifToRgb", (oursConversion<JfifToRgb, CV_8UC3, CV_8UC3>),
             (anchorConversion<cv::COLOR_YCrCb2RGB, CV_8UC3, 3>));
KERNEL_GROUP("RgbToJfif", (oursConversion<RgbToJfif, CV_8UC3, CV_8UC3>),
             (anchorConversion<cv::COLOR_RGB2YCrCb, CV_8UC3, 3>));
// The source has four channels here, which the OpenCV code accepts as well; the fourth is ignored
// in the conversion.
KERNEL_GROUP("RgbaToJfif", (oursConversion<RgbaToJfif, CV_8UC4, CV_8UC3>),
             (anchorConversion<cv::COLOR_RGB2YCrCb, CV_8UC4, 3>));
KERNEL_GROUP("Bt601ToBgr", (oursConversion<Parallel_YCBCR_BT601_TO_BGR, CV_8UC3, CV_8UC3>),
             (anchorConversion<cv::COLOR_YCrCb2BGR, CV_8UC3, 3>));
// The anchor uses the same code as the three-channel pair and gets its fourth output channel from
// the channel count of 4.
KERNEL_GROUP("Bt601ToBgra", (oursConversion<Parallel_YCBCR_BT601_TO_BGRA, CV_8UC3, CV_8UC4>),
             (anchorConversion<cv::COLOR_YCrCb2BGR, CV_8UC3, 4>));
KERNEL_GROUP("InterleavedToYCbCr", oursInterleaved, anchorInterleaved);
KERNEL_GROUP("DeadPixelMap", oursDeadPixelMap, anchorFilter2D);
KERNEL_GROUP("DeadPixelReplacement", oursReplace, anchorReplace);
KERNEL_GROUP("LensMapExpansion", oursExpand, anchorExpand);
KERNEL_GROUP("LensRemap", oursRemap, anchorRemap);
KERNEL_GROUP("AlphaWeights", oursAlphaExp, anchorExp);
KERNEL_GROUP("TrilateralX2", oursTrilateral, anchorResize);
// Shares its anchor with the entry above, so the resize is registered twice under different names,
// and each ratio has an anchor run next to it.
KERNEL_GROUP("TrilateralBestX2", oursTrilateralBest, anchorResize);
KERNEL_GROUP("VisAidedMean", oursVisAided, anchorVisAided);
#undef KERNEL_GROUP
