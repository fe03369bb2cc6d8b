/*
 * Exercises the CPU block matching, pooling and transform kernels of video super-resolution. A
 * synthetic ring of frames goes through the fast matcher and its parallel body, and the match
 * lists, sums and weights are compared with a Python reference run and a pinned checksum. Other
 * tests give the same ring to the different call forms of a kernel and expect equal planes. The
 * transforms and the column-major kernels are instead checked against values worked out by hand or
 * recomputed beside the call. Most buffers are fresh or cleared before a run because the kernels
 * add to what the planes hold.
 */
#include "core/filterchain/cpu/superresolution/VideoSuperresolutionKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <cmath>
#include <limits>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/PythonOracle.h"

namespace quarn::filterChain {

// Forwards to the sine matrix held by VsrDstBasis, so the tests can compare and reuse its 64
// entries. It stands outside the unnamed namespace below, which gives it a name that other files
// can refer to.
struct VsrKernelsTestAccess {
    static float const* dstMatrix8() { return VsrDstBasis::dstMatrix8(); }
};

namespace {

// Rings of integer values (below 2⁸), so that every distance and sum is exact in float in any
// order of summation; block values are 8 × the rounded block mean, so the mean is whole too.
struct VsrKernelRings {
    int width = 40;
    int height = 32;
    int ringLength = 4;
    int currentSlot = 2;
    std::vector<float> matching;
    std::vector<float> blockValues;
    std::vector<float> samples;

    VsrKernelRings() {
        // The cast comes first so that the whole product is computed in std::size_t. With the
        // values above it is 40 · 32 · 4 = 5120 floats per ring.
        std::size_t const plane = static_cast<std::size_t>(width) * height * ringLength;
        matching.assign(plane, 0.0f);
        blockValues.assign(plane, 0.0f);
        samples.assign(plane, 0.0f);
        for (int age = 0; age < ringLength; ++age) {
            // Ages 0, 1, 2 and 3 land in slots 2, 1, 0 and 3. Adding ringLength keeps the left
            // side of % from going negative: age 3 gives 2 - 3 + 4 = 3, where -1 % 4 would stay
            // -1.
            int const slot = (currentSlot - age + ringLength) % ringLength;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    // Textured left part moving one pixel per frame, flat right part; the frame
                    // of age 3 is unrelated, so tracking stops there.
                    int const u = x + age;
                    float value = 90.0f;
                    // Using u in place of x makes an older frame hold the same texture further
                    // left: column 3 at age 1 equals column 4 at age 0. The limit is on x, not u,
                    // so the border between texture and flat part stays at column 26 in the frames
                    // of age 0 to 2.
                    if (x < 26) value = static_cast<float>((u * 37 + y * 11 + (u * y) % 13 * 7) % 200);
                    // This comes last because it replaces the whole row, flat part included. With
                    // its own multipliers and modulus it holds no shifted copy of the texture by
                    // construction, and it stays below 250.
                    if (age == 3) value = static_cast<float>((x * 91 + y * 53) % 250);
                    std::size_t const index = (static_cast<std::size_t>(slot) * height + y) * width + x;
                    matching[index] = value;
                    // Only one pixel in nine carries a sample, and 0 stands for none. The added 1
                    // keeps a sampled pixel of value 0 apart from an unsampled one. At row 10,
                    // column 7 of the current frame the value is (259 + 110 + 35) % 200 = 4, so
                    // the sample is 5.
                    samples[index] = (y % 3 == 1 && x % 3 == 1) ? value + 1.0f : 0.0f;
                }
            }
            // Only positions where a full 8 × 8 block fits get a value: rows 0 to 24 and columns 0
            // to 32. The remaining entries keep the 0 from assign. The flat part gives 8 · 90 =
            // 720.
            for (int y = 0; y + 8 <= height; ++y) {
                for (int x = 0; x + 8 <= width; ++x) {
                    float sum = 0.0f;
                    for (int dy = 0; dy < 8; ++dy) {
                        for (int dx = 0; dx < 8; ++dx) {
                            sum += matching[(static_cast<std::size_t>(slot) * height + y + dy) * width + x + dx];
                        }
                    }
                    blockValues[(static_cast<std::size_t>(slot) * height + y) * width + x] =
                        8.0f * std::round(sum / 64.0f);
                }
            }
        }
    }

    // Describes the rings through pointers into this object's vectors, so the object must outlive
    // the returned frame and its vectors must not be resized meanwhile. Strides are in bytes: 40
    // floats make 160.
    FastSearchFrame frame() const {
        FastSearchFrame f;
        f.matching = {matching.data(), static_cast<int>(sizeof(float)) * width};
        f.blockValues = {blockValues.data(), static_cast<int>(sizeof(float)) * width};
        f.currentSlot = currentSlot;
        f.ringLength = ringLength;
        f.width = width;
        f.height = height;
        return f;
    }
    RingPlane sampleRing() const { return {samples.data(), static_cast<int>(sizeof(float)) * width}; }
};

// One run of the matcher: how many frames are searched, the spacing of the reference blocks, the
// search window, and the number of chunks the parallel body is split into. The chunk count must
// not influence the result, so it is not sent to the Python side.
struct VsrMatcherCase {
    int frames;
    int step;
    float windowSize;
    int chunks;
    // zlib.crc32 of the match lists and the sums, as vsr_fast_oracle.py prints it.
    std::uint32_t digest;
};

