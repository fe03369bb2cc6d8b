// Whole survey flights through the normalization filter with known truth: six frames of
// 240 × 320 in two legs with 65 % overlap, per-frame gains and offsets and noise, fed as 16-bit
// buffers and as radiometric JPEG files; the returned frames are measured against each other
// (aligned by the known shifts) and against the true scene, and the residuals are printed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/core/filterchain/cpu/CRFNFilterRig.h"

namespace quarn::filterChain {
namespace {

using crfntest::CrfnBatchRig;

// Residuals of a flight's frames (column-major singles, one per flight frame).
struct CrfnFlightResiduals {
    double meanPairBefore = 0.0;  // mean over overlapping pairs of the mean |difference|
    double meanPairAfter = 0.0;
    double worstPairBefore = 0.0;
    double worstPairAfter = 0.0;
    double sceneBefore = 0.0;  // deviation left after one gain and offset onto the truth
    double sceneAfter = 0.0;
};

// The deviation left when one gain and one offset, fitted over every pixel of every frame by
// least squares, map the frames onto the true scene.
double crfnSceneResidual(uas_crfn::test::SyntheticFlight const& flight, std::vector<std::vector<double>> const& frames) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int k = 0; k < flight.frameCount(); ++k)
        for (std::size_t p = 0; p < frames[k].size(); ++p) {
            double const x = frames[k][p];
            double const y = flight.truth(k)[p];
            n += 1;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
    double const g = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    double const o = (sy - g * sx) / n;
    double squares = 0.0;
    for (int k = 0; k < flight.frameCount(); ++k)
        for (std::size_t p = 0; p < frames[k].size(); ++p) {
            double const e = g * frames[k][p] + o - flight.truth(k)[p];
            squares += e * e;
        }
    return std::sqrt(squares / n);
}

// Frame b sampled bilinearly at (r + ty, c + tx) (0-based), NaN outside.
double crfnFlightSample(std::vector<double> const& frame, int rows, int cols, double r, double c) {
    if (r < 0 || c < 0 || r > rows - 1 || c > cols - 1) return std::nan("");
    int const r0 = std::min(static_cast<int>(r), rows - 2);
    int const c0 = std::min(static_cast<int>(c), cols - 2);
    double const fr = r - r0;
    double const fc = c - c0;
    auto const at = [&](int rr, int cc) { return frame[static_cast<std::size_t>(rr) + static_cast<std::size_t>(rows) * cc]; };
    return (1 - fr) * ((1 - fc) * at(r0, c0) + fc * at(r0, c0 + 1)) + fr * ((1 - fc) * at(r0 + 1, c0) + fc * at(r0 + 1, c0 + 1));
}

// The mean |a − b| over the overlap of frames a and b of the flight, b read at the known shift;
// 0 overlap points give NaN.
double crfnFlightPairDifference(uas_crfn::test::SyntheticFlight const& flight, std::vector<double> const& a,
                                std::vector<double> const& b, int ia, int ib) {
    auto const cell = flight.trueCell(ia, ib);
    int const rows = flight.rows();
    int const cols = flight.cols();
    double sum = 0.0;
    int count = 0;
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r) {
            double const v = crfnFlightSample(b, rows, cols, r + cell[1], c + cell[0]);
            if (std::isnan(v)) continue;
            sum += std::fabs(a[static_cast<std::size_t>(r) + static_cast<std::size_t>(rows) * c] - v);
            ++count;
        }
    return count > rows * cols / 10 ? sum / count : std::nan("");
}

std::vector<double> crfnColumnMajor(std::vector<std::uint16_t> const& rowMajor, int rows, int cols) {
    std::vector<double> out(rowMajor.size());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            out[static_cast<std::size_t>(r) + static_cast<std::size_t>(rows) * c] = rowMajor[static_cast<std::size_t>(r) * cols + c];
    return out;
}

