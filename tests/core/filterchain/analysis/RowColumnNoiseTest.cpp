// The row/column noise computation (generatePSDs over a stack of frames) against cv::dft
// oracles and the statistics of known noise.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "tests/core/filterchain/analysis/PsdTestSupport.h"

namespace quarn::filterChain {
namespace {

using Table = std::array<float, 64>;

struct Spectra {
    PSDs psds;

    // Works on the stack in place: afterwards stack holds the random parts instead of the frames,
    // so a caller that needs the frames has to keep a copy. The sizes pass through unsigned short
    // and must fit in it.
    void compute(GeneratePSD& generator, std::vector<float>& stack, int rows, int columns, int frames) {
        generator.generatePSDs(stack.data(), static_cast<unsigned short>(rows), static_cast<unsigned short>(columns),
                               static_cast<unsigned short>(frames), psds.psdFpn, psds.sigmaFpn, psds.psdRnd,
                               psds.sigmaRnd, psds.psdRow, psds.sigmaRow, psds.psdCol, psds.sigmaCol);
    }
};

// The orthonormal 8 × 8 DCT of a window, from the DFT of its even-symmetric 16 × 16
// extension: Z(p, q) = c(p)·c(q)·Re(e^(−iπp/16)·e^(−iπq/16)·Y(p, q)) / 4.
cv::Matx<double, 8, 8> dctByDft(cv::Mat const& window) {
    cv::Mat extended(16, 16, CV_64F);
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) extended.at<double>(r, c) = window.at<float>(r < 8 ? r : 15 - r, c < 8 ? c : 15 - c);
    }
    cv::Mat spectrum;
    cv::dft(extended, spectrum, cv::DFT_COMPLEX_OUTPUT);
    cv::Matx<double, 8, 8> z;
    const double pi = 3.14159265358979323846;
    for (int p = 0; p < 8; ++p) {
        for (int q = 0; q < 8; ++q) {
            const cv::Vec2d y = spectrum.at<cv::Vec2d>(p, q);
            const double angle = -pi * (p + q) / 16.0;
            // The phase makes up for the mirror axis lying half a sample before index 0; this is
            // the real part of (y0 + i·y1)·e^(i·angle).
            const double re = y[0] * std::cos(angle) - y[1] * std::sin(angle);
            const double cp = p == 0 ? std::sqrt(1.0 / 8) : 0.5;
            const double cq = q == 0 ? std::sqrt(1.0 / 8) : 0.5;
            // The division by 4 takes back the doubling of the samples along both axes. A window
            // of ones has Y(0, 0) = 256 and gives 1/8 · 256 / 4 = 8, the orthonormal value.
            z(p, q) = cp * cq * re / 4.0;
        }
    }
    return z;
}

// Level and row-major PSD from the mean |DCT| over every window of the given frames.
void dctSpectrum(std::vector<cv::Mat> const& frames, Table& psd, float& sigma) {
    std::array<double, 64> sum{};
    double windows = 0;
    for (cv::Mat const& frame : frames) {
        for (int r0 = 0; r0 + 8 <= frame.rows; ++r0) {
            for (int c0 = 0; c0 + 8 <= frame.cols; ++c0) {
                // cv::Rect takes the column first. Windows advance by one pixel, so a 30 × 36
                // frame gives 23 · 29 = 667 of them.
                const auto z = dctByDft(frame(cv::Rect(c0, r0, 8, 8)));
                for (int p = 0; p < 8; ++p) {
                    for (int q = 0; q < 8; ++q) sum[8 * p + q] += std::fabs(z(p, q));
                }
                windows += 1;
            }
        }
    }
    // The level is taken from the (7, 7) coefficient alone. The factor is √(π/2), which turns the
    // mean magnitude of a zero-mean Gaussian into its standard deviation.
    const double level = sum[63] * 1.2533141 / windows;
    sigma = static_cast<float>(level);
    for (int e = 0; e < 64; ++e) {
        // The factor and the window count cancel here; what remains is the ratio of mean
        // magnitudes. An entry with twice the mean of entry 63 gets 4, and entry 63 itself gets 1.
        const double ratio = sum[e] * 1.2533141 / windows / level;
        psd[e] = static_cast<float>(ratio * ratio);
    }
}