class VsrFastMatcherOracleTest : public ::testing::TestWithParam<VsrMatcherCase> {};

TEST_P(VsrFastMatcherOracleTest, MatchListsAndSumsEqualThePythonReference) {
    VsrMatcherCase const c = GetParam();
    VsrKernelRings const rings;
    // As a sum of squared differences over 64 pixels, 57600 is what a block reaches when each
    // pixel is off by 30.
    float const threshold = 64.0f * 30.0f * 30.0f;
    float const inverseRange = 1.0f / 200.0f;
    float const windowFactor = 2.0f;
    std::ostringstream request;
    request << rings.width << ' ' << rings.height << ' ' << rings.ringLength << ' ' << rings.currentSlot << ' '
            << c.frames << ' ' << c.step << ' ' << threshold << ' ' << inverseRange << ' ' << windowFactor << ' '
            << c.windowSize << '\n';
    // The Python side reads the rings as plain text in this fixed order, after the line of
    // parameters. The stream's default of six significant digits loses nothing here, since ring
    // values are whole numbers of at most four digits.
    for (auto const* ring : {&rings.matching, &rings.blockValues, &rings.samples}) {
        for (float v : *ring) request << v << ' ';
        request << '\n';
    }
    std::istringstream answer(test::runPythonOracle("vsr_fast_oracle.py", request.str()));

    FastSearchFrame const frame = rings.frame();
    std::vector<std::int32_t> listed;
    int textured = 0;
    int flat = 0;
    for (int y = 0; y < rings.height - 7; y += c.step) {
        for (int x = 0; x < rings.width - 7; x += c.step) {
            FastMatchList matches;
            matches.reset(y, x, threshold);
            // A false answer means the block is flat. Such a block goes neither into the listed
            // bytes nor against a line of the answer, so the matcher and the reference must refuse
            // the same blocks for the two sequences to stay aligned.
            if (!vsrBlockMatchingFullFast(frame, matches, c.frames, threshold, inverseRange, windowFactor,
                                          c.windowSize)) {
                ++flat;
                continue;
            }
            ++textured;
            listed.insert(listed.end(), {y, x});
            for (int k = 0; k < 8; ++k) listed.insert(listed.end(), {matches.rows[k], matches.columns[k], matches.ages[k]});
            // Lines are taken from the answer in turn, so this loop has to visit blocks in the
            // order the reference printed them: by row, then by column. A line has 26 numbers: the
            // block's row and column, then row, column and age for each of the 8 matches. Entry k
            // starts at index 2 + 3k.
            std::vector<double> const expected = test::pythonOracleLine(answer, "block");
            ASSERT_EQ(expected.size(), 26u);
            EXPECT_EQ(expected[0], y);
            EXPECT_EQ(expected[1], x);
            for (int k = 0; k < 8; ++k) {
                EXPECT_EQ(matches.rows[k], expected[2 + 3 * k]) << y << ',' << x << " entry " << k;
                EXPECT_EQ(matches.columns[k], expected[3 + 3 * k]) << y << ',' << x << " entry " << k;
                EXPECT_EQ(matches.ages[k], expected[4 + 3 * k]) << y << ',' << x << " entry " << k;
            }
        }
    }
    // Both kinds of block have to occur. Without textured blocks the loop above would compare
    // nothing, and without flat ones the refusal would go unexercised.
    EXPECT_GT(textured, 0);
    EXPECT_GT(flat, 0);

    ParallelBlockMatchSR::Settings settings;
    settings.blockColumns = rings.width - 7;
    settings.blockRows = rings.height - 7;
    // Rounds up twice: first to enough rows for the chunks to cover all 25 block rows, then to a
    // multiple of the step, so that each chunk begins on a row the serial loop above also visits.
    // For 2 chunks and step 4, 13 becomes 16. For 5 chunks and step 4, 5 becomes 8, and the fifth
    // chunk would begin at row 32, past the last block row.
    settings.chunkRows = ((settings.blockRows + c.chunks - 1) / c.chunks + c.step - 1) / c.step * c.step;
    settings.frameCount = c.frames;
    settings.threshold = threshold;
    settings.inverseRange = inverseRange;
    settings.windowFactor = windowFactor;
    settings.windowSize = c.windowSize;
    settings.step = c.step;
    // Declared before the body that is given it, so it is destroyed after the body.
    ParallelBlockMatchSR::ChunkRecords records;
    ParallelBlockMatchSR const body(settings, frame, rings.sampleRing(), c.chunks, records);
    cv::parallel_for_(cv::Range(0, c.chunks), body);
    std::vector<float> sums(static_cast<std::size_t>(rings.width) * rings.height, 0.0f);
    std::vector<float> weights(sums.size(), 0.0f);
    int const stride = static_cast<int>(sizeof(float)) * rings.width;
    // This form of the body was given no output planes, so the results reach sums and weights only
    // here, after the parallel run has returned. Calling it again for other planes, as the band
    // loop does, must give the same values, so adding must not use up the records.
    body.addSums(sums.data(), stride, weights.data(), stride);
    // Any band count adds every target row once: a band edge may cut a block.
    for (int bands : {1, 3, 8}) {
        std::vector<float> bandSums(sums.size(), 0.0f);
        std::vector<float> bandWeights(sums.size(), 0.0f);
        body.addSums(bandSums.data(), stride, bandWeights.data(), stride, bands);
        EXPECT_EQ(bandSums, sums) << bands << " bands";
        EXPECT_EQ(bandWeights, weights) << bands << " bands";
    }
    std::vector<double> const expectedSums = test::pythonOracleLine(answer, "sums");
    std::vector<double> const expectedWeights = test::pythonOracleLine(answer, "weights");
    ASSERT_EQ(expectedSums.size(), sums.size());
    ASSERT_EQ(expectedWeights.size(), weights.size());
    for (std::size_t i = 0; i < sums.size(); ++i) {
        // No tolerance is needed: the sums are whole numbers that a float holds exactly, so
        // widening them to double for the comparison changes nothing.
        EXPECT_EQ(sums[i], expectedSums[i]) << i;
        EXPECT_EQ(weights[i], expectedWeights[i]) << i;
    }
    // The pinned digest holds both the oracle and the kernels to the reviewed answer.
    std::vector<unsigned char> bytes(reinterpret_cast<unsigned char const*>(listed.data()),
                                     reinterpret_cast<unsigned char const*>(listed.data() + listed.size()));
    for (auto const* plane : {&sums, &weights}) {
        auto const* first = reinterpret_cast<unsigned char const*>(plane->data());
        bytes.insert(bytes.end(), first, first + plane->size() * sizeof(float));
    }
    std::vector<double> const oracleDigest = test::pythonOracleLine(answer, "digest");
    ASSERT_EQ(oracleDigest.size(), 1u);
    // The answer passes through double, which holds any 32-bit checksum exactly, so the cast back
    // loses nothing.
    EXPECT_EQ(static_cast<std::uint32_t>(oracleDigest[0]), c.digest);
    EXPECT_EQ(test::crcOfBytes(bytes.data(), bytes.size()), c.digest);
}