CrfnFlightResiduals crfnMeasure(uas_crfn::test::SyntheticFlight const& flight,
                                std::vector<std::vector<std::uint16_t>> const& returned, char const* label) {
    int const rows = flight.rows();
    int const cols = flight.cols();
    std::vector<std::vector<double>> before;
    std::vector<std::vector<double>> after;
    for (int k = 0; k < flight.frameCount(); ++k) {
        before.push_back(crfnColumnMajor(flight.rowMajorU16(k), rows, cols));
        after.push_back(crfnColumnMajor(returned[k], rows, cols));
    }
    CrfnFlightResiduals residuals;
    int pairs = 0;
    for (int i = 0; i < flight.frameCount(); ++i)
        for (int j = i + 1; j < flight.frameCount(); ++j) {
            double const was = crfnFlightPairDifference(flight, before[i], before[j], i, j);
            if (std::isnan(was)) continue;
            double const is = crfnFlightPairDifference(flight, after[i], after[j], i, j);
            std::printf("%s: pair %d-%d mean |difference| before %.2f after %.2f\n", label, i + 1, j + 1, was, is);
            residuals.meanPairBefore += was;
            residuals.meanPairAfter += is;
            residuals.worstPairBefore = std::max(residuals.worstPairBefore, was);
            residuals.worstPairAfter = std::max(residuals.worstPairAfter, is);
            ++pairs;
        }
    residuals.meanPairBefore /= pairs;
    residuals.meanPairAfter /= pairs;
    residuals.sceneBefore = crfnSceneResidual(flight, before);
    residuals.sceneAfter = crfnSceneResidual(flight, after);
    std::printf("%s: pairs before %.2f after %.2f (worst %.2f); scene residual before %.2f after %.2f (sigma %.1f, "
                "range %.0f)\n",
                label, residuals.meanPairBefore, residuals.meanPairAfter, residuals.worstPairAfter,
                residuals.sceneBefore, residuals.sceneAfter, flight.options().noise, flight.sceneRange());
    return residuals;
}

uas_crfn::test::SyntheticFlightOptions crfnSurveyFlight() {
    uas_crfn::test::SyntheticFlightOptions options;  // 2 legs of 3 frames, 240 × 320, 65 % overlap
    return options;
}

// The frames with each one's true response undone: what an ideal per-frame correction leaves.
std::vector<std::vector<std::uint16_t>> crfnTrulyCorrected(uas_crfn::test::SyntheticFlight const& flight) {
    std::vector<std::vector<std::uint16_t>> corrected;
    for (int k = 0; k < flight.frameCount(); ++k) {
        std::vector<float> const values = flight.rowMajorF32(k);
        std::vector<std::uint16_t> frame(values.size());
        for (std::size_t p = 0; p < values.size(); ++p)
            frame[p] = static_cast<std::uint16_t>(std::lround((values[p] - flight.offset(k)) / flight.gain(k)));
        corrected.push_back(std::move(frame));
    }
    return corrected;
}

std::vector<std::vector<std::uint16_t>> crfnRunBuffers(uas_crfn::test::SyntheticFlight const& flight, bool demix) {
    CrfnBatchRig rig(flight);
    rig.filter->setParameter(Parameter("doDemixing", demix));
    for (int k = 0; k < flight.frameCount(); ++k) EXPECT_TRUE(isSuccess(rig.feedFrame(k, CrfnBatchRig::Kind::u16))) << k;
    return crfntest::crfnAllPixels(rig.lastBuffers());
}

