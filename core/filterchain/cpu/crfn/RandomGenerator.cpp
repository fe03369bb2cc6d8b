#include "core/filterchain/cpu/crfn/RandomGenerator.h"

#include <cmath>

namespace uas_crfn {

namespace {

// The double nearest to 1 / (2^31 − 1).
constexpr double crfnUniformScale = 4.656612875245797e-10;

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
    int const before = r->sizes[0] * r->sizes[1];
    r->sizes[0] = static_cast<int>(size[0]);
    r->sizes[1] = static_cast<int>(size[1]);
    emxEnsureCapacity_real_T1(r, before);
    long long const count = static_cast<long long>(r->sizes[0]) * r->sizes[1];
    for (long long k = 0; k < count; ++k) r->elements[k] = generator.randNormal();
}

}  // namespace uas_crfn