INSTANTIATE_TEST_SUITE_P(FramesAndSteps, VsrFastMatcherOracleTest,
                         ::testing::Values(VsrMatcherCase{1, 1, 4.0f, 3, 0x2D82B62Fu}, VsrMatcherCase{2, 4, 6.0f, 2, 0x2CA2F31Eu},
                                           VsrMatcherCase{4, 4, 6.0f, 5, 0x4A71BBD7u}, VsrMatcherCase{3, 1, 3.0f, 1, 0x7827C5BBu}));

// Sums of one reference block's pooling into fresh planes.
struct VsrPooledPlanes {
    std::vector<float> sums;
    std::vector<float> weights;
};

// Pools the matches of a single reference block into zeroed planes of one frame's size. It serves
// as the expected result for the calls that pass each argument separately, so both forms must
// start from the same zeros.
VsrPooledPlanes vsrPoolOneBlock(VsrKernelRings const& rings, FastMatchList const& matches) {
    VsrPooledPlanes planes{std::vector<float>(static_cast<std::size_t>(rings.width) * rings.height, 0.0f), {}};
    planes.weights = planes.sums;
    int const stride = static_cast<int>(sizeof(float)) * rings.width;
    // Weights come before sums in this call, while addSums takes the sums first. Both are float
    // pointers with equal strides, so the compiler would accept them swapped.
    NL_SR(rings.sampleRing(), planes.weights.data(), stride, planes.sums.data(), stride, rings.currentSlot,
          rings.ringLength, rings.height, matches);
    return planes;
}

