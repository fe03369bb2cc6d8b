#pragma once

// The reproducible random streams of one run of the normalization core: uniform numbers from
// the minimal standard generator of Park and Miller (16807, modulus 2^31 − 1, Schrage's
// decomposition) and normal numbers from Marsaglia's polar method on a second, independent
// stream of the same generator.
//
// A run owns its generator and passes it down, so runs in different filters may overlap, each
// drawing the numbers it would draw alone. Not safe for concurrent use of one object.

#include <cstdint>

#include "core/filterchain/analysis/EmxArray.h"

namespace uas_crfn {

// One 16807 step: 16807·s mod (2^31 − 1) for 1 ≤ s ≤ 2^31 − 2.
std::uint32_t mcgStep(std::uint32_t s);

// One normal deviate by the polar method; advances the state word (two steps per attempt).
double eml_rand_mcg16807(std::uint32_t* state);

class RandomGenerator {
public:
    static constexpr std::uint32_t runSeed = 1144108930u;

    RandomGenerator() = default;

    // Restarts both streams at the run's seed.
    void seedRandForRun();
    // A double in (0, 1) from the uniform stream.
    double randUniform();
    // A standard normal double from the normal stream.
    double randNormal();

    std::uint32_t randMcgState() const { return randMcgState_; }
    std::uint32_t randLegacyState() const { return randLegacyState_; }

private:
    std::uint32_t randMcgState_ = runSeed;
    std::uint32_t randLegacyState_ = runSeed;
};

// r(1 … 9) = nine normal draws (a 3 × 3 matrix, column by column).
void randn(RandomGenerator& generator, double r[9]);
// r(1 … 25) = 25 normal draws rounded to single precision (5 × 5, column by column).
void f_randn(RandomGenerator& generator, float r[25]);
// r becomes trunc(size(1)) × trunc(size(2)), filled with normal draws in storage order.
void e_randn(RandomGenerator& generator, double const size[2], emxArray_real_T* r);

}  // namespace uas_crfn