// The frames of a column-major stack as matrices.
std::vector<cv::Mat> framesOf(std::vector<float> const& stack, int rows, int columns, int count) {
    std::vector<cv::Mat> frames;
    for (int k = 0; k < count; ++k) {
        // A column-major frame read as a row-major matrix is its transpose, hence columns × rows
        // here. The header only points into the stack; the cast is needed because cv::Mat takes no
        // const data, and nothing is written. The transpose below makes a copy, so the result does
        // not depend on the stack afterwards.
        cv::Mat transposed(columns, rows, CV_32F,
                           const_cast<float*>(stack.data()) + static_cast<std::size_t>(rows) * columns * k);
        cv::Mat frame;
        cv::transpose(transposed, frame);
        frames.push_back(frame);
    }
    return frames;
}

TEST(RowColumnNoise, RandomAndFixedPatternSpectraMatchDftOfTheirParts) {
    const int rows = 30;
    const int columns = 36;
    const int count = 8;
    auto frames = test::noisyFrames(rows, columns, count, 3.0f, 2.0f, 31);
    // Some structure, so that the spectra are not flat.
    for (auto& frame : frames) cv::GaussianBlur(frame, frame, cv::Size(3, 1), 0.8);
    std::vector<float> stack = test::columnMajorStack(frames);
    auto generator = test::makeGenerator();
    Spectra result;
    result.compute(*generator, stack, rows, columns, count);

    // The stack now holds the random parts, each frame less the temporal mean.
    const auto randomParts = framesOf(stack, rows, columns, count);
    Table psd;
    float sigma = 0;
    // This has to follow compute: the spectrum is checked against the parts left in the stack, not
    // against the frames that went in.
    dctSpectrum(randomParts, psd, sigma);
    EXPECT_NEAR(result.psds.sigmaRnd, sigma, 1e-4 * sigma);
    for (int e = 0; e < 64; ++e) EXPECT_NEAR(result.psds.psdRnd[e], psd[e], 1e-4 * psd[e]) << "entry " << e;
    EXPECT_EQ(result.psds.psdRnd[63], 1.0f);
    EXPECT_EQ(result.psds.psdFpn[63], 1.0f);
}

// The row/column path on 16-bit frames: through the factory's transpose and conversion
// filters. One buffer is refilled for every frame, so each arrives with the same FrameId (as a
// view without a time stamp does); every frame must still be transposed and converted anew.
TEST(RowColumnNoise, SixteenBitFramesInOneRefilledBufferMatchTheDftOfTheirRandomParts) {
    const int rows = 24;
    const int columns = 40;
    const int count = 8;
    auto noisy = test::noisyFrames(rows, columns, count, 6.0f, 4.0f, 52);
    std::vector<cv::Mat> frames;
    for (auto& frame : noisy) {
        cv::GaussianBlur(frame, frame, cv::Size(1, 3), 0.8);
        cv::Mat integers;
        frame.convertTo(integers, CV_16U);
        cv::Mat asFloat;
        integers.convertTo(asFloat, CV_32F);
        frames.push_back(asFloat);
    }
    CPUBuffer input(columns, rows, PixelType::u16c1);
    auto generator = test::makeGenerator(count);
    PSDs psds;
    bool done = false;
    for (auto const& frame : frames) {
        cv::Mat view(rows, columns, CV_16U, input.getData(), static_cast<std::size_t>(input.stride));
        frame.convertTo(view, CV_16U);
        generator->generatePSDsWithRowCol(input, psds, done);
    }
    ASSERT_TRUE(done);

    // The random parts, as the direct computation leaves them in its stack.
    std::vector<float> stack = test::columnMajorStack(frames);
    Spectra direct;
    // The temporary generator lives until the end of this statement, which is as long as the call
    // needs it. The stack changes from frames to random parts here, so the oracle below must come
    // after.
    direct.compute(*test::makeGenerator(), stack, rows, columns, count);
    Table psd;
    float sigma = 0;
    dctSpectrum(framesOf(stack, rows, columns, count), psd, sigma);
    EXPECT_NEAR(psds.sigmaRnd, sigma, 1e-4 * sigma);
    for (int e = 0; e < 64; ++e) EXPECT_NEAR(psds.psdRnd[e], psd[e], 1e-4 * psd[e]) << "entry " << e;
    EXPECT_EQ(std::memcmp(&psds, &direct.psds, sizeof(PSDs)), 0);
}

