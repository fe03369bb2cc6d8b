// The shading and motion filters: one demixing run of a 640 x 512 frame (absolute target, with
// its mix of moves as counters), the estimate's up-sampling against cv::resize, the shading
// subtraction against cv::subtract, the per-pixel motion deconvolution on all cores against
// the same sums in a plain loop on one thread, and the regularised inverse against three
// transforms. "MotionBank" (run it alone with --benchmark_filter=MotionBank) times the bank at
// maxMotion 50 and writes it to the temporary folder.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/cpu/correction/CPUDemixingFilter.h"
#include "core/filterchain/cpu/correction/CPULfsrFilter.h"
#include "core/filterchain/cpu/correction/CPUMotionDeblurringFilter.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"

namespace quarn::filterChain {
// The filter's move counts, kept private for reports.
struct DemixingFilterAccess {
    using Counts = CPUDemixingFilter::MoveCounts;
    // moveCounts() is private, so this compiles only through friendship with the filter. The
    // struct's name and namespace must therefore stay in step with the filter's class; the same
    // holds for the two structs below.
    static Counts counts(CPUDemixingFilter const& filter) { return filter.moveCounts(); }
};
// The shading filter's row subtraction, kept private, timed here.
struct LfsrFilterAccess {
    static void subtractRow(std::uint16_t const* in, float const* estimate, std::uint16_t* out, int width) {
        CPULfsrFilter::subtractRow(in, estimate, out, width);
    }
};
// The deblurring filter's optical Gaussian, kept private, timed here.
struct MotionDeblurringFilterAccess {
    static void motionGaussian(int maxMotion, double sigmaPSF, emxArray_real_T* gaussian) {
        CPUMotionDeblurringFilter::motionGaussian(maxMotion, sigmaPSF, gaussian);
    }
};
}  // namespace quarn::filterChain

namespace {

namespace fc = quarn::filterChain;

cv::Mat benchScene(int rows, int cols) {
    cv::Mat scene(rows, cols, CV_32F);
    // A fixed seed makes the scene identical from run to run, so timings and move counts can be
    // compared.
    cv::RNG(3).fill(scene, cv::RNG::UNIFORM, 0.0, 50.0);
    cv::rectangle(scene, cv::Rect(cols / 5, rows / 4, cols / 3, rows / 3), cv::Scalar(900.0), cv::FILLED);
    for (int r = 0; r < rows; ++r) {
        // The parabola is added after the rectangle is drawn, so it shades the bright target as
        // well as the background. With 640 columns it is 0 at column 320 and 0.002 · 320² = 204.8
        // at column 0.
        for (int c = 0; c < cols; ++c)
            scene.at<float>(r, c) += 0.002f * static_cast<float>((c - cols / 2) * (c - cols / 2));
    }
    return scene;
}

void DemixingOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::Mat scene = benchScene(512, 640);
    fc::CPUBuffer frame;
    frame.upload(scene);
    std::uint64_t index = 0;
    fc::DemixingFilterAccess::Counts counts;
    for (auto _ : state) {
        // A new connector per iteration means that no filter state passes from one run to the
        // next. Its creation falls within the measured time.
        fc::FilterBufferSinkConnector demixing("CPUDemixingFilter");
        // The time stamp and the index advance before each update, so the frame is presented as a
        // new one although its pixels stay the same.
        frame.updateTimeStamp();
        frame.setFrameIndex(++index);
        benchmark::DoNotOptimize(demixing.update(frame));
        // The counts must be copied here, because the connector ends with the iteration. The
        // counters below thus describe the last run. The cast relies on the name given to the
        // connector selecting this filter class.
        counts = fc::DemixingFilterAccess::counts(*dynamic_cast<fc::CPUDemixingFilter*>(demixing.getFilter()));
    }
    state.counters["local"] = static_cast<double>(counts.local);
    state.counters["corner"] = static_cast<double>(counts.corner);
    state.counters["diffusion"] = static_cast<double>(counts.diffusion);
    state.counters["localEvals"] = static_cast<double>(counts.localEvaluations);
    state.counters["cornerEvals"] = static_cast<double>(counts.cornerEvaluations);
}

void UpSampleOurs(benchmark::State& state) {
    cv::Mat grid(16, 20, CV_32F);
    cv::RNG(5).fill(grid, cv::RNG::UNIFORM, 0.0, 10.0);
    cv::Mat out(512, 640, CV_32F);
    for (auto _ : state) {
        // The grid grows by a factor of 32 on each axis, 16 × 20 to 512 × 640. The size is passed
        // as width, then height, the reverse of the Mat constructor's order.
        fc::CPUDemixingFilter::upSampleImage(grid.ptr<float>(), out.ptr<float>(), 640, 512);
        benchmark::DoNotOptimize(out.data);
    }
}

