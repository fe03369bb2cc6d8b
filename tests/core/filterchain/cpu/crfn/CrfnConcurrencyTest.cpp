// Filters built on two threads while two others run the core's kernels and draws from its own
// generator: the special values are constants and every generator belongs to one run, so the
// results equal those of a run alone (and ThreadSanitizer sees no race).

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "core/filterchain/cpu/crfn/CPUCRFNNormalizationFilter.h"
#include "core/filterchain/cpu/crfn/ImageResize.h"
#include "core/filterchain/cpu/crfn/RandomGenerator.h"
#include "core/filterchain/cpu/crfn/SelectionKernels.h"
#include "tests/core/filterchain/cpu/crfn/CrfnArrayFixtures.h"

namespace uas_crfn {
namespace {

struct CrfnRunResult {
    std::vector<float> resized;
    float median = 0.0f;
    std::vector<double> draws;
};

CrfnRunResult crfnRunKernels(std::vector<float> const& image) {
    CrfnRunResult result;
    auto const A = test::array<test::Floats>({48, 64}, image);
    auto B = test::empty<test::Floats>();
    double const size[2] = {std::nan(""), 20};
    imresize(A.get(), size, B.get());
    result.resized = test::values(B);
    result.median = median(B.get());
    RandomGenerator generator;
    generator.seedRandForRun();
    for (int k = 0; k < 1000; ++k) result.draws.push_back(k % 2 == 0 ? generator.randNormal() : generator.randUniform());
    return result;
}

TEST(CrfnConcurrency, FiltersBuiltWhileKernelsRunChangeNoResult) {
    std::vector<float> const image = test::seededFloats(48 * 64, 17u);
    CrfnRunResult const alone = crfnRunKernels(image);
    std::atomic<bool> stop{false};
    auto const buildFilters = [&stop] {
        while (!stop.load()) quarn::filterChain::CPUCRFNNormalizationFilter::create()->release();
    };
    std::thread first(buildFilters);
    std::thread second(buildFilters);
    // Two runs at once, each with its own generator.
    std::vector<CrfnRunResult> runs;
    std::vector<CrfnRunResult> otherRuns;
    std::thread kernels([&] {
        for (int round = 0; round < 20; ++round) runs.push_back(crfnRunKernels(image));
    });
    std::thread otherKernels([&] {
        for (int round = 0; round < 20; ++round) otherRuns.push_back(crfnRunKernels(image));
    });
    kernels.join();
    otherKernels.join();
    stop = true;
    first.join();
    second.join();
    runs.insert(runs.end(), otherRuns.begin(), otherRuns.end());
    for (CrfnRunResult const& run : runs) {
        EXPECT_TRUE(test::sameBits(run.resized, alone.resized));
        EXPECT_EQ(run.median, alone.median);
        EXPECT_TRUE(test::sameBits(run.draws, alone.draws));
    }
}

}  // namespace
}  // namespace uas_crfn