TEST(RowColumnNoise, WhiteNoiseLevels) {
    const int rows = 120;
    const int columns = 160;
    const int count = 16;
    const float sigmaRnd = 4.0f;
    const float sigmaFpn = 3.0f;
    auto frames = test::noisyFrames(rows, columns, count, sigmaRnd, sigmaFpn, 7);
    std::vector<float> stack = test::columnMajorStack(frames);
    auto generator = test::makeGenerator();
    Spectra result;
    result.compute(*generator, stack, rows, columns, count);
    // 4 · √(15/16) ≈ 3.87 remains once the temporal mean is gone; that mean carries 16/16 = 1 of
    // the random variance, so the fixed level is √(9 + 1) ≈ 3.16.
    EXPECT_NEAR(result.psds.sigmaRnd, sigmaRnd * std::sqrt(1.0f - 1.0f / count), 0.03f * sigmaRnd);
    const float fixedLevel = std::sqrt(sigmaFpn * sigmaFpn + sigmaRnd * sigmaRnd / count);
    EXPECT_NEAR(result.psds.sigmaFpn, fixedLevel, 0.03f * fixedLevel);
    // The row and column levels are the constant 2.5 in these tests; the small frames further down
    // give the same value even where their spectra are NaN.
    EXPECT_EQ(result.psds.sigmaRow, 2.5f);
    EXPECT_EQ(result.psds.sigmaCol, 2.5f);
}

// Predicted spectrum of noise coloured by a separable kernel: the variance of each DCT
// coefficient is Σ over a 64 × 64 DFT grid of |basis|²·|kernel|²·|1 − blur|², normalised at (7, 7).
Table predictedColouredPsd(cv::Mat const& kernel) {
    // The grid has to hold the three supports convolved, 8 + 3 + 11 − 2 = 20 samples at most, or
    // the product of the spectra would stand for a wrapped-around result; 64 leaves room.
    const int n = 64;
    auto spectrumOf = [&](cv::Mat const& small, cv::Point centre) {
        cv::Mat padded(n, n, CV_64F, cv::Scalar(0));
        for (int r = 0; r < small.rows; ++r) {
            for (int c = 0; c < small.cols; ++c) {
                // The centre goes to index 0 and what lies before it wraps to the far end: with a
                // centre of 5, row 0 lands at (0 − 5 + 64) % 64 = 59.
                padded.at<double>((r - centre.y + n) % n, (c - centre.x + n) % n) = small.at<double>(r, c);
            }
        }
        cv::Mat spectrum;
        cv::dft(padded, spectrum, cv::DFT_COMPLEX_OUTPUT);
        return spectrum;
    };
    cv::Mat blur(11, 11, CV_64F);
    double total = 0;
    for (int a = 0; a < 11; ++a) {
        for (int b = 0; b < 11; ++b) {
            blur.at<double>(a, b) = std::exp(-((a - 5) * (a - 5)) / 98.0) * std::exp(-((b - 5) * (b - 5)) / 98.0);
            total += blur.at<double>(a, b);
        }
    }
    // With a sum of 1 the blur passes a constant unchanged, so 1 − blur is 0 at zero frequency.
    blur /= total;
    const cv::Mat blurSpectrum = spectrumOf(blur, {5, 5});
    // The kernel's position does not matter, because a shift changes only the phase and just the
    // squared magnitude is used. The blur has to be centred, as it is subtracted from 1 with its
    // phase.
    const cv::Mat kernelSpectrum = spectrumOf(kernel, {0, 0});
    std::array<double, 64> variance{};
    for (int p = 0; p < 8; ++p) {
        for (int q = 0; q < 8; ++q) {
            cv::Mat basis(8, 8, CV_64F);
            for (int i = 0; i < 8; ++i) {
                for (int j = 0; j < 8; ++j) {
                    const double cp = p == 0 ? std::sqrt(1.0 / 8) : 0.5;
                    const double cq = q == 0 ? std::sqrt(1.0 / 8) : 0.5;
                    basis.at<double>(i, j) = cp * std::cos(CV_PI * (2 * i + 1) * p / 16) * cq *
                                             std::cos(CV_PI * (2 * j + 1) * q / 16);
                }
            }
            const cv::Mat basisSpectrum = spectrumOf(basis, {0, 0});
            double v = 0;
            for (int u = 0; u < n; ++u) {
                for (int w = 0; w < n; ++w) {
                    const cv::Vec2d b = basisSpectrum.at<cv::Vec2d>(u, w);
                    const cv::Vec2d h = kernelSpectrum.at<cv::Vec2d>(u, w);
                    const cv::Vec2d g = blurSpectrum.at<cv::Vec2d>(u, w);
                    const double highPassRe = 1.0 - g[0];
                    const double highPassIm = -g[1];
                    // White noise has equal power at all grid frequencies, so the sum of the
                    // squared gains is proportional to the coefficient's variance. The common
                    // factor drops out in the division by entry 63.
                    v += (b[0] * b[0] + b[1] * b[1]) * (h[0] * h[0] + h[1] * h[1]) *
                         (highPassRe * highPassRe + highPassIm * highPassIm);
                }
            }
            variance[8 * p + q] = v;
        }
    }
    Table psd;
    for (int e = 0; e < 64; ++e) psd[e] = static_cast<float>(variance[e] / variance[63]);
    return psd;
}

