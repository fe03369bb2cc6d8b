#pragma once

// The range weight of trilateral up-sampling, exp(argument) rounded to single precision once:
// the value nearest to the exponential, with the same bits on every instruction set.
//
// rangeWeight is the portable form, exp in double precision rounded once. exactRangeWeight4
// gives its bits on four lanes with a long double-precision series. rangeWeight8 gives them on
// eight lanes with a short one: 2^(j/256) from a table leaves |r| ≤ ln 2 / 512, where three terms
// of the series keep the double result within 2^11 units of its last place of the
// exponential. The single nearest to that result is the single nearest to the exponential
// unless the result lies within 2^12 units of the last place of a double from the midpoint
// between two singles; those vectors, and arguments whose weight may overflow or is NaN, take
// exactRangeWeight4 instead, which happens to about one lane in 2^16 of arbitrary arguments.
// rangeWeight8 and exactRangeWeight4 agree on every one of the 2^32 single arguments.

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"

namespace quarn::filterChain::detail {

inline float rangeWeight(float argument) noexcept {
    return static_cast<float>(std::exp(static_cast<double>(argument)));
}

// a·b + c on four doubles.
QUARN_TARGET_AVX2 inline __m256d mulAdd4(__m256d a, __m256d b, __m256d c) noexcept {
    return _mm256_add_pd(_mm256_mul_pd(a, b), c);
}

// rangeWeight on four lanes: exp in double precision, rounded to single once. The argument is
// held to −150 … 100, where the single result is already 0 or infinite: 2^n then stays a
// normal double. With n = round(x / ln 2) and r = x − n ln 2 (ln 2 in two parts, so n ln 2
// is exact in the first), |r| ≤ 0.347, where the Taylor series to r^12 errs by about 2^−52
// of the result: the double result is far closer to the exponential than half a step of a
// single, and rounds to the same single as the exact double exponential (checked on every
// single argument up to 90). The series is summed in a tree of powers of r rather than term
// by term, which shortens its chain of dependent steps from twelve to four. A NaN argument
// is passed through, as exp does.
QUARN_TARGET_AVX2 inline __m128 exactRangeWeight4(__m128 argument) noexcept {
    __m256d x = _mm256_cvtps_pd(argument);
    x = _mm256_min_pd(_mm256_max_pd(x, _mm256_set1_pd(-150.0)), _mm256_set1_pd(100.0));
    const __m256d n = _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(1.4426950408889634)),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256d r = _mm256_sub_pd(x, _mm256_mul_pd(n, _mm256_set1_pd(0.6931471803691238)));
    r = _mm256_sub_pd(r, _mm256_mul_pd(n, _mm256_set1_pd(1.9082149292705877e-10)));
    // c[k] = 1 / k!
    static constexpr double c[] = {1.0,         1.0,          0.5,           1.0 / 6,        1.0 / 24,
                                   1.0 / 120,   1.0 / 720,    1.0 / 5040,    1.0 / 40320,    1.0 / 362880,
                                   1.0 / 3628800, 1.0 / 39916800, 1.0 / 479001600};
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d r4 = _mm256_mul_pd(r2, r2);
    const __m256d r8 = _mm256_mul_pd(r4, r4);
    const __m256d p01 = mulAdd4(_mm256_set1_pd(c[1]), r, _mm256_set1_pd(c[0]));
    const __m256d p23 = mulAdd4(_mm256_set1_pd(c[3]), r, _mm256_set1_pd(c[2]));
    const __m256d p45 = mulAdd4(_mm256_set1_pd(c[5]), r, _mm256_set1_pd(c[4]));
    const __m256d p67 = mulAdd4(_mm256_set1_pd(c[7]), r, _mm256_set1_pd(c[6]));
    const __m256d p89 = mulAdd4(_mm256_set1_pd(c[9]), r, _mm256_set1_pd(c[8]));
    const __m256d p1011 = mulAdd4(_mm256_set1_pd(c[11]), r, _mm256_set1_pd(c[10]));
    const __m256d p0123 = mulAdd4(p23, r2, p01);
    const __m256d p4567 = mulAdd4(p67, r2, p45);
    const __m256d p891011 = mulAdd4(p1011, r2, p89);
    const __m256d p0to7 = mulAdd4(p4567, r4, p0123);
    const __m256d p8to12 = mulAdd4(_mm256_set1_pd(c[12]), r4, p891011);
    const __m256d p = mulAdd4(p8to12, r8, p0to7);
    // 2^n from the bits of n + (2^52 + 2^51 + 1023), whose low bits hold n + 1023.
    const __m256i scale =
        _mm256_slli_epi64(_mm256_castpd_si256(_mm256_add_pd(n, _mm256_set1_pd(6755399441055744.0 + 1023.0))), 52);
    const __m128 y = _mm256_cvtpd_ps(_mm256_mul_pd(p, _mm256_castsi256_pd(scale)));
    const __m128 nan = _mm_cmpunord_ps(argument, argument);
    return _mm_or_ps(_mm_andnot_ps(nan, y), _mm_and_ps(nan, _mm_add_ps(argument, argument)));
}