TEST(VsrFastKernels, ArgumentsGivenOneByOneGiveTheGroupedFormsResults) {
    VsrKernelRings const rings;
    FastSearchFrame const frame = rings.frame();
    float const threshold = 64.0f * 30.0f * 30.0f;
    int const stride = static_cast<int>(sizeof(float)) * rings.width;
    std::recursive_mutex lock;
    // The positions are the first block, one inside the texture, and the last that fits, at row
    // 24, column 32. That last one covers columns 32 to 39, all 90 in the current frame, so the
    // two forms are also compared on a flat block.
    for (auto const& [y, x] : {std::pair{0, 0}, std::pair{8, 4}, std::pair{rings.height - 8, rings.width - 8}}) {
        SCOPED_TRACE(::testing::Message() << "block " << y << ", " << x);
        FastMatchList grouped;
        grouped.reset(y, x, threshold);
        // Copied after reset and before the search, so both searches start from the same list and
        // neither sees the other's matches.
        FastMatchList flat = grouped;
        bool const textured = vsrBlockMatchingFullFast(frame, grouped, 3, threshold, 1.0f / 200.0f, 2.0f, 6.0f);
        EXPECT_EQ(vsrBlockMatchingFullFast(rings.matching.data(), stride, rings.blockValues.data(), stride, flat, 3,
                                           threshold, 1.0f / 200.0f, 2.0f, 6.0f, rings.currentSlot, rings.ringLength,
                                           rings.width, rings.height),
                  textured);
        EXPECT_TRUE(std::equal(grouped.rows, grouped.rows + 8, flat.rows));
        EXPECT_TRUE(std::equal(grouped.columns, grouped.columns + 8, flat.columns));
        EXPECT_TRUE(std::equal(grouped.ages, grouped.ages + 8, flat.ages));

        VsrPooledPlanes const expected = vsrPoolOneBlock(rings, grouped);
        VsrPooledPlanes pooled{std::vector<float>(expected.sums.size(), 0.0f), {}};
        pooled.weights = pooled.sums;
        NL_SR(rings.samples.data(), stride, pooled.weights.data(), stride, pooled.sums.data(), stride,
              rings.currentSlot, rings.ringLength, rings.height, flat, 8, &lock);
        EXPECT_EQ(pooled.sums, expected.sums);
        EXPECT_EQ(pooled.weights, expected.weights);
    }

    // A count of 1 pools the reference alone; counts beyond the list's eight count as eight.
    FastMatchList matches;
    matches.reset(8, 4, 0.0f);
    // Entry 1 now names the block at row 16, column 4, unlike the reference at row 8. This makes
    // it visible in the planes whether the pooling went past the first entry.
    matches.rows[1] = 16;
    VsrPooledPlanes const all = vsrPoolOneBlock(rings, matches);
    for (int count : {1, 9}) {
        SCOPED_TRACE(count);
        VsrPooledPlanes planes{std::vector<float>(all.sums.size(), 0.0f), {}};
        planes.weights = planes.sums;
        NL_SR(rings.samples.data(), stride, planes.weights.data(), stride, planes.sums.data(), stride,
              rings.currentSlot, rings.ringLength, rings.height, matches, count, nullptr);
        // Row 10, column 7 is a sampled pixel at offset (2, 3) of the reference block, and its
        // sample is 5, so the equality below cannot hold merely because both sides are 0. Row 18
        // is the same offset in the block of entry 1, and its sum stays 0 when only the reference
        // is pooled.
        std::size_t const sample = (static_cast<std::size_t>(rings.currentSlot) * rings.height + 10) * rings.width + 7;
        if (count == 1) {
            EXPECT_EQ(planes.sums[10u * rings.width + 7], rings.samples[sample]);
            EXPECT_EQ(planes.sums[18u * rings.width + 7], 0.0f);
        } else {
            EXPECT_EQ(planes.sums, all.sums);
            EXPECT_EQ(planes.weights, all.weights);
        }
    }

    // The body: the same sums from the values one by one, added into its own planes.
    ParallelBlockMatchSR::Settings settings;
    settings.blockColumns = rings.width - 7;
    settings.blockRows = rings.height - 7;
    settings.chunkRows = 4;
    settings.frameCount = 3;
    settings.threshold = threshold;
    settings.inverseRange = 1.0f / 200.0f;
    settings.windowFactor = 2.0f;
    settings.windowSize = 6.0f;
    settings.step = 2;
    // 25 block rows in chunks of 4 make (25 + 3) / 4 = 7 chunks, the last holding row 24 alone.
    // Four is a multiple of the step of 2, so no chunk starts between two visited rows.
    int const chunks = (settings.blockRows + 3) / 4;
    ParallelBlockMatchSR::ChunkRecords groupedRecords;
    ParallelBlockMatchSR const groupedBody(settings, frame, rings.sampleRing(), chunks, groupedRecords);
    cv::parallel_for_(cv::Range(0, chunks), groupedBody);
    std::vector<float> sums(static_cast<std::size_t>(rings.width) * rings.height, 0.0f);
    std::vector<float> weights(sums.size(), 0.0f);
    groupedBody.addSums(sums.data(), stride, weights.data(), stride);

    std::vector<float> flatSums(sums.size(), 0.0f);
    std::vector<float> flatWeights(sums.size(), 0.0f);
    ParallelBlockMatchSR::ChunkRecords flatRecords;
    // This form takes its output planes at construction, weights before sums, which is why its
    // addSums needs no arguments. The last two arguments are the step and the records.
    ParallelBlockMatchSR const flatBody(settings.blockColumns, settings.blockRows, 4, 3, rings.samples.data(), stride,
                                        rings.matching.data(), stride, rings.blockValues.data(), stride,
                                        flatWeights.data(), stride, flatSums.data(), stride, threshold,
                                        1.0f / 200.0f, 2.0f, 6.0f, rings.currentSlot, rings.ringLength, rings.width,
                                        rings.height, &lock, 2, flatRecords);
    cv::parallel_for_(cv::Range(0, chunks), flatBody);
    flatBody.addSums();
    // Guards the comparisons that follow: two planes of zeros would be equal as well.
    EXPECT_GT(cv::countNonZero(cv::Mat(1, static_cast<int>(sums.size()), CV_32F, sums.data())), 0);
    EXPECT_EQ(flatSums, sums);
    EXPECT_EQ(flatWeights, weights);

    // The body of the 24 values keeps its own records and has added every chunk's sums, under
    // the given lock or a lock of its own, by the time the run returns (the fixture's sums are
    // exact in any order); a later addSums() adds nothing.
    for (std::recursive_mutex* given : {&lock, static_cast<std::recursive_mutex*>(nullptr)}) {
        SCOPED_TRACE(given != nullptr ? "given lock" : "no lock");
        std::vector<float> runSums(sums.size(), 0.0f);
        std::vector<float> runWeights(sums.size(), 0.0f);
        ParallelBlockMatchSR const runBody(settings.blockColumns, settings.blockRows, 4, 3, rings.samples.data(),
                                           stride, rings.matching.data(), stride, rings.blockValues.data(), stride,
                                           runWeights.data(), stride, runSums.data(), stride, threshold,
                                           1.0f / 200.0f, 2.0f, 6.0f, rings.currentSlot, rings.ringLength,
                                           rings.width, rings.height, given, 2);
        cv::parallel_for_(cv::Range(0, chunks), runBody);
        EXPECT_EQ(runSums, sums);
        EXPECT_EQ(runWeights, weights);
        runBody.addSums();
        EXPECT_EQ(runSums, sums);
    }
}