void UpSampleAnchor(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::Mat grid(16, 20, CV_32F);
    // The same seed as in UpSampleOurs, so both sides enlarge the same grid.
    cv::RNG(5).fill(grid, cv::RNG::UNIFORM, 0.0, 10.0);
    cv::Mat out(512, 640, CV_32F);
    for (auto _ : state) {
        cv::resize(grid, out, out.size(), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(out.data);
    }
}

void LfsrSubtractOurs(benchmark::State& state) {
    cv::Mat frame(512, 640, CV_16U), estimate(512, 640, CV_32F), out(512, 640, CV_16U);
    // The upper bound of a uniform fill is exclusive, so 65536 covers the full 16-bit range. With
    // estimates of up to ±100, some differences fall below 0 or above 65535, and the inputs reach
    // both ends of the output range.
    cv::RNG(1).fill(frame, cv::RNG::UNIFORM, 0, 65536);
    cv::RNG(2).fill(estimate, cv::RNG::UNIFORM, -100.0, 100.0);
    for (auto _ : state) {
        for (int y = 0; y < 512; ++y) {
            fc::LfsrFilterAccess::subtractRow(frame.ptr<std::uint16_t>(y), estimate.ptr<float>(y),
                                           out.ptr<std::uint16_t>(y), 640);
        }
        benchmark::DoNotOptimize(out.data);
    }
}

void LfsrSubtractAnchor(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::Mat frame(512, 640, CV_16U), estimate(512, 640, CV_32F), out(512, 640, CV_16U);
    cv::RNG(1).fill(frame, cv::RNG::UNIFORM, 0, 65536);
    cv::RNG(2).fill(estimate, cv::RNG::UNIFORM, -100.0, 100.0);
    for (auto _ : state) {
        // The output depth must be given because the inputs differ in type. OpenCV rounds and
        // saturates to 16 bits: 40 − 60 becomes 0, and 65500 + 80 becomes 65535.
        cv::subtract(frame, estimate, out, cv::noArray(), CV_16U);
        benchmark::DoNotOptimize(out.data);
    }
}

struct MotionInputs {
    static constexpr int M = 50;
    static constexpr int rows = 120;
    static constexpr int cols = 160;
    fc::detail::EmxReal32 bank;  // [2M+1, 2M+1, M+1, M+1]
    std::vector<float> padded;
    std::vector<float> map;
    std::vector<float> output;
    MotionInputs() {
        int const side = 2 * M + 1;
        // One 101 × 101 kernel for each pair of motion lengths 0 … 50 makes 101² · 51² =
        // 26,532,801 floats, about 106 MB.
        int const sizes[4] = {side, side, M + 1, M + 1};
        bank.reset(emxCreateND_real32_T(4, sizes));
        // A Mat header laid over the existing memory fills it without a copy. Constant values are
        // enough, as the amount of summing does not depend on them.
        cv::Mat(1, side * side * (M + 1) * (M + 1), CV_32F, bank->elements).setTo(0.001);
        // The margin of M on each side lets the window of a border pixel stay inside the array:
        // 120 × 160 becomes 220 × 260.
        padded.resize(static_cast<std::size_t>(rows + 2 * M) * (cols + 2 * M));
        cv::Mat(1, static_cast<int>(padded.size()), CV_32F, padded.data()).setTo(3.0);
        map.resize(2 * static_cast<std::size_t>(rows) * cols);
        // An affine field, as the motion map is: 2 to 5 pixels along the rows, −4 to −1 along the columns.
        std::size_t const n = static_cast<std::size_t>(rows) * cols;
        for (int c = 0; c < cols; ++c) {
            for (int r = 0; r < rows; ++r) {
                // The map holds two column-major planes, row motion first and column motion n
                // elements later. The differing signs make the kernel lookup mirror along the
                // columns but not along the rows.
                map[r + static_cast<std::size_t>(rows) * c] = 2.0f + 3.0f * static_cast<float>(c) / cols;
                map[n + r + static_cast<std::size_t>(rows) * c] = -4.0f + 3.0f * static_cast<float>(r) / rows;
            }
        }
        output.resize(static_cast<std::size_t>(rows) * cols);
    }
};

void MotionKernelsOurs(benchmark::State& state) {
    cv::setNumThreads(cv::getNumberOfCPUs());
    // Static, because the library may call this function several times while it settles the
    // iteration count, and the large bank should be filled only once. MotionKernelsAnchor keeps
    // its own separate copy.
    static MotionInputs inputs;
    for (auto _ : state) {
        fc::CPUMotionDeblurringFilter::applyMotionKernels(inputs.padded.data(), inputs.map.data(), inputs.bank.get(),
                                                          inputs.output.data(), MotionInputs::rows, MotionInputs::cols,
                                                          MotionInputs::M);
        benchmark::DoNotOptimize(inputs.output.data());
    }
}

// The same sums as a plain loop on one thread.
void MotionKernelsAnchor(benchmark::State& state) {
    static MotionInputs inputs;
    int const M = MotionInputs::M, rows = MotionInputs::rows, cols = MotionInputs::cols, side = 2 * M + 1;
    std::size_t const paddedRows = rows + 2 * M;
    std::size_t const n = static_cast<std::size_t>(rows) * cols;
    for (auto _ : state) {
        for (int c = 0; c < cols; ++c) {
            for (int r = 0; r < rows; ++r) {
                std::size_t const at = r + static_cast<std::size_t>(rows) * c;
                float const dr = inputs.map[at], dc = inputs.map[n + at];
                // The motion length is rounded to the nearest whole pixel, halves upwards, and
                // capped at M so that it stays within the bank: −3.6 gives 4 and 70 gives 50.
                int const i = std::min(M, static_cast<int>(std::floor(std::fabs(dr) + 0.5f)));
                int const j = std::min(M, static_cast<int>(std::floor(std::fabs(dc) + 0.5f)));
                // The first motion index runs fastest. A motion of (2.4, −3.6) gives i = 2 and j =
                // 4, so kernel 2 + 51 · 4 = 206, which starts at 206 · 10201 = 2,101,406.
                std::size_t const kernelAt = static_cast<std::size_t>(side) * side * (i + (M + 1) * j);
                float const* kernel = inputs.bank->elements + kernelAt;
                float sum = 0.0f;
                for (int k = 0; k < side; ++k) {
                    for (int t = 0; t < side; ++t) {
                        // The bank is indexed by motion length alone, so a negative direction
                        // reads the kernel backwards along that axis: t = 0 takes element 100.
                        int const kt = dr < 0 ? side - 1 - t : t;
                        int const kk = dc < 0 ? side - 1 - k : k;
                        // Output pixel (r, c) sits at (r + M, c + M) in the padded frame, so a
                        // window starting at (r, c) is centred on it. The last row index is 119 +
                        // 100 = 219, the last padded row.
                        sum += inputs.padded[(r + t) + paddedRows * (c + k)] * kernel[kt + side * kk];
                    }
                }
                inputs.output[at] = sum;
            }
        }
        benchmark::DoNotOptimize(inputs.output.data());
    }
}

void InverseOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    static fc::CPUMotionDeblurringFilter filter;
    int const M = 50;
    fc::detail::EmxReal const psf = fc::detail::newEmxReal();
    fc::MotionDeblurringFilterAccess::motionGaussian(M, 0.5, psf.get());
    double const motion[2] = {3.0, 7.0};
    // The optical Gaussian and the motion PSF are prepared before the loop, in this order since
    // the second call works on the array the first one filled. Only the inverse is timed.
    filter.MakeMotionPSF(psf.get(), 4 * M, motion);
    fc::detail::EmxReal32 const inverse = fc::detail::newEmxReal32();
    float gain = 0;
    for (auto _ : state) {
        filter.RegularizedInverse(psf.get(), 1.0f, 0.004f, inverse.get(), gain);
        benchmark::DoNotOptimize(gain);
    }
}

