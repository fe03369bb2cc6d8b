#include "legacy/platform/MersenneTwister.h"

#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

TEST(MersenneTwister, UnseededGeneratorStartsAsSeed5489) {
    // The state is process-wide, so the first draw is checked in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::mt19937 oracle;  // default seed 5489
            bool same = genrand_int32() == 3499211612u;
            oracle();
            for (int i = 1; i < 1000; ++i) {
                same = same && genrand_int32() == oracle();
            }
            std::exit(same ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(MersenneTwister, InitGenrandMatchesStdMt19937AcrossRegenerations) {
    for (unsigned long seed : {0ul, 1ul, 5489ul, 0xDEADBEEFul, 0xFFFFFFFFul}) {
        SCOPED_TRACE(seed);
        init_genrand(seed);
        std::mt19937 oracle(static_cast<std::mt19937::result_type>(seed));
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(genrand_int32(), oracle()) << "draw " << i;
        }
    }
}

TEST(MersenneTwister, InitByArrayGivesReferenceOutputs) {
    unsigned long key[] = {0x123, 0x234, 0x345, 0x456};
    init_by_array(key, 4);
    const unsigned long expected[] = {1067595299ul, 955945823ul, 477289528ul, 4107218783ul, 4228976476ul};
    for (unsigned long value : expected) {
        EXPECT_EQ(genrand_int32(), value);
    }
}

TEST(MersenneTwister, InitByArrayWithoutKeyActsAsOneZeroWord) {
    unsigned long zero[] = {0};
    init_by_array(zero, 1);
    const unsigned long first = genrand_int32();
    const unsigned long second = genrand_int32();
    for (int length : {0, -3}) {
        SCOPED_TRACE(length);
        init_by_array(nullptr, length);
        EXPECT_EQ(genrand_int32(), first);
        EXPECT_EQ(genrand_int32(), second);
    }
}

TEST(MersenneTwister, LongKeysUseEveryWord) {
    // Keys longer than the state are folded in completely: changing the last word
    // changes the sequence.
    unsigned long key[700];
    for (unsigned long i = 0; i < 700; ++i) {
        key[i] = i * 2654435761ul & 0xFFFFFFFFul;
    }
    init_by_array(key, 700);
    const unsigned long first = genrand_int32();
    key[699] ^= 1;
    init_by_array(key, 700);
    EXPECT_NE(genrand_int32(), first);
}

TEST(MersenneTwister, DerivedDrawsScaleTheNextNumber) {
    init_genrand(42);
    std::mt19937 oracle(42);
    unsigned long x = oracle();
    EXPECT_EQ(genrand_int31(), static_cast<long>(x >> 1));
    x = oracle();
    EXPECT_EQ(genrand_real1(), x / 4294967295.0);
    x = oracle();
    EXPECT_EQ(genrand_real2(), x / 4294967296.0);
    x = oracle();
    EXPECT_EQ(genrand_real3(), (x + 0.5) / 4294967296.0);
    const unsigned long a = oracle() >> 5;
    const unsigned long b = oracle() >> 6;
    EXPECT_EQ(genrand_res53(), (a * 67108864.0 + b) / 9007199254740992.0);
}

TEST(MersenneTwister, ClosedIntervalDrawsAreTheQuotientToTheLastBit) {
    // 1/4294967295 is not exact in a double: a product with it differs from the quotient in the
    // last bit for some draws. Every draw here must be the quotient itself.
    init_genrand(5489);
    std::mt19937 oracle(5489);
    int differing = 0;
    for (int i = 0; i < 100000; ++i) {
        const double quotient = static_cast<double>(oracle()) / 4294967295.0;
        differing += genrand_real1() != quotient ? 1 : 0;
    }
    EXPECT_EQ(differing, 0);
}