TEST(VsrFastKernels, ChunksOutsideTheBlockRowsAddNothing) {
    // Chunks past the last block row (or before the first), and every chunk when a chunk has
    // no rows, cover no block: a range that names them adds what the block rows' chunks add.
    VsrKernelRings const rings;
    float const threshold = 64.0f * 30.0f * 30.0f;
    int const stride = static_cast<int>(sizeof(float)) * rings.width;
    int const blockRows = rings.height - 7;
    int const chunks = (blockRows + 3) / 4;
    // Runs the body over one range into fresh planes and returns sums and weights. There is no
    // addSums call, since this form has finished adding when the run returns.
    auto run = [&](int chunkRows, cv::Range range) {
        std::vector<float> sums(static_cast<std::size_t>(rings.width) * rings.height, 0.0f);
        std::vector<float> weights(sums.size(), 0.0f);
        ParallelBlockMatchSR const body(rings.width - 7, blockRows, chunkRows, 3, rings.samples.data(), stride,
                                        rings.matching.data(), stride, rings.blockValues.data(), stride,
                                        weights.data(), stride, sums.data(), stride, threshold, 1.0f / 200.0f, 2.0f,
                                        6.0f, rings.currentSlot, rings.ringLength, rings.width, rings.height,
                                        nullptr, 2);
        // Called directly rather than through cv::parallel_for_, so the body receives the range
        // whole, with its negative start or its end past the last chunk.
        body(range);
        return std::pair{sums, weights};
    };
    auto const all = run(4, cv::Range(0, chunks));
    ASSERT_GT(std::count_if(all.first.begin(), all.first.end(), [](float v) { return v != 0.0f; }), 0);
    std::pair const none{std::vector<float>(all.first.size(), 0.0f), std::vector<float>(all.first.size(), 0.0f)};
    struct Case {
        int chunkRows;
        cv::Range range;
        bool addsAll;
    };
    // With 4 rows per chunk, chunks 7 to 9 would start at rows 28 to 36, beyond the 25 block rows,
    // and chunks -2 and -1 at rows -8 and -4. In both cases the valid chunks in the same range
    // must still add their full share.
    for (Case const c : {Case{4, cv::Range(0, chunks + 3), true}, Case{4, cv::Range(-2, chunks), true},
                         Case{0, cv::Range(0, chunks), false}, Case{-4, cv::Range(0, 2), false}}) {
        SCOPED_TRACE(::testing::Message() << "chunk rows " << c.chunkRows << ", chunks " << c.range.start << " to "
                                          << c.range.end);
        EXPECT_EQ(run(c.chunkRows, c.range), c.addsAll ? all : none);
    }
}

TEST(VsrFastKernels, UniformImageAndUnmatchedReference) {
    // A uniform ring: every block is flat and nothing is pooled.
    VsrKernelRings uniform;
    std::fill(uniform.matching.begin(), uniform.matching.end(), 50.0f);
    // Keeps the two rings consistent: a block of mean 50 has the value 8 · 50 = 400.
    std::fill(uniform.blockValues.begin(), uniform.blockValues.end(), 400.0f);
    FastMatchList matches;
    matches.reset(4, 4, 1000.0f);
    EXPECT_FALSE(vsrBlockMatchingFullFast(uniform.frame(), matches, 4, 1000.0f, 1.0f, 10.0f, 15.0f));

    // A threshold of 0 admits no candidate: eight copies of the reference, added eight times.
    VsrKernelRings const rings;
    // The frame of age 1 holds this very block one column to the left, at distance 0. The list is
    // still expected to keep age 0 throughout, because a distance has to be below the threshold to
    // enter, not equal to it.
    matches.reset(8, 4, 0.0f);
    ASSERT_TRUE(vsrBlockMatchingFullFast(rings.frame(), matches, 4, 0.0f, 1.0f / 200.0f, 10.0f, 15.0f));
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(matches.rows[k], 8);
        EXPECT_EQ(matches.columns[k], 4);
        EXPECT_EQ(matches.ages[k], 0);
    }
    VsrPooledPlanes const planes = vsrPoolOneBlock(rings, matches);
    std::size_t const sample = (static_cast<std::size_t>(rings.currentSlot) * rings.height + 10) * rings.width + 7;
    // Eight equal entries pool to 8 times the sample, and that result is added at 8 equal
    // positions, hence 64. With a sample of 5 the sum is 320. Row 11 has no samples, so its sum
    // stays 0 however often the block is added.
    EXPECT_EQ(planes.sums[10u * rings.width + 7], 64.0f * rings.samples[sample]);
    EXPECT_EQ(planes.weights[10u * rings.width + 7], 64.0f);
    EXPECT_EQ(planes.sums[11u * rings.width + 7], 0.0f);
}

// ---- Transforms and the collaborative stages ----