// 2^(j / 256), j = 0 … 255, each the double nearest to it.
alignas(64) inline constexpr double kExp2Fractions[256] = {
    0x1.0000000000000p+0, 0x1.00b1afa5abcbfp+0, 0x1.0163da9fb3335p+0, 0x1.02168143b0281p+0,
    0x1.02c9a3e778061p+0, 0x1.037d42e11bbccp+0, 0x1.04315e86e7f85p+0, 0x1.04e5f72f654b1p+0,
    0x1.059b0d3158574p+0, 0x1.0650a0e3c1f89p+0, 0x1.0706b29ddf6dep+0, 0x1.07bd42b72a836p+0,
    0x1.0874518759bc8p+0, 0x1.092bdf66607e0p+0, 0x1.09e3ecac6f383p+0, 0x1.0a9c79b1f3919p+0,
    0x1.0b5586cf9890fp+0, 0x1.0c0f145e46c85p+0, 0x1.0cc922b7247f7p+0, 0x1.0d83b23395decp+0,
    0x1.0e3ec32d3d1a2p+0, 0x1.0efa55fdfa9c5p+0, 0x1.0fb66affed31bp+0, 0x1.1073028d7233ep+0,
    0x1.11301d0125b51p+0, 0x1.11edbab5e2ab6p+0, 0x1.12abdc06c31ccp+0, 0x1.136a814f204abp+0,
    0x1.1429aaea92de0p+0, 0x1.14e95934f312ep+0, 0x1.15a98c8a58e51p+0, 0x1.166a45471c3c2p+0,
    0x1.172b83c7d517bp+0, 0x1.17ed48695bbc0p+0, 0x1.18af9388c8deap+0, 0x1.1972658375d2fp+0,
    0x1.1a35beb6fcb75p+0, 0x1.1af99f8138a1cp+0, 0x1.1bbe084045cd4p+0, 0x1.1c82f95281c6bp+0,
    0x1.1d4873168b9aap+0, 0x1.1e0e75eb44027p+0, 0x1.1ed5022fcd91dp+0, 0x1.1f9c18438ce4dp+0,
    0x1.2063b88628cd6p+0, 0x1.212be3578a819p+0, 0x1.21f49917ddc96p+0, 0x1.22bdda27912d1p+0,
    0x1.2387a6e756238p+0, 0x1.2451ffb82140ap+0, 0x1.251ce4fb2a63fp+0, 0x1.25e85711ece75p+0,
    0x1.26b4565e27cddp+0, 0x1.2780e341ddf29p+0, 0x1.284dfe1f56381p+0, 0x1.291ba7591bb70p+0,
    0x1.29e9df51fdee1p+0, 0x1.2ab8a66d10f13p+0, 0x1.2b87fd0dad990p+0, 0x1.2c57e39771b2fp+0,
    0x1.2d285a6e4030bp+0, 0x1.2df961f641589p+0, 0x1.2ecafa93e2f56p+0, 0x1.2f9d24abd886bp+0,
    0x1.306fe0a31b715p+0, 0x1.31432edeeb2fdp+0, 0x1.32170fc4cd831p+0, 0x1.32eb83ba8ea32p+0,
    0x1.33c08b26416ffp+0, 0x1.3496266e3fa2dp+0, 0x1.356c55f929ff1p+0, 0x1.36431a2de883bp+0,
    0x1.371a7373aa9cbp+0, 0x1.37f26231e754ap+0, 0x1.38cae6d05d866p+0, 0x1.39a401b7140efp+0,
    0x1.3a7db34e59ff7p+0, 0x1.3b57fbfec6cf4p+0, 0x1.3c32dc313a8e5p+0, 0x1.3d0e544ede173p+0,
    0x1.3dea64c123422p+0, 0x1.3ec70df1c5175p+0, 0x1.3fa4504ac801cp+0, 0x1.40822c367a024p+0,
    0x1.4160a21f72e2ap+0, 0x1.423fb2709468ap+0, 0x1.431f5d950a897p+0, 0x1.43ffa3f84b9d4p+0,
    0x1.44e086061892dp+0, 0x1.45c2042a7d232p+0, 0x1.46a41ed1d0057p+0, 0x1.4786d668b3237p+0,
    0x1.486a2b5c13cd0p+0, 0x1.494e1e192aed2p+0, 0x1.4a32af0d7d3dep+0, 0x1.4b17dea6db7d7p+0,
    0x1.4bfdad5362a27p+0, 0x1.4ce41b817c114p+0, 0x1.4dcb299fddd0dp+0, 0x1.4eb2d81d8abffp+0,
    0x1.4f9b2769d2ca7p+0, 0x1.508417f4531eep+0, 0x1.516daa2cf6642p+0, 0x1.5257de83f4eefp+0,
    0x1.5342b569d4f82p+0, 0x1.542e2f4f6ad27p+0, 0x1.551a4ca5d920fp+0, 0x1.56070dde910d2p+0,
    0x1.56f4736b527dap+0, 0x1.57e27dbe2c4cfp+0, 0x1.58d12d497c7fdp+0, 0x1.59c0827ff07ccp+0,
    0x1.5ab07dd485429p+0, 0x1.5ba11fba87a03p+0, 0x1.5c9268a5946b7p+0, 0x1.5d84590998b93p+0,
    0x1.5e76f15ad2148p+0, 0x1.5f6a320dceb71p+0, 0x1.605e1b976dc09p+0, 0x1.6152ae6cdf6f4p+0,
    0x1.6247eb03a5585p+0, 0x1.633dd1d1929fdp+0, 0x1.6434634ccc320p+0, 0x1.652b9febc8fb7p+0,
    0x1.6623882552225p+0, 0x1.671c1c70833f6p+0, 0x1.68155d44ca973p+0, 0x1.690f4b19e9538p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6b052fa75173ep+0, 0x1.6c012750bdabfp+0, 0x1.6cfdcddd47645p+0,
    0x1.6dfb23c651a2fp+0, 0x1.6ef9298593ae5p+0, 0x1.6ff7df9519484p+0, 0x1.70f7466f42e87p+0,
    0x1.71f75e8ec5f74p+0, 0x1.72f8286ead08ap+0, 0x1.73f9a48a58174p+0, 0x1.74fbd35d7cbfdp+0,
    0x1.75feb564267c9p+0, 0x1.77024b1ab6e09p+0, 0x1.780694fde5d3fp+0, 0x1.790b938ac1cf6p+0,
    0x1.7a11473eb0187p+0, 0x1.7b17b0976cfdbp+0, 0x1.7c1ed0130c132p+0, 0x1.7d26a62ff86f0p+0,
    0x1.7e2f336cf4e62p+0, 0x1.7f3878491c491p+0, 0x1.80427543e1a12p+0, 0x1.814d2add106d9p+0,
    0x1.82589994cce13p+0, 0x1.8364c1eb941f7p+0, 0x1.8471a4623c7adp+0, 0x1.857f4179f5b21p+0,
    0x1.868d99b4492edp+0, 0x1.879cad931a436p+0, 0x1.88ac7d98a6699p+0, 0x1.89bd0a478580fp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8be05bad61778p+0, 0x1.8cf3216b5448cp+0, 0x1.8e06a5e0866d9p+0,
    0x1.8f1ae99157736p+0, 0x1.902fed0282c8ap+0, 0x1.9145b0b91ffc6p+0, 0x1.925c353aa2fe2p+0,
    0x1.93737b0cdc5e5p+0, 0x1.948b82b5f98e5p+0, 0x1.95a44cbc8520fp+0, 0x1.96bdd9a7670b3p+0,
    0x1.97d829fde4e50p+0, 0x1.98f33e47a22a2p+0, 0x1.9a0f170ca07bap+0, 0x1.9b2bb4d53fe0dp+0,
    0x1.9c49182a3f090p+0, 0x1.9d674194bb8d5p+0, 0x1.9e86319e32323p+0, 0x1.9fa5e8d07f29ep+0,
    0x1.a0c667b5de565p+0, 0x1.a1e7aed8eb8bbp+0, 0x1.a309bec4a2d33p+0, 0x1.a42c980460ad8p+0,
    0x1.a5503b23e255dp+0, 0x1.a674a8af46052p+0, 0x1.a799e1330b358p+0, 0x1.a8bfe53c12e59p+0,
    0x1.a9e6b5579fdbfp+0, 0x1.ab0e521356ebap+0, 0x1.ac36bbfd3f37ap+0, 0x1.ad5ff3a3c2774p+0,
    0x1.ae89f995ad3adp+0, 0x1.afb4ce622f2ffp+0, 0x1.b0e07298db666p+0, 0x1.b20ce6c9a8952p+0,
    0x1.b33a2b84f15fbp+0, 0x1.b468415b749b1p+0, 0x1.b59728de5593ap+0, 0x1.b6c6e29f1c52ap+0,
    0x1.b7f76f2fb5e47p+0, 0x1.b928cf22749e4p+0, 0x1.ba5b030a1064ap+0, 0x1.bb8e0b79a6f1fp+0,
    0x1.bcc1e904bc1d2p+0, 0x1.bdf69c3f3a207p+0, 0x1.bf2c25bd71e09p+0, 0x1.c06286141b33dp+0,
    0x1.c199bdd85529cp+0, 0x1.c2d1cd9fa652cp+0, 0x1.c40ab5fffd07ap+0, 0x1.c544778fafb22p+0,
    0x1.c67f12e57d14bp+0, 0x1.c7ba88988c933p+0, 0x1.c8f6d9406e7b5p+0, 0x1.ca3405751c4dbp+0,
    0x1.cb720dcef9069p+0, 0x1.ccb0f2e6d1675p+0, 0x1.cdf0b555dc3fap+0, 0x1.cf3155b5bab74p+0,
    0x1.d072d4a07897cp+0, 0x1.d1b532b08c968p+0, 0x1.d2f87080d89f2p+0, 0x1.d43c8eacaa1d6p+0,
    0x1.d5818dcfba487p+0, 0x1.d6c76e862e6d3p+0, 0x1.d80e316c98398p+0, 0x1.d955d71ff6075p+0,
    0x1.da9e603db3285p+0, 0x1.dbe7cd63a8315p+0, 0x1.dd321f301b460p+0, 0x1.de7d5641c0658p+0,
    0x1.dfc97337b9b5fp+0, 0x1.e11676b197d17p+0, 0x1.e264614f5a129p+0, 0x1.e3b333b16ee12p+0,
    0x1.e502ee78b3ff6p+0, 0x1.e653924676d76p+0, 0x1.e7a51fbc74c83p+0, 0x1.e8f7977cdb740p+0,
    0x1.ea4afa2a490dap+0, 0x1.eb9f4867cca6ep+0, 0x1.ecf482d8e67f1p+0, 0x1.ee4aaa2188510p+0,
    0x1.efa1bee615a27p+0, 0x1.f0f9c1cb6412ap+0, 0x1.f252b376bba97p+0, 0x1.f3ac948dd7274p+0,
    0x1.f50765b6e4540p+0, 0x1.f6632798844f8p+0, 0x1.f7bfdad9cbe14p+0, 0x1.f91d802243c89p+0,
    0x1.fa7c1819e90d8p+0, 0x1.fbdba3692d514p+0, 0x1.fd3c22b8f71f1p+0, 0x1.fe9d96b2a23d9p+0,
};