TEST(RowColumnNoise, ColouredNoiseFollowsItsPredictedSpectrum) {
    const int rows = 96;
    const int columns = 128;
    const int count = 16;
    // Vertical low-pass, horizontal high-pass: a spectrum that tells the two axes apart.
    const cv::Mat vertical = (cv::Mat_<double>(3, 1) << 0.25, 0.5, 0.25);
    const cv::Mat horizontal = (cv::Mat_<double>(1, 2) << 0.7, -0.7);
    const cv::Mat kernel = vertical * horizontal;
    cv::RNG rng(99);
    std::vector<cv::Mat> frames;
    for (int k = 0; k < count; ++k) {
        // Eight extra rows and columns: with its anchor at (0, 0) the filter reads up to two rows
        // down and one column right, so the part cut out below never uses the border.
        cv::Mat white(rows + 8, columns + 8, CV_32F);
        rng.fill(white, cv::RNG::NORMAL, 0.0, 10.0);
        cv::Mat coloured;
        cv::filter2D(white, coloured, CV_32F, kernel, cv::Point(0, 0), 0, cv::BORDER_CONSTANT);
        frames.push_back(coloured(cv::Rect(0, 0, columns, rows)) + 500.0f);
    }
    std::vector<float> stack = test::columnMajorStack(frames);
    auto generator = test::makeGenerator();
    Spectra result;
    result.compute(*generator, stack, rows, columns, count);
    const Table predicted = predictedColouredPsd(kernel);
    // Entries with p = 0 or q = 0 are not compared. The 10 % tolerance is for the scatter of a
    // finite sample, unlike the 1e-4 against the DFT of the same data.
    for (int p = 1; p < 8; ++p) {
        for (int q = 1; q < 8; ++q) {
            const int e = 8 * p + q;
            EXPECT_NEAR(result.psds.psdRnd[e], predicted[e], 0.1f * predicted[e]) << "p " << p << " q " << q;
        }
    }
}

TEST(RowColumnNoise, RowOffsetsGiveTheirMeanHaarCoefficients) {
    // Many rows and frames: 473 × 25 blocks, so that each mean is close to its expectation.
    const int rows = 480;
    const int columns = 16;
    const int count = 32;
    const float sigmaOffset = 2.0f;
    cv::RNG rng(61);
    std::vector<cv::Mat> frames;
    for (int k = 0; k < count; ++k) {
        cv::Mat offsets(rows, 1, CV_32F);
        rng.fill(offsets, cv::RNG::NORMAL, 0.0, sigmaOffset);
        cv::Mat frame;
        cv::repeat(offsets, 1, columns, frame);
        frames.push_back(frame + 700.0f);
    }
    std::vector<float> stack = test::columnMajorStack(frames);
    auto generator = test::makeGenerator();
    Spectra result;
    result.compute(*generator, stack, rows, columns, count);
    // Level-1 spatial coefficients (u = 4 … 7) of the row-sum deviations: variance
    // W²·σ²·½·(‖h_v‖² − (Σh_v)²/N) for the temporal Haar vector h_v; mean |·| = √(2/π)·σ.
    const double temporalNorm[8] = {1.0 / 8 - 1.0 / count, 1.0 / 8, 0.25, 0.25, 0.5, 0.5, 0.5, 0.5};
    for (int v = 0; v < 8; ++v) {
        // The 0.5 is the squared norm of a level-1 spatial vector (0.25 + 0.25). For v = 4 this is
        // 32 · √0.25 = 16 and the expected mean about 12.8; for v = 0, whose vector sums to 1, 1/8
        // − 1/32 leaves about 6.9 and 5.5.
        const double deviation = columns * sigmaOffset * std::sqrt(0.5 * temporalNorm[v]);
        const double expected = std::sqrt(2.0 / CV_PI) * deviation;
        double measured = 0;
        // The table is indexed spatial first; the four level-1 spatial entries share one
        // expectation, so averaging them lowers the scatter.
        for (int u = 4; u < 8; ++u) measured += result.psds.psdRow[u + 8 * v] / 4.0;
        EXPECT_NEAR(measured, expected, 0.05 * expected) << "temporal index " << v;
    }
}

