/*
 * Keeps one block of 624 state words and hands them out one by one through genrand_int32, on which
 * the other drawing functions build. The seeding functions fill the block and set the index mti to
 * its end, so the next draw first renews the whole block. All of it is shared, unlocked state.
 */
#include "legacy/platform/MersenneTwister.h"

#include <cstdint>

namespace {

constexpr int N = 624;
constexpr int M = 397;
constexpr uint32_t kMatrixA = 0x9908B0DFu;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7FFFFFFFu;

uint32_t mt[N];
int mti = N + 1;  // N + 1: never seeded

// Works in place, so the order matters: from k = 227 on, (k + 397) % 624 starts again at 0 and
// reads words already renewed in this pass.
void regenerate() {
    static const uint32_t mag01[2] = {0u, kMatrixA};
    for (int k = 0; k < N; ++k) {
        const uint32_t y = (mt[k] & kUpperMask) | (mt[(k + 1) % N] & kLowerMask);
        mt[k] = mt[(k + M) % N] ^ (y >> 1) ^ mag01[y & 1u];
    }
    mti = 0;
}

}  // namespace

extern "C" {

void init_genrand(unsigned long s) {
    mt[0] = static_cast<uint32_t>(s);
    for (mti = 1; mti < N; ++mti) {
        const uint32_t previous = mt[mti - 1];
        mt[mti] = 1812433253u * (previous ^ (previous >> 30)) + static_cast<uint32_t>(mti);
    }
}

void init_by_array(unsigned long key[], int length) {
    const bool hasKey = key != nullptr && length > 0;
    const int keyLength = hasKey ? length : 1;
    init_genrand(19650218u);
    int i = 1;
    int j = 0;
    // Runs for the longer of state and key, so every key word is mixed in and a short key is
    // repeated.
    for (int k = N > keyLength ? N : keyLength; k > 0; --k) {
        const uint32_t previous = mt[i - 1];
        const uint32_t word = hasKey ? static_cast<uint32_t>(key[j]) : 0u;
        mt[i] = (mt[i] ^ ((previous ^ (previous >> 30)) * 1664525u)) + word + static_cast<uint32_t>(j);
        ++i;
        ++j;
        if (i >= N) {
            // Index 0 takes over the last word, because the next step at i = 1 reads mt[i - 1].
            mt[0] = mt[N - 1];
            i = 1;
        }
        if (j >= keyLength) {
            j = 0;
        }
    }
    for (int k = N - 1; k > 0; --k) {
        const uint32_t previous = mt[i - 1];
        mt[i] = (mt[i] ^ ((previous ^ (previous >> 30)) * 1566083941u)) - static_cast<uint32_t>(i);
        ++i;
        if (i >= N) {
            mt[0] = mt[N - 1];
            i = 1;
        }
    }
    mt[0] = 0x80000000u;  // the most significant bit is 1: a non-zero initial array
}

unsigned long genrand_int32() {
    if (mti >= N) {
        if (mti == N + 1) {
            init_genrand(5489u);
        }
        regenerate();
    }
    // The shifts below scramble only the copy; the stored word stays as it is for the next
    // renewal.
    uint32_t y = mt[mti++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

long genrand_int31() {
    return static_cast<long>(genrand_int32() >> 1);
}

double genrand_real1() {
    // A division: 1/4294967295 is not exact, so a product with it would differ in the last bit.
    return static_cast<double>(genrand_int32()) / 4294967295.0;
}

double genrand_real2() {
    return static_cast<double>(genrand_int32()) * (1.0 / 4294967296.0);
}

double genrand_real3() {
    // The added half keeps both ends out: a draw of 0 gives 0.5 / 4294967296.
    return (static_cast<double>(genrand_int32()) + 0.5) * (1.0 / 4294967296.0);
}

double genrand_res53() {
    // Two draws give 27 high and 26 low bits; a * 67108864 + b stays below 2 to the power of 53,
    // so a double holds it exactly.
    const unsigned long a = genrand_int32() >> 5;
    const unsigned long b = genrand_int32() >> 6;
    return (static_cast<double>(a) * 67108864.0 + static_cast<double>(b)) * (1.0 / 9007199254740992.0);
}

}  // extern "C"