// exp(x) in double precision on four lanes of x in −150 … 100, within 2^11 units of the last
// place of the result; `nearMidpoint` marks the lanes whose result lies within 2^12 units of
// the last place from the midpoint between two singles. n = round(x · 256 / ln 2) is read from
// the low bits of x · 256 / ln 2 + 1.5 · 2^52; r = x − n · ln 2 / 256 with ln 2 / 256 in two
// parts, the first short enough that n times it is exact (|n| < 2^16); exp(x) = 2^(n >> 8) ·
// 2^((n & 255) / 256) · exp(r), the power of two added to the table value's exponent.
struct ShortExp4 {
    __m256d value;
    __m256i nearMidpoint;  // all ones in the low 32 bits of a marked lane
};

QUARN_TARGET_AVX2 inline ShortExp4 shortExp4(__m256d x) noexcept {
    const __m256d magic = _mm256_set1_pd(6755399441055744.0);  // 1.5 · 2^52
    const __m256d shifted = _mm256_add_pd(_mm256_mul_pd(x, _mm256_set1_pd(0x1.71547652b82fep+8)), magic);
    const __m256d n = _mm256_sub_pd(shifted, magic);
    __m256d r = _mm256_sub_pd(x, _mm256_mul_pd(n, _mm256_set1_pd(0x1.62e42fefa0000p-9)));
    r = _mm256_sub_pd(r, _mm256_mul_pd(n, _mm256_set1_pd(0x1.cf79abc9e3b3ap-48)));
    const __m256i bits = _mm256_castpd_si256(shifted);  // n in the low bits, two's complement
    const __m256i j = _mm256_and_si256(bits, _mm256_set1_epi64x(255));
    const __m256i power = _mm256_andnot_si256(_mm256_set1_epi64x(std::int64_t{255} << 44), _mm256_slli_epi64(bits, 44));
    const __m256d scale = _mm256_castsi256_pd(
        _mm256_add_epi64(_mm256_castpd_si256(_mm256_i64gather_pd(kExp2Fractions, j, 8)), power));
    // exp(r) − 1 = r + r² (1/2 + r / 6); |r| ≤ ln 2 / 512 leaves out less than 2^−42.
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d q = _mm256_add_pd(_mm256_mul_pd(mulAdd4(r, _mm256_set1_pd(1.0 / 6), _mm256_set1_pd(0.5)), r2), r);
    const __m256d value = mulAdd4(scale, q, scale);
    // The 29 low bits of the significand, which a normal single drops, lie within 2^12 of 2^28:
    // (low + 2^28 + 2^12) mod 2^29 < 2^13. Below 2^−126 the singles are 2^−149 apart, so the
    // value plus 2^−126, whose significand ends at 2^−178, is looked at instead.
    const __m256d tiny = _mm256_set1_pd(0x1p-126);
    const __m256d rounded = _mm256_blendv_pd(value, _mm256_add_pd(value, tiny), _mm256_cmp_pd(value, tiny, _CMP_LT_OQ));
    const __m256i low = _mm256_and_si256(
        _mm256_add_epi32(_mm256_castpd_si256(rounded), _mm256_set1_epi32((1 << 28) + (1 << 12))),
        _mm256_set1_epi32((1 << 29) - 1));
    return {value, _mm256_cmpgt_epi32(_mm256_set1_epi32(1 << 13), low)};
}

