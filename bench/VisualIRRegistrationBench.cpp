// The CPU visual-to-infrared registration on one thread.
//
// - RegistrationFrame160x120: a whole pair per iteration, a 160 × 120 u16c1 infrared frame with
//   a 640 × 480 u8c3 visual frame (new frame ids each time, the filter's default settings), the
//   infrared image being the visual texture under a known zoom, shift and rotation. Reported
//   alone, in milliseconds per frame; each search starts from the previous frame's estimate.
// - RegistrationCost80x60: one cost evaluation at the 1/2 level (80 × 60), the warp of the
//   moving image and the 3 × 3 structure difference, against cv::warpAffine (INTER_LINEAR,
//   BORDER_REPLICATE) with the equivalent matrix plus the same cost written with OpenCV calls:
//   for each of the eight neighbours, two absdiff and one squared-difference norm. Target 1.5×.
// - Mt19937Words: 2048 words from the registration's MT19937 against std::mt19937. Target 1.2×.
// - NormalDeviates: 1024 standard normal deviates from the registration's ziggurat against
//   std::normal_distribution over std::mt19937 (reported).

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <random>

#include "bench/CpuFilterBenchRig.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"
#include "core/filterchain/cpu/registration/CPUVisualIRRegistrationFilter.h"
#include "tests/support/RegistrationSamplingMap.h"