void InverseAnchor(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::Mat a(1024, 1024, CV_32FC2), b(1024, 1024, CV_32FC2);
    cv::RNG(4).fill(a, cv::RNG::UNIFORM, -1.0, 1.0);
    for (auto _ : state) {
        // Two-channel input makes these complex transforms, and the two buffers take turns as
        // source and target, so no transform runs in place.
        cv::dft(a, b);
        cv::dft(b, a, cv::DFT_INVERSE);
        cv::dft(a, b);
        benchmark::DoNotOptimize(b.data);
    }
}

void MotionBank(benchmark::State& state) {
    cv::setNumThreads(1);
    static fc::CPUMotionDeblurringFilter filter;
    std::string const path = (std::filesystem::temp_directory_path() / "calvora-motion-bank-50.mio").string();
    // The path must be set before the bank is generated, because the file is looked up there
    // afterwards; file_size throws if nothing was written.
    filter.setParameter(fc::Parameter("kernelPath", path));
    for (auto _ : state) {
        fc::detail::EmxReal32 const bank = fc::detail::newEmxReal32(4);
        // Uses the same 1.0, 0.004 and 0.5 as InverseOurs, so that benchmark's time helps to judge
        // this one.
        filter.GenerateMotionDeconvolutionKernels(50, 1.0f, 0.004f, 0.5f, bank.get());
    }
    state.counters["fileBytes"] = static_cast<double>(std::filesystem::file_size(path));
}

}  // namespace

BENCHMARK(DemixingOurs)->Name("Demixing400/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(UpSampleOurs)->Name("UpSample/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(UpSampleAnchor)->Name("UpSample/anchor")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(LfsrSubtractOurs)->Name("LfsrSubtract/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(LfsrSubtractAnchor)->Name("LfsrSubtract/anchor")->Unit(benchmark::kMicrosecond)->UseRealTime();
// Wall-clock time matters most here: the work is spread over all cores, and the CPU time of the
// calling thread alone would not show its real duration.
BENCHMARK(MotionKernelsOurs)->Name("MotionKernels/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MotionKernelsAnchor)->Name("MotionKernels/anchor")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(InverseOurs)->Name("RegularizedInverse/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(InverseAnchor)->Name("RegularizedInverse/anchor")->Unit(benchmark::kMillisecond)->UseRealTime();
// A single iteration, since building the whole bank takes long enough to be reported in seconds.
BENCHMARK(MotionBank)->Name("MotionBank")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