TEST(CRFNNormalizationFlight, SixFramesAsBuffersAndAsJpegsShareOneResponse) {
    uas_crfn::test::SyntheticFlight const flight(crfnSurveyFlight());
    std::vector<std::vector<std::uint16_t>> const buffers = crfnRunBuffers(flight, false);
    ASSERT_EQ(buffers.size(), 6u);
    CrfnFlightResiduals const residuals = crfnMeasure(flight, buffers, "buffers");
    crfnMeasure(flight, crfnTrulyCorrected(flight), "each frame's true response undone");
    // Each pair's own response brings its overlap to the noise (4 to 6 counts here), but the
    // global fit gives a frame the weighted mean of the sets of its pair members, the first
    // member of every pair carrying the identity, after levelling every pair to the common mean.
    // A chain of pairs is so reconciled only in part: the same fit fed with the exact relative
    // responses leaves the same residuals (pairs 49, scene 35 counts before the rescale), and
    // pairs that agreed at the start (1-4) can end further apart. The bounds hold that result
    // with a margin (measured: pairs 0.27 and worst 0.29 of before, scene 0.23 of before).
    EXPECT_LT(residuals.meanPairAfter, 0.35 * residuals.meanPairBefore);
    EXPECT_LT(residuals.worstPairAfter, 0.4 * residuals.worstPairBefore);
    EXPECT_LT(residuals.sceneAfter, 0.3 * residuals.sceneBefore);

    CrfnBatchRig files(flight);
    for (int k = 0; k < flight.frameCount(); ++k) {
        BinaryDataObject const jpeg(crfntest::crfnJpeg(flight, k));
        ASSERT_TRUE(isSuccess(files.feed(jpeg))) << k;
    }
    std::vector<std::vector<char>> const encoded = files.lastFiles();
    ASSERT_EQ(encoded.size(), 6u);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(crfntest::crfnDecodedPixels(encoded[k]), buffers[k]) << k;
}

TEST(CRFNNormalizationFlight, TwoFiltersOnTwoThreadsGiveTheSerialResults) {
    uas_crfn::test::SyntheticFlightOptions options = crfnSurveyFlight();
    options.legs = 1;
    uas_crfn::test::SyntheticFlight const flight(options);
    std::vector<std::vector<std::uint16_t>> const serial = crfnRunBuffers(flight, false);
    std::vector<std::vector<std::uint16_t>> first;
    std::vector<std::vector<std::uint16_t>> second;
    std::thread one([&] { first = crfnRunBuffers(flight, false); });
    std::thread two([&] { second = crfnRunBuffers(flight, false); });
    one.join();
    two.join();
    ASSERT_EQ(serial.size(), 3u);
    EXPECT_EQ(first, serial);
    EXPECT_EQ(second, serial);
}

// Demixing lowers the mean gradient of each thumbnail; the flight's scene has structure of the
// shading's scale (a broad warm patch, waves of 50 to 110 pixels), so it takes out scene content
// with the shading and the frames agree less with the truth than without it. Shading alone (no
// scene) comes out to the noise, as the demixing tests show on a finely textured scene.
TEST(CRFNNormalizationFlight, ShadedFramesWithAndWithoutDemixing) {
    uas_crfn::test::SyntheticFlightOptions options = crfnSurveyFlight();
    options.legs = 1;
    options.shading = 100.0;
    uas_crfn::test::SyntheticFlight const flight(options);
    std::vector<std::vector<std::uint16_t>> const demixed = crfnRunBuffers(flight, true);
    ASSERT_EQ(demixed.size(), 3u);
    CrfnFlightResiduals const withDemixing = crfnMeasure(flight, demixed, "shaded, demixed");
    EXPECT_LT(withDemixing.meanPairAfter, 0.5 * withDemixing.meanPairBefore);
    std::vector<std::vector<std::uint16_t>> const plain = crfnRunBuffers(flight, false);
    ASSERT_EQ(plain.size(), 3u);
    CrfnFlightResiduals const withoutDemixing = crfnMeasure(flight, plain, "shaded, not demixed");
    EXPECT_LT(withoutDemixing.meanPairAfter, 0.35 * withoutDemixing.meanPairBefore);
    EXPECT_LT(withoutDemixing.sceneAfter, 0.3 * withoutDemixing.sceneBefore);
}

}  // namespace
}  // namespace quarn::filterChain