namespace quarn::filterChain::bench {
namespace {

using Registration = CPUVisualIRRegistrationFilter;
using test::kRegistrationTransform;
using test::registrationSamplingMap;

// A smooth seeded texture, 0 … 1.
cv::Mat registrationBenchTexture(int width, int height) {
    cv::Mat texture = seededMat(CV_32FC1, 0.0, 1.0, height, width);
    cv::GaussianBlur(texture, texture, cv::Size(0, 0), width / 32.0);
    cv::normalize(texture, texture, 0.0, 1.0, cv::NORM_MINMAX);
    return texture;
}

// texture warped so that the registration's transform p brings it back.
cv::Mat registrationBenchMoving(cv::Mat const& texture, float const* p) {
    cv::Mat moving;
    cv::warpAffine(texture, moving, registrationSamplingMap(p, texture.cols, texture.rows), texture.size(),
                   cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return moving;
}

void RegistrationFrame(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::Mat const texture = registrationBenchTexture(640, 480);
    cv::Mat bytes;
    texture.convertTo(bytes, CV_8U, 255.0);
    cv::Mat visualImage;
    cv::merge(std::vector<cv::Mat>{bytes, bytes, bytes}, visualImage);
    cv::Mat small;
    cv::resize(texture, small, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
    cv::Mat infraredImage;
    registrationBenchMoving(small, kRegistrationTransform).convertTo(infraredImage, CV_16U, 50000.0, 1000.0);

    BenchRig<Registration> rig("VisualIRRegistrationFilter");
    CPUBuffer infrared = bufferOver(infraredImage);
    CPUBuffer visual = bufferOver(visualImage);
    for (auto _ : state) {
        infrared.setDirty();
        visual.setDirty();
        if (!isSuccess(rig.pin("input IR").receive(infrared)) || !isSuccess(rig.pin("input Visual").receive(visual))) {
            return state.SkipWithError("run failed");
        }
    }
    state.counters["zoom"] = rig.filter->getZoomFactor();
}

// The 1/2 level of a 160 × 120 pair: the fixed texture and the moving one, and p.
struct RegistrationBenchLevel {
    cv::Mat fixed = registrationBenchTexture(80, 60);
    float p[4] = {kRegistrationTransform[0] * 0.5f, kRegistrationTransform[1] * 0.5f,
                  kRegistrationTransform[2], kRegistrationTransform[3]};
    cv::Mat moving = registrationBenchMoving(fixed, p);
};

void RegistrationCostOurs(benchmark::State& state) {
    RegistrationBenchLevel level;
    // Column-major H × W arrays are the transposed matrices' rows.
    cv::Mat fixedColumns;
    cv::Mat movingColumns;
    cv::transpose(level.fixed, fixedColumns);
    cv::transpose(level.moving, movingColumns);
    detail::EmxReal32 const A(emxCreateWrapper_real32_T(fixedColumns.ptr<float>(), 60, 80));
    detail::EmxReal32 const B(emxCreateWrapper_real32_T(movingColumns.ptr<float>(), 60, 80));
    double const Q[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int const QSize[2] = {4, 4};
    float const unit[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    int const size[2] = {1, 4};
    float const lower[4] = {-25.0f, -25.0f, 0.9f, -1.0f};
    float const upper[4] = {25.0f, 25.0f, 1.1f, 1.0f};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            Registration::anon_fcn(A.get(), B.get(), Q, QSize, unit, size, lower, size, upper, 100.0f, level.p, size));
    }
}

void RegistrationCostAnchor(benchmark::State& state) {
    cv::setNumThreads(1);
    RegistrationBenchLevel level;
    cv::Mat const map = registrationSamplingMap(level.p, 80, 60);
    cv::Rect const centre(1, 1, 78, 58);
    cv::Mat warped;
    cv::Mat fixedStep;
    cv::Mat warpedStep;
    for (auto _ : state) {
        cv::warpAffine(level.moving, warped, map, level.moving.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                       cv::BORDER_REPLICATE);
        double cost = 0.0;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0) continue;
                cv::Rect const neighbour = centre + cv::Point(dx, dy);
                cv::absdiff(level.fixed(neighbour), level.fixed(centre), fixedStep);
                cv::absdiff(warped(neighbour), warped(centre), warpedStep);
                cost += cv::norm(fixedStep, warpedStep, cv::NORM_L2SQR);
            }
        }
        benchmark::DoNotOptimize(cost);
    }
}

constexpr int kRandomBenchCount = 1024;

// The registration's generator seeded as the filter seeds it.
Registration::GeneratorState seededRegistrationGenerator() {
    auto filter = benchFilter<Registration>("VisualIRRegistrationFilter");
    filter->c_eml_rand_mt19937ar_stateful_i();
    return filter->generatorState();
}

void Mt19937WordsOurs(benchmark::State& state) {
    Registration::GeneratorState generator = seededRegistrationGenerator();
    for (auto _ : state) {
        std::uint32_t mixed = 0;
        for (int i = 0; i < kRandomBenchCount; ++i) {
            std::uint32_t words[2];
            Registration::genrand_uint32_vector(generator.data(), words);
            mixed ^= words[0] + words[1];
        }
        benchmark::DoNotOptimize(mixed);
    }
}

void Mt19937WordsAnchor(benchmark::State& state) {
    std::mt19937 generator(5489u);
    for (auto _ : state) {
        std::uint32_t mixed = 0;
        for (int i = 0; i < kRandomBenchCount; ++i) {
            std::uint32_t const first = generator();
            mixed ^= first + static_cast<std::uint32_t>(generator());
        }
        benchmark::DoNotOptimize(mixed);
    }
}

void NormalDeviatesOurs(benchmark::State& state) {
    Registration::GeneratorState generator = seededRegistrationGenerator();
    for (auto _ : state) {
        double total = 0.0;
        for (int i = 0; i < kRandomBenchCount; ++i) total += Registration::eml_rand_mt19937ar(generator.data());
        benchmark::DoNotOptimize(total);
    }
}

void NormalDeviatesAnchor(benchmark::State& state) {
    std::mt19937 generator(5489u);
    std::normal_distribution<double> normal;
    for (auto _ : state) {
        double total = 0.0;
        for (int i = 0; i < kRandomBenchCount; ++i) total += normal(generator);
        benchmark::DoNotOptimize(total);
    }
}

BENCHMARK(RegistrationFrame)->Name("RegistrationFrame160x120")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RegistrationCostOurs)->Name("RegistrationCost80x60/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RegistrationCostAnchor)->Name("RegistrationCost80x60/anchor")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Mt19937WordsOurs)->Name("Mt19937Words/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Mt19937WordsAnchor)->Name("Mt19937Words/anchor")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(NormalDeviatesOurs)->Name("NormalDeviates/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(NormalDeviatesAnchor)->Name("NormalDeviates/anchor")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace quarn::filterChain::bench
