#include "core/filterchain/cpu/crfn/RandomGenerator.h"

#include <cmath>
#include <limits>

namespace uas_crfn {

namespace {

// The double nearest to 1 / (2^31 − 1).
constexpr double crfnUniformScale = 4.656612875245797e-10;

// An array extent from a requested size, truncated toward zero. A size that names no count (NaN
// or below 1) gives 0, so that the array is empty and nothing is drawn: a negative size would be
// stored as the array's extent, and two negative sizes multiply to a positive count that would
// draw past the storage. A size beyond the int range (whose conversion is undefined) gives the
// largest int, which the array's growth refuses as too large.
int drawExtent(double size) {
    if (std::isnan(size) || size < 1.0) return 0;
    if (size >= 2147483647.0) return std::numeric_limits<int>::max();
    return static_cast<int>(size);
}

}  // namespace

std::uint32_t mcgStep(std::uint32_t s) {
    std::uint32_t const hi = s / 127773u;
    std::uint32_t const lo = s - 127773u * hi;
    std::uint32_t const a = 16807u * lo;
    std::uint32_t const b = 2836u * hi;
    return a >= b ? a - b : a - b + 2147483647u;
}

double eml_rand_mcg16807(std::uint32_t* state) {
    std::uint32_t s = *state;
    for (;;) {
        std::uint32_t const s1 = mcgStep(s);
        std::uint32_t const s2 = mcgStep(s1);
        double const z1 = (static_cast<double>(s1) * crfnUniformScale) * 2.0 - 1.0;
        double const z2 = (static_cast<double>(s2) * crfnUniformScale) * 2.0 - 1.0;
        double const w = z1 * z1 + z2 * z2;
        s = s2;
        if (w <= 1.0) {
            *state = s2;
            return z1 * std::sqrt((std::log(w) * -2.0) / w);
        }
    }
}

void RandomGenerator::seedRandForRun() {
    randMcgState_ = runSeed;
    randLegacyState_ = runSeed;
}

double RandomGenerator::randUniform() {
    randMcgState_ = mcgStep(randMcgState_);
    return static_cast<double>(randMcgState_) * crfnUniformScale;
}

double RandomGenerator::randNormal() { return eml_rand_mcg16807(&randLegacyState_); }

void randn(RandomGenerator& generator, double r[9]) {
    for (int k = 0; k < 9; ++k) r[k] = generator.randNormal();
}

void f_randn(RandomGenerator& generator, float r[25]) {
    for (int k = 0; k < 25; ++k) r[k] = static_cast<float>(generator.randNormal());
}

void e_randn(RandomGenerator& generator, double const size[2], emxArray_real_T* r) {
    int const before[2] = {r->sizes[0], r->sizes[1]};
    r->sizes[0] = drawExtent(size[0]);
    r->sizes[1] = drawExtent(size[1]);
    try {
        emxEnsureCapacity_real_T1(r, before[0] * before[1]);
    } catch (...) {
        // The storage stays as it was, so the record keeps the extents it holds.
        r->sizes[0] = before[0];
        r->sizes[1] = before[1];
        throw;
    }
    long long const count = static_cast<long long>(r->sizes[0]) * r->sizes[1];
    for (long long k = 0; k < count; ++k) r->elements[k] = generator.randNormal();
}

}  // namespace uas_crfn