TEST(VsrTransforms, DstMatrixEqualsTheSineBasis) {
    // The script goes to the shell inside double quotes, so it may use only single quotes itself.
    // The formula is symmetric in i and k, so the order of rows and columns does not matter; its
    // first entry is √(2/9) · sin(20°) ≈ 0.1612.
    std::string const script =
        "import math\nprint(' '.join('%.9f' % (math.sqrt(2/9)*math.sin(math.pi*(i+1)*(k+1)/9)) for i in range(8) "
        "for k in range(8)))\n";
    std::string const command = std::string(CALVORA_PYTHON3) + " -c \"" + script + "\"";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    ASSERT_NE(pipe, nullptr);
    std::vector<double> expected;
    for (double v; std::fscanf(pipe.get(), "%lf", &v) == 1;) expected.push_back(v);
    // popen can succeed even if the interpreter does not start, because it is the shell that gets
    // launched. The count catches that case, along with output cut short.
    ASSERT_EQ(expected.size(), 64u);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(VsrKernelsTestAccess::dstMatrix8()[i], expected[i], 1e-7) << i;
}

TEST(VsrTransforms, ForwardThenInverseRestoresEveryGroupSize) {
    for (int n : {1, 2, 4, 8, 16}) {
        std::vector<float> group(64u * n);
        for (std::size_t i = 0; i < group.size(); ++i) group[i] = static_cast<float>((i * 7919) % 255) - 100.0f;
        // Both transforms work in place on group, so the input has to be kept for the comparison.
        // The values run from -100 to 154, and the tolerance of 0.00255 allows for float rounding
        // over the two passes.
        std::vector<float> const original = group;
        std::vector<float> scratch(group.size());
        F_DST2_Haar1_8x8(group.data(), scratch.data(), n);
        I_DST2_Haar1_8x8(group.data(), scratch.data(), n);
        for (std::size_t i = 0; i < group.size(); ++i) EXPECT_NEAR(group[i], original[i], 1e-5 * 255) << n;
    }
}

TEST(VsrTransforms, HaarOf16ScalesEachLevelAndLeavesOtherSizesUntransformed) {
    // A unit value in block 0: its coefficients are 1/4, 1/(2√2), 1/2 and 1/√2 from coarse to fine.
    std::vector<float> group(64u * 16, 0.0f);
    group[0] = 1.0f;
    std::vector<float> coefficients(group.size(), 0.0f);
    Haar(group.data(), coefficients.data(), 16);
    // Block b of the group starts at 64 · b. The average and the coarsest difference span 16
    // blocks, hence 1/√16 each; the next levels span 8, 4 and 2 blocks. The squares 1/16 + 1/16 +
    // 1/8 + 1/4 + 1/2 add up to 1, so the transform keeps the length of the input.
    EXPECT_NEAR(coefficients[0], 0.25f, 1e-7);
    EXPECT_NEAR(coefficients[64], 0.25f, 1e-7);
    EXPECT_NEAR(coefficients[2 * 64], 1.0f / (2.0f * std::sqrt(2.0f)), 1e-7);
    EXPECT_NEAR(coefficients[4 * 64], 0.5f, 1e-7);
    EXPECT_NEAR(coefficients[8 * 64], 1.0f / std::sqrt(2.0f), 1e-7);

    // Other group sizes are not transformed: the destination keeps what it held. The
    // transforms and stages built on them refuse such sizes instead.
    for (int n : {0, 3, 6, 17}) {
        SCOPED_TRACE(n);
        // A size of 0 still gets one block of storage, so the calls receive real pointers and the
        // checks below have elements to look at.
        std::size_t const floats = 64u * static_cast<std::size_t>(std::max(n, 1));
        std::vector<float> untouched(floats, 7.0f);
        std::vector<float> source(floats, 1.0f);
        EXPECT_NO_THROW(Haar(source.data(), untouched.data(), n));
        EXPECT_NO_THROW(iHaar(source.data(), untouched.data(), n));
        // Source and destination hold different constants and both are checked, so a write to
        // either one by either call would show.
        EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](float v) { return v == 7.0f; }));
        EXPECT_TRUE(std::all_of(source.begin(), source.end(), [](float v) { return v == 1.0f; }));
        std::vector<float> scratch(floats, 0.0f);
        EXPECT_THROW(F_DST2_Haar1_8x8(untouched.data(), scratch.data(), n), std::invalid_argument);
        EXPECT_THROW(I_DST2_Haar1_8x8(untouched.data(), scratch.data(), n), std::invalid_argument);
    }
}

// A column-major stack of `frames` frames of rows × columns with a texture.
std::vector<float> vsrTexturedStack(int rows, int columns, int frames) {
    std::vector<float> stack(static_cast<std::size_t>(rows) * columns * frames);
    // i / rows is the column number counted on through all frames, so the pattern runs on from one
    // frame to the next instead of restarting. Row 2, column 4 of a 16-row stack is element 66 and
    // gets (2442 + 44) % 97 = 61.
    for (std::size_t i = 0; i < stack.size(); ++i) stack[i] = static_cast<float>((i * 37 + (i / rows) * 11) % 97);
    return stack;
}

