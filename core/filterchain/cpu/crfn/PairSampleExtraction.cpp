/*
 * Brings a normalised pair back to raw units, warps the source and its corner weights onto the
 * reference grid and copies out 256 overlap pixels. extractPairSamples lists the valid pixels, has
 * drawSampleRanks pick positions in that list and copies the chosen ones in list order. One of
 * three selection methods runs, by population size. Each uses the uniform stream differently, so
 * changing a method or its limits changes which pixels a seed yields.
 */
#include "core/filterchain/cpu/crfn/PairSampleExtraction.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/filterchain/cpu/crfn/DisplacementResampling.h"
#include "core/filterchain/cpu/crfn/RandomGenerator.h"
#include "core/filterchain/cpu/crfn/detail/ComplexParts.h"
#include "core/filterchain/cpu/crfn/detail/CrfnArrays.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"

namespace uas_crfn {

namespace {

using quarn::filterChain::detail::EmxBoolean;
using quarn::filterChain::detail::EmxReal32;
using quarn::filterChain::detail::newEmxBoolean;
using quarn::filterChain::detail::newEmxReal32;

// A shuffle of 1 … 256 (every rank of a population of 256).
void sampleShuffleAll(RandomGenerator& generator, double ranks[256]) {
    // Rank j goes to a random position r in 1 … j, and the rank that stood there moves to position
    // j. For j = 2 a draw of 0.3 gives r = 1 and the order 2, 1; a draw of 0.7 gives r = 2 and
    // leaves 1, 2.
    ranks[0] = 1.0;
    for (int j = 2; j <= pairSampleCount; ++j) {
        int const r = static_cast<int>(std::floor(j * generator.randUniform())) + 1;
        ranks[j - 1] = ranks[r - 1];
        ranks[r - 1] = j;
    }
}

// Sequential selection: each rank in turn is taken with the probability of the samples still
// needed among the ranks still to pass; the taken ranks are shuffled as they come.
void sampleSelectSequentially(RandomGenerator& generator, double n, double ranks[256]) {
    double passed = 0.0;
    for (int i = 0; i < pairSampleCount; ++i) {
        double remaining = n - passed;
        double const needed = pairSampleCount - i;
        // q is the chance that the next taken rank is s or an earlier one, so one draw settles the
        // whole gap. With n = 512, q starts at 0.5; u = 0.6 passes rank 1, q grows to 0.5 + 0.5 ·
        // 256/511 ≈ 0.75 and rank 2 is taken. Once remaining equals needed, q reaches 1 and the
        // loop ends, as u stays below 1.
        double q = needed / remaining;
        double const u = generator.randUniform();
        double s = passed + 1.0;
        while (u > q) {
            remaining -= 1.0;
            q = q + (1.0 - q) * (needed / remaining);
            s += 1.0;
        }
        int const r = static_cast<int>(std::floor((i + 1) * generator.randUniform())) + 1;
        ranks[i] = ranks[r - 1];
        ranks[r - 1] = s;
        passed = s;
    }
}

// A partial shuffle of the virtual list 0 … n − 1: only the moved entries are kept, in a hash
// table of 256 buckets chained through 256 slots (1-based; 0 ends a chain).
class SamplePartialShuffle {
public:
    void draw(RandomGenerator& generator, double n, double ranks[256]) {
        int nextFree = 1;
        for (int j = 0; j < pairSampleCount; ++j) {
            // Position r gives up its entry and receives that of the last position, which drops
            // out of later rounds, so no rank comes twice. With n = 2000, r = 5 yields rank 6 and
            // stores 1999 at position 5; hitting 5 again in the next round yields rank 2000. A
            // round adds at most one slot, so 256 suffice.
            double const last = n - (j + 1);
            double const r = std::floor((last + 1.0) * generator.randUniform());
            int slotOfR = find(r);
            if (slotOfR > 0) {
                ranks[j] = value_[slotOfR] + 1.0;
            } else {
                ranks[j] = r + 1.0;
                int const bucket = bucketOf(r);
                key_[nextFree] = r;
                next_[nextFree] = head_[bucket];
                head_[bucket] = nextFree;
                slotOfR = nextFree++;
            }
            if (j + 1 < pairSampleCount) {
                int const slotOfLast = find(last);
                value_[slotOfR] = slotOfLast > 0 ? value_[slotOfLast] : last;
            }
        }
    }

private:
    static int bucketOf(double key) { return static_cast<int>(std::fmod(key, 256.0)) + 1; }

    // A result of 0 means that the position still holds its own index. Keys are whole numbers, so
    // the equality test is exact.
    int find(double key) const {
        for (int slot = head_[bucketOf(key)]; slot > 0; slot = next_[slot]) {
            if (key_[slot] == key) return slot;
        }
        return 0;
    }

