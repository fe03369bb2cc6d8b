// Image-processing primitives on 640 x 480 planes against their natural anchors: OpenCV's
// conversion, colour, filter and reduction routines, and a plain F16C loop for half
// floats. One OpenCV thread everywhere except stabilization, which runs on all threads
// on both sides. Every "ours" writes into memory that already has room.
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

#include "core/imageprocessing/ColorSpaceConverter.h"
#include "core/imageprocessing/Conversion.h"
#include "core/imageprocessing/Convolution.h"
#include "core/imageprocessing/ImageStabilization.h"
#include "core/imageprocessing/Reduction.h"

using namespace quarn::imageProcessing;

namespace {

// Times pairs of routines that do the same kind of work, ours and an anchor, on inputs both sides
// build alike. Sources and destinations are prepared before the timed loop, which then holds
// little more than the call itself. Most pairs only measure speed; the stabilization pair also
// checks after its loop that the known shift between two crops of one canvas was found. The OpenCV
// thread count is process-wide state, so the benchmarks that depend on it set it on entry.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The default seed gives ours and anchor identical data without sharing a matrix. For integer
// types high is exclusive: 0 and 256 produce 0 to 255.
cv::Mat seeded(int type, double low, double high, unsigned seed = 7) {
    cv::Mat m(kHeight, kWidth, type);
    cv::RNG(seed).fill(m, cv::RNG::UNIFORM, low, high);
    return m;
}

// Row pitch in bytes, not elements: 2560 for a float row of 640, 1280 for a 16-bit one.
int step(cv::Mat const& m) { return static_cast<int>(m.step); }

// Needed in each single-threaded benchmark, because the stabilization ones set the count back to
// the default.
void oneThread() { cv::setNumThreads(1); }

// --- Conversion ---------------------------------------------------------------------

void oursU16ToF32(benchmark::State& state) {
    oneThread();
    const cv::Mat src = seeded(CV_16UC1, 0, 65536);
    cv::Mat dst(kHeight, kWidth, CV_32FC1);
    for (auto _ : state) {
        Conversion::convert(src.ptr<std::uint16_t>(), step(src), dst.ptr<float>(), step(dst), kWidth, kHeight);
        benchmark::ClobberMemory();
    }
}

void anchorU16ToF32(benchmark::State& state) {
    oneThread();
    const cv::Mat src = seeded(CV_16UC1, 0, 65536);
    cv::Mat dst(kHeight, kWidth, CV_32FC1);
    for (auto _ : state) {
        // dst already has the right size and type, so convertTo writes into it without allocating.
        src.convertTo(dst, CV_32F);
        benchmark::ClobberMemory();
    }
}

void oursF32ToU16(benchmark::State& state) {
    oneThread();
    // The range overshoots 16 bits at both ends, so saturation is part of the work: convertTo
    // turns -100 into 0 and 70000 into 65535.
    const cv::Mat src = seeded(CV_32FC1, -100, 70000);
    cv::Mat dst(kHeight, kWidth, CV_16UC1);
    for (auto _ : state) {
        Conversion::convert(src.ptr<float>(), step(src), dst.ptr<std::uint16_t>(), step(dst), kWidth, kHeight);
        benchmark::ClobberMemory();
    }
}

void anchorF32ToU16(benchmark::State& state) {
    oneThread();
    const cv::Mat src = seeded(CV_32FC1, -100, 70000);
    cv::Mat dst(kHeight, kWidth, CV_16UC1);
    for (auto _ : state) {
        src.convertTo(dst, CV_16U);
        benchmark::ClobberMemory();
    }
}

// Must be true before either plainF16c function runs; on a CPU without these instructions they
// would fault.
bool hasF16c() { return __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c"); }

// The target attribute enables AVX and F16C for this function alone, so the rest can be built for
// a plainer CPU. Only whole groups of 8 are converted and a remainder would stay unwritten; 640 *
// 480 = 307,200 is 38,400 groups exactly.
__attribute__((target("avx,f16c"))) void plainF16cToHalf(const float* src, std::int16_t* dst, int n) {
    for (int i = 0; i + 8 <= n; i += 8) {
        // Eight floats (32 bytes) become eight halves (16 bytes), rounded to nearest.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT));
    }
}

__attribute__((target("avx,f16c"))) void plainF16cToFloat(const std::int16_t* src, float* dst, int n) {
    for (int i = 0; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
    }
}

void oursF32ToF16(benchmark::State& state) {
    // The largest finite half is 65504, so values near either end, such as 70000, overflow to
    // infinity in the anchor's conversion.
    const cv::Mat src = seeded(CV_32FC1, -70000, 70000);
    std::vector<std::int16_t> dst(kWidth * kHeight);
    for (auto _ : state) {
        // The pitch of dst is given in bytes, two per half.
        Conversion::convertFloatToFloat16(src.ptr<float>(), step(src), dst.data(), kWidth * 2, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
}

void anchorF32ToF16(benchmark::State& state) {
    if (!hasF16c()) {
        state.SkipWithError("no F16C");
        // Returning before the loop is required here: a skipped benchmark must not start
        // iterating.
        return;
    }
    const cv::Mat src = seeded(CV_32FC1, -70000, 70000);
    std::vector<std::int16_t> dst(kWidth * kHeight);
    for (auto _ : state) {
        // Treats the picture as one run of pixels, which holds because a freshly allocated matrix
        // is continuous.
        plainF16cToHalf(src.ptr<float>(), dst.data(), kWidth * kHeight);
        benchmark::ClobberMemory();
    }
}

void oursF16ToF32(benchmark::State& state) {
    // Random 16-bit patterns read as halves, so the input also contains subnormals, infinities and
    // NaNs; -32768, for instance, is the pattern of negative zero.
    const cv::Mat src = seeded(CV_16SC1, -32768, 32767);
    std::vector<float> dst(kWidth * kHeight);
    for (auto _ : state) {
        Conversion::convertFloat16ToFloat(src.ptr<std::int16_t>(), step(src), dst.data(), kWidth * 4, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
}

void anchorF16ToF32(benchmark::State& state) {
    if (!hasF16c()) {
        state.SkipWithError("no F16C");
        return;
    }
    const cv::Mat src = seeded(CV_16SC1, -32768, 32767);
    std::vector<float> dst(kWidth * kHeight);
    for (auto _ : state) {
        plainF16cToFloat(src.ptr<std::int16_t>(), dst.data(), kWidth * kHeight);
        benchmark::ClobberMemory();
    }
}

// --- Colour -------------------------------------------------------------------------

void oursYCbCrToRGB(benchmark::State& state) {
    oneThread();
    const cv::Mat src = seeded(CV_8UC3, 0, 256);
    cv::Mat dst(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        ColorSpaceConverter::YCbCrToRGB(src.data, step(src), dst.data, step(dst), kWidth, kHeight);
        benchmark::ClobberMemory();
    }
}

void anchorYCbCrToRGB(benchmark::State& state) {
    oneThread();
    const cv::Mat src = seeded(CV_8UC3, 0, 256);
    cv::Mat dst(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        // OpenCV takes the channels in the order Y, Cr, Cb.
        cv::cvtColor(src, dst, cv::COLOR_YCrCb2RGB);
        benchmark::ClobberMemory();
    }
}

void oursRGBAToBGRA(benchmark::State& state) {
    oneThread();
    const cv::Mat src = seeded(CV_8UC4, 0, 256);
    cv::Mat dst(kHeight, kWidth, CV_8UC4);
    for (auto _ : state) {
        ColorSpaceConverter::RGBAToBGRA(src.data, step(src), dst.data, step(dst), kWidth, kHeight);
        benchmark::ClobberMemory();
    }
}

void anchorRGBAToBGRA(benchmark::State& state) {
    oneThread();
    const cv::Mat src = seeded(CV_8UC4, 0, 256);
    cv::Mat dst(kHeight, kWidth, CV_8UC4);
    for (auto _ : state) {
        // Swaps channels 0 and 2 and keeps alpha in place.
        cv::cvtColor(src, dst, cv::COLOR_RGBA2BGRA);
        benchmark::ClobberMemory();
    }
}

// --- Convolution --------------------------------------------------------------------

using SquareConvolution = void (*)(const float*, int, const float*, float*, int, int, int, bool);

// size must match the routine passed in, since the kernel is cut to size * size weights: 9 for
// convolve3x3, 81 for convolve9x9.
void oursConvolve(benchmark::State& state, SquareConvolution convolve, int size) {
    oneThread();
    const cv::Mat src = seeded(CV_32FC1, 0, 1000);
    // Flattens a seeded plane into one row of 307,200 values and clones the first size * size of
    // them, giving the routine a compact array of weights between -1 and 1.
    const cv::Mat kernel = seeded(CV_32FC1, -1, 1).reshape(1, 1).colRange(0, size * size).clone();
    cv::Mat dst(kHeight, kWidth, CV_32FC1);
    for (auto _ : state) {
        convolve(src.ptr<float>(), step(src), kernel.ptr<float>(), dst.ptr<float>(), step(dst), kWidth, kHeight,
                 false);
        benchmark::ClobberMemory();
    }
}

void anchorConvolve(benchmark::State& state, int size) {
    oneThread();
    const cv::Mat src = seeded(CV_32FC1, 0, 1000);
    // Same seed and same cut as on our side, so the weights are equal; the last reshape gives
    // filter2D its size x size matrix.
    const cv::Mat kernel = seeded(CV_32FC1, -1, 1).reshape(1, 1).colRange(0, size * size).clone().reshape(1, size);
    cv::Mat dst(kHeight, kWidth, CV_32FC1);
    for (auto _ : state) {
        // Pixels outside the picture repeat the nearest edge pixel. filter2D computes a
        // correlation, so the kernel is not flipped.
        cv::filter2D(src, dst, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
}

// --- Reductions ---------------------------------------------------------------------

void oursMinMax(benchmark::State& state) {
    oneThread();
    const cv::Mat src = seeded(CV_32FC1, -1000, 1000);
    float lo, hi;
    for (auto _ : state) {
        Reduction::minMax(src.ptr<float>(), step(src), lo, hi, kWidth, kHeight);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
}

void anchorMinMax(benchmark::State& state) {
    oneThread();
    const cv::Mat src = seeded(CV_32FC1, -1000, 1000);
    double lo, hi;
    for (auto _ : state) {
        // minMaxLoc reports doubles whatever the input type, hence double here and float on our
        // side.
        cv::minMaxLoc(src, &lo, &hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
}

void oursSum(benchmark::State& state) {
    oneThread();
    const cv::Mat src = seeded(CV_32FC1, -1000, 1000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Reduction::sum(src.ptr<float>(), step(src), kWidth, kHeight));
    }
}

void anchorSum(benchmark::State& state) {
    oneThread();
    const cv::Mat src = seeded(CV_32FC1, -1000, 1000);
    for (auto _ : state) {
        // cv::sum returns one total per channel; the plane has just channel 0.
        benchmark::DoNotOptimize(cv::sum(src)[0]);
    }
}

void oursHistogram(benchmark::State& state) {
    oneThread();
    const cv::Mat src = seeded(CV_16UC1, 0, 65536);
    // One picture spreads 307,200 uniform samples over 256 bins, about 1,200 each, which fits 16
    // bits easily.
    std::vector<std::uint16_t> hist(256);
    for (auto _ : state) {
        Reduction::calculateHistogram(src.ptr<std::uint16_t>(), step(src), hist.data(), 256, 0, 256, kWidth, kHeight,
                                      false);
        benchmark::ClobberMemory();
    }
}

void anchorHistogram(benchmark::State& state) {
    oneThread();
    const cv::Mat src = seeded(CV_16UC1, 0, 65536);
    const int bins = 256;
    // The upper bound is exclusive, so 65536 is needed to count 65535. Each bin covers 256 values:
    // 511 falls into bin 1, 512 into bin 2.
    const float range[] = {0.0f, 65536.0f};
    const float* ranges[] = {range};
    cv::Mat hist;
    for (auto _ : state) {
        cv::calcHist(&src, 1, nullptr, cv::Mat(), hist, 1, &bins, ranges);
        benchmark::ClobberMemory();
    }
}

// --- Stabilization (all threads) ----------------------------------------------------

struct Frames {
    cv::Mat a, b;
};

Frames movedFrames() {
    // The canvas is 40 pixels larger each way so that both crops fit: the furthest reach is x =
    // 660 of 680 and y = 503 of 520.
    cv::Mat t(kHeight + 40, kWidth + 40, CV_32FC1, cv::Scalar(1000));
    cv::RNG rng(3);
    for (int i = 0; i < 200; ++i) {
        // A rectangle may start near the border and reach past it; OpenCV clips the drawing to the
        // canvas.
        cv::rectangle(t, cv::Rect(rng.uniform(0, t.cols), rng.uniform(0, t.rows), rng.uniform(3, 40), rng.uniform(3, 40)),
                      cv::Scalar(rng.uniform(0, 20000)), cv::FILLED);
    }
    // The crops start at (17, 23) and (20, 20). A corner at canvas (100, 100) lies at (83, 77) in
    // a and (80, 80) in b, so going from b to a the shift is dx = 3, dy = -3, the values both
    // benchmarks check.
    return {t(cv::Rect(17, 23, kWidth, kHeight)).clone(), t(cv::Rect(20, 20, kWidth, kHeight)).clone()};
}

void oursStabilization(benchmark::State& state) {
    // A negative count restores OpenCV's default number of threads, undoing an earlier
    // oneThread().
    cv::setNumThreads(-1);
    const Frames frames = movedFrames();
    ImageStabilization stabilization;
    for (auto _ : state) {
        benchmark::DoNotOptimize(stabilization.update(frames.a, frames.b));
    }
    // dx and dy stay in the object after update, so this tests the last iteration outside the
    // measured time.
    if (stabilization.dx != 3 || stabilization.dy != -3) {
        state.SkipWithError("wrong shift");
    }
}

// The same steps as plain OpenCV calls: box mean, absolute difference and its mean,
// threshold, row and column sums, then the sums of absolute differences per shift.
void anchorProfiles(cv::Mat const& img, cv::Mat& blurred, cv::Mat& edges, cv::Mat& columns, cv::Mat& rows) {
    // 25 weights of 0.04 add up to 1, making the filter a plain mean.
    const cv::Mat kernel(5, 5, CV_32FC1, cv::Scalar(0.04f));
    // Outside pixels count as zero, which darkens the mean at the border: in a flat corner of 1000
    // only 9 of 25 pixels contribute, giving 360 and a difference of 640.
    cv::filter2D(img, blurred, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    cv::absdiff(img, blurred, edges);
    const double mean = cv::mean(edges)[0];
    // Differences above 0.6 times their mean become 1 and the others 0, so the threshold follows
    // the picture's contrast and the sums below count edge pixels.
    cv::threshold(edges, edges, 0.6 * mean, 1.0, cv::THRESH_BINARY);
    // Dimension 0 collapses the rows into one row of 640 column counts; dimension 1 below leaves
    // one column of 480 row counts.
    cv::reduce(edges, columns, 0, cv::REDUCE_SUM, CV_32F);
    cv::reduce(edges, rows, 1, cv::REDUCE_SUM, CV_32F);
}

// Finds the s for which b[i] best matches a[i + s]. Both profiles need the same length, greater
// than 2 * maxShift.
int anchorShift(cv::Mat const& b, cv::Mat const& a, int maxShift) {
    const int n = static_cast<int>(b.total());
    // reshape makes a row of either profile. Cutting maxShift entries from both ends keeps the
    // window in a within bounds for each shift, so all sums cover equally many entries: 576 of 640
    // for columns, 416 of 480 for rows.
    const cv::Mat bb = b.reshape(1, 1).colRange(maxShift, n - maxShift);
    cv::Mat sad(1, 2 * maxShift + 1, CV_32FC1);
    for (int s = -maxShift; s <= maxShift; ++s) {
        // Shifts run from -32 to 32 and indices from 0 to 64, hence the added maxShift.
        sad.at<float>(s + maxShift) = static_cast<float>(
            cv::norm(bb, a.reshape(1, 1).colRange(maxShift + s, n - maxShift + s), cv::NORM_L1));
    }
    cv::Point best;
    cv::minMaxLoc(sad, nullptr, nullptr, &best);
    // Turns the index back into a shift: a minimum at 35 means 35 - 32 = 3.
    return best.x - maxShift;
}

void anchorStabilization(benchmark::State& state) {
    cv::setNumThreads(-1);
    const Frames frames = movedFrames();
    cv::Mat blurred, edges, columnsA, rowsA, columnsB, rowsB;
    int dx = 0, dy = 0;
    for (auto _ : state) {
        anchorProfiles(frames.a, blurred, edges, columnsA, rowsA);
        // blurred and edges are scratch space overwritten by the second call; only the column and
        // row profiles must survive, so each frame has its own.
        anchorProfiles(frames.b, blurred, edges, columnsB, rowsB);
        // Column counts reveal the horizontal shift, row counts the vertical one.
        dx = anchorShift(columnsB, columnsA, 32);
        dy = anchorShift(rowsB, rowsA, 32);
        benchmark::DoNotOptimize(dx);
    }
    if (dx != 3 || dy != -3) {
        state.SkipWithError("wrong shift");
    }
}

}  // namespace

BENCHMARK(oursU16ToF32)->Name("ConvertU16ToF32/ours");
BENCHMARK(anchorU16ToF32)->Name("ConvertU16ToF32/anchor");
BENCHMARK(oursF32ToU16)->Name("ConvertF32ToU16/ours");
BENCHMARK(anchorF32ToU16)->Name("ConvertF32ToU16/anchor");
BENCHMARK(oursF32ToF16)->Name("ConvertF32ToF16/ours");
BENCHMARK(anchorF32ToF16)->Name("ConvertF32ToF16/anchor");
BENCHMARK(oursF16ToF32)->Name("ConvertF16ToF32/ours");
BENCHMARK(anchorF16ToF32)->Name("ConvertF16ToF32/anchor");
BENCHMARK(oursYCbCrToRGB)->Name("YCbCrToRGB/ours");
BENCHMARK(anchorYCbCrToRGB)->Name("YCbCrToRGB/anchor");
BENCHMARK(oursRGBAToBGRA)->Name("RGBAToBGRA/ours");
BENCHMARK(anchorRGBAToBGRA)->Name("RGBAToBGRA/anchor");
// The second argument only labels the case; what follows is passed on to the function after state.
// Name then replaces the generated name.
BENCHMARK_CAPTURE(oursConvolve, 3x3, Convolution::convolve3x3, 3)->Name("Convolve3x3/ours");
BENCHMARK_CAPTURE(anchorConvolve, 3x3, 3)->Name("Convolve3x3/anchor");
BENCHMARK_CAPTURE(oursConvolve, 5x5, Convolution::convolve5x5, 5)->Name("Convolve5x5/ours");
BENCHMARK_CAPTURE(anchorConvolve, 5x5, 5)->Name("Convolve5x5/anchor");
BENCHMARK_CAPTURE(oursConvolve, 9x9, Convolution::convolve9x9, 9)->Name("Convolve9x9/ours");
BENCHMARK_CAPTURE(anchorConvolve, 9x9, 9)->Name("Convolve9x9/anchor");
BENCHMARK(oursMinMax)->Name("MinMax/ours");
BENCHMARK(anchorMinMax)->Name("MinMax/anchor");
BENCHMARK(oursSum)->Name("Sum/ours");
BENCHMARK(anchorSum)->Name("Sum/anchor");
BENCHMARK(oursHistogram)->Name("Histogram16/ours");
BENCHMARK(anchorHistogram)->Name("Histogram16/anchor");
// Wall-clock time is used because the work is spread over threads, and the main thread's CPU time
// would leave out the workers.
BENCHMARK(oursStabilization)->Name("Stabilization/ours")->UseRealTime();
BENCHMARK(anchorStabilization)->Name("Stabilization/anchor")->UseRealTime();