TEST(VsrCollaborativeStages, HardThresholdingAndWienerCases) {
    int const rows = 16;
    int const columns = 16;
    std::vector<float> const stack = vsrTexturedStack(rows, columns, 1);
    // The list stores 16 rows, then 16 columns, then 16 frames, all counted from 1. Every entry
    // names row 3, column 5 of frame 1, which is why the checks below index from row 2 and column
    // 4.
    int list[48];
    std::fill(list, list + 16, 3);
    std::fill(list + 16, list + 32, 5);
    std::fill(list + 32, list + 48, 1);
    float group[16 * 64];
    std::vector<float> output(stack.size(), 0.0f);
    std::vector<float> weights(stack.size(), 0.0f);

    // Coefficient 0 is never zeroed: with thresholds above every coefficient h is 1, and each of
    // the 16 copies comes back as coefficient 0 alone, c · s0 s0ᵀ (s0 the first sine basis row).
    HT_SR_MatLab(output.data(), weights.data(), stack.data(), columns, rows, group, list, 16, 1e18f, 1e18f);
    EXPECT_FLOAT_EQ(weights[(3 - 1) + rows * (5 - 1)], 16.0f);
    float const* basis = VsrKernelsTestAccess::dstMatrix8();
    // Computes coefficient 0 of the block in double, straight from the definition, by weighting
    // each pixel with the first basis row in both directions. Each of the 16 identical copies
    // comes back as c · basis[i] · basis[j], and they are added at one position, hence the factor
    // 16.
    double c = 0.0;
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) c += stack[(2 + i) + rows * (4 + j)] * basis[i] * basis[j];
    }
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
            EXPECT_NEAR(output[(2 + i) + rows * (4 + j)], 16.0 * c * basis[i] * basis[j], 1e-3) << i << ',' << j;
        }
    }

    // A pilot of zeros shrinks everything to 0, with σ > 0 and with σ = 0 (0/0 drops the
    // coefficient, as it does for any σ > 0): Σ factor² is 0 and nothing is added.
    std::vector<float> const zeroPilot(stack.size(), 0.0f);
    for (float const sigma : {1.0f, 0.0f}) {
        SCOPED_TRACE(sigma);
        std::fill(output.begin(), output.end(), 0.0f);
        std::fill(weights.begin(), weights.end(), 0.0f);
        WF_SR_MatLab(output.data(), weights.data(), stack.data(), zeroPilot.data(), columns, rows, group, list, sigma,
                     sigma, 16);
        EXPECT_TRUE(std::all_of(weights.begin(), weights.end(), [](float v) { return v == 0.0f; }));
        EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](float v) { return v == 0.0f; }));
    }

    // A NaN σ, or an infinite pilot coefficient (∞/∞), makes the factors NaN: the group adds
    // NaN blocks and NaN weights at every position of its block, as the formula gives.
    std::vector<float> infinitePilot(stack.size(), 0.0f);
    // The infinity sits on the first pixel of the block, where no sine basis entry is 0, so it
    // reaches all 64 coefficients of each transformed block.
    infinitePilot[(3 - 1) + rows * (5 - 1)] = std::numeric_limits<float>::infinity();
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct NanCase {
        char const* label;
        std::vector<float> const* pilot;
        float sigma;
    };
    for (NanCase const c : {NanCase{"NaN sigma", &stack, nan}, NanCase{"infinite pilot", &infinitePilot, 1.0f}}) {
        SCOPED_TRACE(c.label);
        // The planes must be cleared between the cases: NaN plus anything stays NaN, so leftovers
        // of the first case would satisfy the checks of the second.
        std::fill(output.begin(), output.end(), 0.0f);
        std::fill(weights.begin(), weights.end(), 0.0f);
        WF_SR_MatLab(output.data(), weights.data(), stack.data(), c.pilot->data(), columns, rows, group, list, c.sigma,
                     c.sigma, 16);
        for (int j = 0; j < 8; ++j) {
            for (int i = 0; i < 8; ++i) {
                EXPECT_TRUE(std::isnan(weights[(2 + i) + rows * (4 + j)])) << i << ',' << j;
                EXPECT_TRUE(std::isnan(output[(2 + i) + rows * (4 + j)])) << i << ',' << j;
            }
        }
        EXPECT_EQ(weights[0], 0.0f);  // outside the block
    }
}