// rangeWeight on eight lanes, the same bits as exactRangeWeight4 on each half.
QUARN_TARGET_AVX2 inline __m256 rangeWeight8(__m256 argument) noexcept {
    // Arguments above 88, whose weight may overflow, and NaN fail the comparison; those below −150
    // weigh 0 either way.
    const __m256 inRange = _mm256_cmp_ps(argument, _mm256_set1_ps(88.0f), _CMP_LE_OQ);
    const __m256 x = _mm256_max_ps(argument, _mm256_set1_ps(-150.0f));
    const ShortExp4 low = shortExp4(_mm256_cvtps_pd(_mm256_castps256_ps128(x)));
    const ShortExp4 high = shortExp4(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)));
    // Only the low 32 bits of each 64-bit lane of the marks count: mask 0x55.
    const __m256i marks = _mm256_or_si256(low.nearMidpoint, high.nearMidpoint);
    const int doubtful = (_mm256_movemask_ps(_mm256_castsi256_ps(marks)) & 0x55) | (_mm256_movemask_ps(inRange) ^ 0xFF);
    if (__builtin_expect(doubtful != 0, 0)) {
        return _mm256_set_m128(exactRangeWeight4(_mm256_extractf128_ps(argument, 1)),
                               exactRangeWeight4(_mm256_castps256_ps128(argument)));
    }
    return _mm256_set_m128(_mm256_cvtpd_ps(high.value), _mm256_cvtpd_ps(low.value));
}

}  // namespace quarn::filterChain::detail