TEST(RowColumnNoise, FewFramesSmallFramesAndRefusals) {
    struct Case {
        const char* name;
        int rows;
        int columns;
        int count;
        bool rowColumnNaN;
    };
    // Row and column spectra need 8 frames for a temporal window; with 7 the mean is over nothing
    // and every entry is NaN, while the random spectrum needs only 8 × 8 windows and stays finite.
    const Case cases[] = {
        {"seven frames: no row or column spectrum", 24, 20, 7, true},
        {"eight frames: one temporal window", 24, 20, 8, false},
        {"8 x 8 frames: one block and one window each", 8, 8, 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto frames = test::noisyFrames(c.rows, c.columns, c.count, 2.0f, 1.0f, 5);
        std::vector<float> stack = test::columnMajorStack(frames);
        auto generator = test::makeGenerator();
        Spectra result;
        result.compute(*generator, stack, c.rows, c.columns, c.count);
        for (int e = 0; e < 64; ++e) {
            EXPECT_EQ(std::isnan(result.psds.psdRow[e]), c.rowColumnNaN);
            EXPECT_EQ(std::isnan(result.psds.psdCol[e]), c.rowColumnNaN);
            EXPECT_TRUE(std::isfinite(result.psds.psdRnd[e]));
        }
        EXPECT_EQ(result.psds.sigmaRow, 2.5f);
        EXPECT_EQ(result.psds.sigmaCol, 2.5f);
        EXPECT_EQ(result.psds.psdRnd[63], 1.0f);
    }

    auto generator = test::makeGenerator();
    auto frames = test::noisyFrames(16, 16, 4, 2.0f, 1.0f, 6);
    std::vector<float> stack = test::columnMajorStack(frames);
    const std::vector<float> original = stack;
    Spectra untouched;
    untouched.psds.sigmaFpn = -1;
    PSDs& p = untouched.psds;
    EXPECT_THROW(generator->generatePSDs(nullptr, 16, 16, 4, p.psdFpn, p.sigmaFpn, p.psdRnd, p.sigmaRnd, p.psdRow,
                                         p.sigmaRow, p.psdCol, p.sigmaCol),
                 std::invalid_argument);
    // EXPECT_THROW checks only the type, so the message is compared by hand, and ADD_FAILURE
    // covers the path without an exception.
    try {
        generator->generatePSDs(stack.data(), 16, 16, 4, p.psdFpn, p.sigmaFpn, p.psdRnd, p.sigmaRnd, p.psdRow,
                                p.sigmaRow, nullptr, p.sigmaCol);
        ADD_FAILURE() << "a null column table was accepted";
    } catch (std::invalid_argument const& error) {
        EXPECT_STREQ(error.what(), "One of the input parameters are nullptr");
    }
    EXPECT_THROW(generator->generatePSDs(stack.data(), 0, 16, 4, p.psdFpn, p.sigmaFpn, p.psdRnd, p.sigmaRnd, p.psdRow,
                                         p.sigmaRow, p.psdCol, p.sigmaCol),
                 std::invalid_argument);
    // A call that ran would have replaced the stack's contents and the level, so both checks show
    // that the arguments are examined before anything is written.
    EXPECT_EQ(stack, original);
    EXPECT_EQ(p.sigmaFpn, -1.0f);

    // Frames without an 8 x 8 window give NaN random and fixed-pattern results.
    struct Degenerate {
        const char* name;
        int rows;
        int columns;
    };
    const Degenerate degenerate[] = {{"seven rows", 7, 16}, {"three columns", 16, 3}, {"one pixel", 1, 1}};
    for (const auto& d : degenerate) {
        SCOPED_TRACE(d.name);
        std::vector<float> small(static_cast<std::size_t>(d.rows) * d.columns * 8, 0.0f);
        for (std::size_t e = 0; e < small.size(); ++e) small[e] = static_cast<float>((e * 37) % 11);
        Spectra nan;
        // A new generator for each size, since histories made for an earlier size could refuse
        // this one.
        nan.compute(*test::makeGenerator(), small, d.rows, d.columns, 8);
        EXPECT_TRUE(std::isnan(nan.psds.sigmaRnd));
        EXPECT_TRUE(std::isnan(nan.psds.sigmaFpn));
        for (int e = 0; e < 64; ++e) {
            EXPECT_TRUE(std::isnan(nan.psds.psdRnd[e])) << e;
            EXPECT_TRUE(std::isnan(nan.psds.psdFpn[e])) << e;
        }
    }

    // The histories now have 16 rows and 16 columns: another size is refused.
    untouched.compute(*generator, stack, 16, 16, 4);
    std::vector<float> wider(16 * 17 * 4, 1.0f);
    // Rows agree and only the column count differs, so the column history alone must refuse the
    // stack.
    EXPECT_THROW(untouched.compute(*generator, wider, 16, 17, 4), std::invalid_argument);
}

}  // namespace
}  // namespace quarn::filterChain