TEST(VsrColumnMajorMatcher, LargestThresholdKeepsTheBestAndFlatBlocksAreRefused) {
    int const rows = 24;
    int const columns = 24;
    int const frames = 2;
    std::vector<float> const stack = vsrTexturedStack(rows, columns, frames);
    std::vector<float> blockValues(stack.size(), 0.0f);  // no quick rejection
    int list[48];
    std::fill(list, list + 16, 5);
    std::fill(list + 16, list + 32, 6);
    std::fill(list + 32, list + 48, 1);
    float const largest = std::numeric_limits<float>::max();
    ASSERT_EQ(vsrBlockMatchingFullSR_MatLab(stack.data(), blockValues.data(), columns, rows, list, 16, 1, nullptr, 2.0f,
                                            3.0f, largest, 1.0f, 1.0f, true),
              1);
    // Every candidate of the two windows enters while it beats the worst: the list ends with the
    // reference and the 15 best candidates of frame 1 and of the tracked window in frame 2.
    auto const distanceOf = [&](int row, int column, int frame) {
        float d = 0.0f;
        for (int j = 0; j < 8; ++j) {
            for (int i = 0; i < 8; ++i) {
                float const diff = stack[(row - 1 + i) + rows * (column - 1 + j) + rows * columns * (frame - 1)] -
                                   stack[(5 - 1 + i) + rows * (6 - 1 + j)];
                d += diff * diff;
            }
        }
        return d;
    };
    EXPECT_EQ(list[0], 5);
    EXPECT_EQ(list[16], 6);
    float worstListed = 0.0f;
    // Starts at 1 because entry 0 is the reference itself, at distance 0.
    for (int k = 1; k < 16; ++k) worstListed = std::max(worstListed, distanceOf(list[k], list[16 + k], list[32 + k]));
    // No candidate of the reference frame's window outside the list is closer than the worst.
    for (int r = 2; r <= 8; ++r) {
        for (int c = 3; c <= 9; ++c) {
            bool const listed = [&] {
                // Entry 0 is included here, as the loops also pass over the reference's own
                // position; its distance of 0 would otherwise count as an unlisted block closer
                // than the worst.
                for (int k = 0; k < 16; ++k) {
                    if (list[k] == r && list[16 + k] == c && list[32 + k] == 1) return true;
                }
                return false;
            }();
            if (!listed) {
                EXPECT_GE(distanceOf(r, c, 1), worstListed * (1.0f - 1e-6f)) << r << ',' << c;
            }
        }
    }

    // A flat reference without searchAll: 0, list untouched.
    std::vector<float> const flat(stack.size(), 4.0f);
    std::vector<float> flatValues(stack.size(), 32.0f);
    // The search above has overwritten the list, so it is set back to the reference before
    // checking that a refusal leaves it alone.
    std::fill(list, list + 16, 5);
    std::fill(list + 16, list + 32, 6);
    std::fill(list + 32, list + 48, 1);
    EXPECT_EQ(vsrBlockMatchingFullSR_MatLab(flat.data(), flatValues.data(), columns, rows, list, 16, 1, nullptr, 2.0f,
                                            3.0f, largest, 1.0f, 10.0f, false),
              0);
    EXPECT_EQ(list[1], 5);
    EXPECT_EQ(list[17], 6);
}

// Without searchAll, a reference block holding NaN has a NaN texture: not matched (0, the list
// as set). A window of 1e10 or +∞ reaches no further than the frame's larger side.
TEST(VsrColumnMajorMatcher, NanTextureIsUnmatchedAndHugeWindowsStopAtTheFrame) {
    int const rows = 24;
    int const columns = 24;
    std::vector<float> const stack = vsrTexturedStack(rows, columns, 2);
    std::vector<float> const blockValues(stack.size(), 0.0f);
    float const largest = std::numeric_limits<float>::max();
    std::vector<int> asSet(48);  // every entry the reference (5, 6) of frame 1
    std::fill(asSet.begin(), asSet.begin() + 16, 5);
    std::fill(asSet.begin() + 16, asSet.begin() + 32, 6);
    std::fill(asSet.begin() + 32, asSet.end(), 1);
    // Each call searches from its own copy of asSet, so no run inherits the matches of the one
    // before. The return value goes out through answer and the list is the result.
    auto const match = [&](float window, std::vector<float> const& frames, int& answer) {
        std::vector<int> list = asSet;
        answer = vsrBlockMatchingFullSR_MatLab(frames.data(), blockValues.data(), columns, rows, list.data(), 16, 1,
                                               nullptr, 2.0f, window, largest, 1.0f, 10.0f, false);
        return list;
    };
    int answer = -1;
    std::vector<int> const frameSide = match(24.0f, stack, answer);
    ASSERT_EQ(answer, 1);
    ASSERT_NE(frameSide[1], 5);  // the search found candidates
    // Neither window fits in an int, and converting such a float directly is undefined in C++.
    // Equality with the run at 24, the side of the frame, shows that the reach is limited without
    // changing the matches.
    for (float window : {1e10f, std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(window);
        EXPECT_EQ(match(window, stack, answer), frameSide);
        EXPECT_EQ(answer, 1);
    }

    std::vector<float> withNan = stack;
    // Puts the NaN at row 7, column 7 counted from 0, which is offset (3, 2) inside the reference
    // block. One such pixel is enough to make a sum over the block NaN, and ordered comparisons
    // with NaN are false.
    withNan[(5 - 1 + 3) + rows * (6 - 1 + 2)] = std::numeric_limits<float>::quiet_NaN();
    std::vector<int> const unmatched = match(24.0f, withNan, answer);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(unmatched, asSet);
}

TEST(VsrColumnMajorPooling, AddsOnlyAtFrameZeroPositions) {
    int const rows = 12;
    int const columns = 12;
    std::vector<float> samples(static_cast<std::size_t>(rows) * columns * 2, 0.5f);
    std::vector<float> output(static_cast<std::size_t>(rows) * columns, 0.0f);
    std::vector<float> weights(output.size(), 0.0f);
    // Two matches: (0, 0) of frame 0 and (2, 3) of frame 1.
    int const list[6] = {0, 2, 0, 3, 0, 1};
    NL_SR_MatLab(output.data(), weights.data(), samples.data(), columns, rows, list, 2);
    EXPECT_FLOAT_EQ(output[0], 1.0f);
    EXPECT_FLOAT_EQ(weights[0], 1.0f);
    // Row 8, column 8 lies inside the second match, which covers rows 2 to 9 and columns 3 to 10,
    // but outside the first, which ends at row 7. A 0 here shows that the match in frame 1 is not
    // written back at its own position.
    EXPECT_FLOAT_EQ(output[8 + rows * 8], 0.0f);
}

}  // namespace
}  // namespace quarn::filterChain