    int head_[pairSampleCount + 1] = {};
    int next_[pairSampleCount + 1] = {};
    double value_[pairSampleCount + 1] = {};
    double key_[pairSampleCount + 1] = {};
};

}  // namespace

void drawSampleRanks(RandomGenerator& generator, int n, double ranks[256]) {
    std::fill(ranks, ranks + pairSampleCount, 0.0);
    double const population = n;
    if (n <= pairSampleCount) {
        sampleShuffleAll(generator, ranks);
    } else if (population / 4.0 <= pairSampleCount) {
        sampleSelectSequentially(generator, population, ranks);
    } else {
        // draw does not clear the tables, hence a fresh object for each selection.
        SamplePartialShuffle().draw(generator, population, ranks);
    }
}

bool extractPairSamples(RandomGenerator& generator, emxArray_real32_T* reference, emxArray_real32_T const* source,
                        emxArray_real32_T const* cornerWeights, emxArray_creal32_T const* deformationMap,
                        float response[8], float mn, float rg, emxArray_real32_T* refSamples,
                        emxArray_real32_T* srcSamples, float refWeightSamples[1024], float srcWeightSamples[1024]) {
    float gain[4];
    for (int c = 0; c < 4; ++c) {
        // With gain g and offset o on the normalised scale, a raw source value x maps to g·x +
        // rg·o − mn·(g − 1). For mn = 10, rg = 100, o = 0.2 and a root of 2 the offset becomes 20
        // − 30 = −10.
        gain[c] = response[2 * c + 1] * response[2 * c + 1];
        response[2 * c] = rg * response[2 * c] - mn * (gain[c] - 1.0f);
    }
    int const rows = reference->sizes[0];
    int const cols = reference->sizes[1];
    int const count = rows * cols;
    for (int p = 0; p < count; ++p) reference->elements[p] = mn + rg * reference->elements[p];

    // The source in the frames' units and its weights, warped onto the reference.
    EmxReal32 plane = newEmxReal32();
    detail::setExtents(plane.get(), {rows, cols});
    for (int p = 0; p < count; ++p) plane->elements[p] = mn + rg * source->elements[p];
    EmxReal32 rowShift = newEmxReal32();
    EmxReal32 colShift = newEmxReal32();
    detail::negatedShifts(deformationMap, rowShift.get(), colShift.get());
    EmxReal32 warped = newEmxReal32();
    EmxBoolean valid = newEmxBoolean();
    resample_ale_simple(plane.get(), rowShift.get(), colShift.get(), warped.get(), valid.get());
    std::size_t const planeSize = static_cast<std::size_t>(count);
    std::vector<float> warpedWeights(planeSize * 4);
    EmxReal32 warpedPlane = newEmxReal32();
    EmxBoolean unused = newEmxBoolean();
    for (int c = 0; c < 4; ++c) {
        // plane is reused as scratch here, so the source must be warped before this loop. The same
        // shifts keep the weights aligned with the warped source.
        std::copy(cornerWeights->elements + planeSize * c, cornerWeights->elements + planeSize * (c + 1),
                  plane->elements);
        resample_ale_simple(plane.get(), rowShift.get(), colShift.get(), warpedPlane.get(), unused.get());
        std::copy(warpedPlane->elements, warpedPlane->elements + planeSize, warpedWeights.begin() + planeSize * c);
    }

    std::vector<int> validPixels;
    for (int p = 0; p < count; ++p) {
        if (valid->elements[p]) validPixels.push_back(p);
    }
    generator.seedRandForRun();
    for (int c = 0; c < 4; ++c) response[2 * c + 1] = gain[c];
    int const n = static_cast<int>(validPixels.size());
    if (n < pairSampleCount) {
        detail::setExtents(refSamples, {0});
        detail::setExtents(srcSamples, {0});
        return false;
    }

    double ranks[pairSampleCount];
    drawSampleRanks(generator, n, ranks);
    std::vector<bool> selected(static_cast<std::size_t>(n), false);
    for (double rank : ranks) {
        // The flags turn draw order into list order. The ranks are distinct, so 256 flags are set
        // and the copy loop below fills the outputs completely.
        if (rank >= 1.0 && rank <= n) selected[static_cast<std::size_t>(rank) - 1] = true;
    }
    detail::setExtents(refSamples, {pairSampleCount});
    detail::setExtents(srcSamples, {pairSampleCount});
    int i = 0;
    for (int k = 0; k < n; ++k) {
        if (!selected[k]) continue;
        std::size_t const p = static_cast<std::size_t>(validPixels[k]);
        refSamples->elements[i] = reference->elements[p];
        srcSamples->elements[i] = warped->elements[p];
        for (int c = 0; c < 4; ++c) {
            refWeightSamples[c * pairSampleCount + i] = cornerWeights->elements[p + planeSize * c];
            srcWeightSamples[c * pairSampleCount + i] = warpedWeights[p + planeSize * c];
        }
        ++i;
    }
    return true;
}

}  // namespace uas_crfn
