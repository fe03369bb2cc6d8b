// The GL trilateral up-sampling against the trilateral formulas evaluated in double on the
// CPU twin's sampling grid, and against the CPU twin CPUTrilateralFilter in all three modes.

#include <gtest/gtest.h>

#include <GLES3/gl31.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/superresolution/CPUTrilateralFilter.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/GLSuperResolutionSobelFilter.h"
#include "core/filterchain/gl/filters/GLTrilateralFilter.h"
#include "core/filterchain/gl/filters/GLUnitRangeMap.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/filterchain/interfaces/utility/ReductionFilter.h"
#include "core/imageprocessing/GeometricTransforms.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/core/filterchain/gl/filters/CpuTwinOutput.h"
#include "tests/core/filterchain/gl/filters/HalfFloatStorageScope.h"
#include "tests/core/filterchain/gl/filters/SobelEdgeOracle.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/GlTestSupport.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {

// Reads the filter's members in the order it declares them, and its normalisation stage.
struct GLTrilateralFilterTestAccess {
    static std::vector<std::uintptr_t> fieldAddresses(GLTrilateralFilter const& f) {
        auto at = [](auto const& field) { return reinterpret_cast<std::uintptr_t>(&field); };
        return {at(f.Impl_),      at(f.reduction_), at(f.normalisation_), at(f.denormalisation_), at(f.edge_),
                at(f.toFloat_),   at(f.toInteger_), at(f.finalResize_),   at(f.minimum_),         at(f.maximum_)};
    }
    static GLFilter& normalisationStage(GLTrilateralFilter& f) {
        return dynamic_cast<GLFilter&>(*f.normalisation_.getFilter());
    }
};

namespace {

using Mode = TrilateralFilter::TrilateralMode;
using test::glBufferOf;
using test::matNear;

// Counts with smooth slopes, a step and a little noise.
cv::Mat trilateralFixture(int rows, int cols, double low = 1000.0, double high = 9000.0) {
    cv::Mat image(rows, cols, CV_64F);
    cv::RNG noise(rows * cols);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            double const slope = (x + 0.5 * y) / (cols + 0.5 * rows);
            double const step = x > cols / 2 ? 0.5 : 0.0;
            image.at<double>(y, x) = low + (high - low) * (0.5 * slope + step) + noise.uniform(-0.01, 0.01) * (high - low);
        }
    }
    cv::Mat counts;
    image.convertTo(counts, CV_16U);
    return counts;
}

struct TrilateralSettings {
    Mode mode = Mode::trilateral;
    bool bestQuality = true;
    bool normalize = false;
    float scale = 2.0f;
    int iterations = 2;
};

template <typename F>
void applyTrilateralSettings(F& filter, TrilateralSettings const& settings) {
    filter.setTrilateralMode(settings.mode);
    filter.setBestQuality(settings.bestQuality);
    filter.setNormalizeImage(settings.normalize);
    filter.setScaleFactor(settings.scale);
    filter.setNumIterations(settings.iterations);
}

cv::Mat cpuTrilateralOf(cv::Mat const& image, TrilateralSettings const& settings) {
    test::SinkRig<CPUTrilateralFilter> twin("TrilateralFilter");
    applyTrilateralSettings(*twin.filter, settings);
    return test::cpuTwinOutput(twin.run(test::bufferOf(image)));
}

cv::Mat glTrilateralOf(std::shared_ptr<GLContext> const& context, cv::Mat const& image,
                       TrilateralSettings const& settings) {
    test::GlFilterRig<GLTrilateralFilter> rig(context);
    applyTrilateralSettings(rig.filter, settings);
    auto input = glBufferOf(image, context);
    return rig.run(*input);
}

// Bilinear interpolation of a double plane at (px, py), the position held to the plane.
double bilinearAt(cv::Mat const& m, double px, double py) {
    double const vx = std::clamp(px, 0.0, m.cols - 1.0);
    double const vy = std::clamp(py, 0.0, m.rows - 1.0);
    int const x0 = static_cast<int>(vx);
    int const y0 = static_cast<int>(vy);
    int const x1 = std::min(x0 + 1, m.cols - 1);
    int const y1 = std::min(y0 + 1, m.rows - 1);
    double const fx = vx - x0;
    double const fy = vy - y0;
    double const top = m.at<double>(y0, x0) + fx * (m.at<double>(y0, x1) - m.at<double>(y0, x0));
    double const bottom = m.at<double>(y1, x0) + fx * (m.at<double>(y1, x1) - m.at<double>(y1, x0));
    return top + fy * (bottom - top);
}

// The mean of four tap values by their weights, 1e-6 added to the weights' sum.
double tapMean(double const* values, double const* weights) {
    double n = 0.0;
    double d = 1e-6;
    for (int k = 0; k < 4; ++k) {
        n += values[k] * weights[k];
        d += weights[k];
    }
    return n / d;
}

// The sampling shift of the up-sampling passes: that of a bilinear doubling.
double trilateralShift() {
    float shift = 0.0f;
    float shiftY = 0.0f;
    imageProcessing::GeometricTransforms::calculateAdjustedShift(2.0f, 2.0f, shift, shiftY, InterpolationType::linear);
    return shift;
}

// Mode 0 in double: bilinear taps at (w − 1) / W × x − s (s the CPU twin's shift of a
// bilinear doubling) and one pixel on (best quality without normalisation: one pixel back, the
// position held to the image), of the image, its edges E and their weights exp(−α′ E),
// weighted by those (the normalised form without best quality also by the bilinear weights of
// the position's fraction) and, for best quality, by exp(−β′ (v − m)² E); truncated.
// jumps, when given, marks the output pixels of the form with bilinear weights whose position
// lies within 1e-4 of a whole pixel: there its weights move from one tap to the next, so the
// rounding of the position decides the value.
cv::Mat trilateralOracle(cv::Mat const& counts, TrilateralSettings const& s, cv::Mat* jumps = nullptr) {
    cv::Mat plane;
    counts.convertTo(plane, CV_64F);
    double minimum = 0.0;
    double maximum = 0.0;
    cv::minMaxLoc(plane, &minimum, &maximum);
    double alpha = 0.6;
    double beta = 10.0;
    if (s.normalize) {
        plane = maximum > minimum ? (plane - minimum) / (maximum - minimum) : cv::Mat::zeros(plane.size(), CV_64F);
    } else {
        alpha /= 5000.0;
        beta /= 5000.0 * 5000.0 * 5000.0;
    }
    cv::Mat const edge = test::sobelEdgeOracle(plane);
    cv::Mat edgeWeight;
    cv::exp(-alpha * edge, edgeWeight);
    int const width = static_cast<int>(counts.cols * static_cast<double>(s.scale) + 0.5);
    int const height = static_cast<int>(counts.rows * static_cast<double>(s.scale) + 0.5);
    double const stepX = static_cast<float>(counts.cols - 1) / static_cast<float>(width);
    double const stepY = static_cast<float>(counts.rows - 1) / static_cast<float>(height);
    double const shift = trilateralShift();
    double const step = s.bestQuality && !s.normalize ? -1.0 : 1.0;
    cv::Mat result(height, width, CV_64F);
    if (jumps != nullptr) *jumps = cv::Mat::zeros(height, width, CV_8U);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double const px = stepX * x - shift;
            double const py = stepY * y - shift;
            auto const nearWhole = [](double p) { return std::abs(p - std::round(p)) < 1e-4; };
            if (jumps != nullptr && s.normalize && !s.bestQuality && (nearWhole(px) || nearWhole(py))) {
                jumps->at<std::uint8_t>(y, x) = 1;
            }
            double v[4];
            double e[4];
            double w[4];
            for (int k = 0; k < 4; ++k) {
                double const qx = px + step * (k % 2);
                double const qy = py + step * (k / 2);
                v[k] = bilinearAt(plane, qx, qy);
                e[k] = bilinearAt(edge, qx, qy);
                w[k] = bilinearAt(edgeWeight, qx, qy);
            }
            if (s.normalize && !s.bestQuality) {
                // The normalised form without best quality weights the taps again by the
                // bilinear weights of the sample position's fraction.
                double const vx = std::clamp(px, 0.0, plane.cols - 1.0);
                double const vy = std::clamp(py, 0.0, plane.rows - 1.0);
                double const dx = vx - std::floor(vx);
                double const dy = vy - std::floor(vy);
                double const bilinear[4] = {(1.0 - dx) * (1.0 - dy), dx * (1.0 - dy), dy * (1.0 - dx), dx * dy};
                for (int k = 0; k < 4; ++k) w[k] *= bilinear[k];
            }
            auto const mean = [&](double const* weights) { return tapMean(v, weights); };
            double m = mean(w);
            if (s.bestQuality) {
                double r[4];
                for (int k = 0; k < 4; ++k) r[k] = w[k] * std::exp(-beta * (v[k] - m) * (v[k] - m) * e[k]);
                m = mean(r);
            }
            if (s.normalize) m = minimum + (maximum - minimum) * m;
            result.at<double>(y, x) = std::floor(std::clamp(m, 0.0, 65535.0));
        }
    }
    cv::Mat out;
    result.convertTo(out, CV_16U);
    return out;
}

using GLTrilateralFilterTest = test::GlFilterTest;

TEST_F(GLTrilateralFilterTest, TrilateralModeMatchesTheFormulasAndTheCpuFilterInEveryForm) {
    for (cv::Size size : {cv::Size(16, 12), cv::Size(32, 24)}) {
        cv::Mat const image = trilateralFixture(size.height, size.width);
        for (bool best : {true, false}) {
            for (bool normalize : {true, false}) {
                for (float scale : {1.5f, 2.0f}) {
                    SCOPED_TRACE(::testing::Message() << size << " best " << best << " normalised " << normalize
                                                      << " scale " << scale);
                    TrilateralSettings settings;
                    settings.bestQuality = best;
                    settings.normalize = normalize;
                    settings.scale = scale;
                    cv::Mat const actual = glTrilateralOf(context, image, settings);
                    cv::Mat jumps;
                    cv::Mat expected = trilateralOracle(image, settings, &jumps);
                    actual.copyTo(expected, jumps);
                    EXPECT_TRUE(matNear(actual, expected, 1.0));
                    // The CPU twin has no bilinear weights in the normalised form without best
                    // quality, and takes its best-quality taps forward also without normalisation.
                    if (best == normalize) {
                        EXPECT_TRUE(matNear(actual, cpuTrilateralOf(image, settings), 1.0));
                    }
                }
            }
        }
    }
}

// The non-zero values of a uniform in the programs of the context's share group that have it
// and also the named sampler (the programs not drawn with still hold their initial zeros).
std::vector<float> drawnUniformValues(GLContext& context, char const* uniform, char const* sampler) {
    test::CurrentContext const current(context);
    std::vector<float> values;
    for (GLuint program = 1; program < 65536; ++program) {
        if (glIsProgram(program) == GL_FALSE) continue;
        GLint const location = glGetUniformLocation(program, uniform);
        if (location < 0 || glGetUniformLocation(program, sampler) < 0) continue;
        GLfloat value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        glGetUniformfv(program, location, value);
        if (value[0] != 0.0f) values.push_back(value[0]);
    }
    return values;
}

// Without normalisation the edge pass takes alpha / dynamicRange and the trilateral program
// beta / dynamicRange³, both quotients in single precision (the defaults give 10 / 5000³).
TEST_F(GLTrilateralFilterTest, EdgeAndRangeWeightsReachTheProgramsAsQuotientsOfTheDynamicRange) {
    test::GlFilterRig<GLTrilateralFilter> rig(context);
    cv::Mat const image = trilateralFixture(12, 16);
    for (float dynamicRange : {5000.0f, 1234.0f, 16383.0f}) {
        SCOPED_TRACE(::testing::Message() << "dynamic range " << dynamicRange);
        rig.filter.setDynamicRange(dynamicRange);
        auto input = glBufferOf(image, context);
        ASSERT_FALSE(rig.run(*input).empty());
        float const alpha = 0.6f / dynamicRange;
        float const beta = 10.0f / (dynamicRange * dynamicRange * dynamicRange);
        EXPECT_EQ(drawnUniformValues(*context, "alpha", "s_inputImage"), std::vector<float>{alpha});
        EXPECT_EQ(drawnUniformValues(*context, "beta", "s_inputF"), std::vector<float>{beta});
    }
}

// The texture unit's float filtering, and the program's own interpolation where the context
// cannot filter float textures (hidden by the hook).
// Each side is (int)(factor × side + 0.5) with the product in single precision: 1.3f × 15 is
// 19.5f and 1.3f × 5 is 6.5f, where the double products lie just below the halves.
TEST_F(GLTrilateralFilterTest, OutputSidesRoundTheSinglePrecisionProductOfFactorAndSide) {
    cv::Mat const image = trilateralFixture(5, 15);
    for (Mode mode : {Mode::trilateral, Mode::bilinear}) {
        SCOPED_TRACE(static_cast<int>(mode));
        TrilateralSettings settings;
        settings.mode = mode;
        settings.scale = 1.3f;
        EXPECT_EQ(glTrilateralOf(context, image, settings).size(), cv::Size(20, 7));
    }
}

TEST_F(GLTrilateralFilterTest, BilinearModeMatchesResizeOfTheCountsOnBothPaths) {
    cv::Mat const image = trilateralFixture(12, 16);
    TrilateralSettings settings;
    settings.mode = Mode::bilinear;
    settings.scale = 2.5f;
    cv::Mat expected;
    cv::resize(image, expected, cv::Size(40, 30), 0.0, 0.0, cv::INTER_LINEAR);
    cv::Mat floats;
    image.convertTo(floats, CV_32F);
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "interpolated in the program" : "filtered by the texture unit");
        detail::setHideFloatLinearFilteringForTesting(hidden);
        cv::Mat const counts = glTrilateralOf(context, image, settings);
        cv::Mat const fromFloats = glTrilateralOf(context, floats, settings);
        detail::setHideFloatLinearFilteringForTesting(false);
        EXPECT_TRUE(matNear(counts, expected, 1.0));
        EXPECT_TRUE(matNear(fromFloats, expected, 1.0));
        EXPECT_TRUE(matNear(counts, cpuTrilateralOf(image, settings), 1.0));
    }

    // Counts between two neighbours are rounded to the nearest, as the CPU filter rounds them:
    // doubling 10, 11 samples 10, 10.25, 10.75, 11.
    cv::Mat const neighbours = (cv::Mat_<std::uint16_t>(2, 2) << 10, 11, 10, 11);
    cv::Mat const roundedRow = (cv::Mat_<std::uint16_t>(1, 4) << 10, 10, 11, 11);
    cv::Mat const rounded = cv::repeat(roundedRow, 4, 1);
    settings.scale = 2.0f;
    EXPECT_TRUE(matNear(cpuTrilateralOf(neighbours, settings), rounded, 0.0));
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "rounded, interpolated in the program" : "rounded, filtered by the texture unit");
        detail::setHideFloatLinearFilteringForTesting(hidden);
        cv::Mat const counts = glTrilateralOf(context, neighbours, settings);
        detail::setHideFloatLinearFilteringForTesting(false);
        EXPECT_TRUE(matNear(counts, rounded, 0.0));
    }
}

// The bilinear enlargement of a float plane by pixel centres (edges repeated), in double: for
// each output pixel the range its rounding may take within tolerance × (1 + |value|), as
// [lowest, highest] counts.
std::pair<cv::Mat, cv::Mat> bilinearCountsRange(cv::Mat const& floats, cv::Size size, double tolerance) {
    cv::Mat plane;
    floats.convertTo(plane, CV_64F);
    cv::Mat lowest(size, CV_16UC1);
    cv::Mat highest(size, CV_16UC1);
    auto const counts = [](double v) {
        return static_cast<std::uint16_t>(std::clamp(std::nearbyint(v), 0.0, 65535.0));
    };
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            double const px = (x + 0.5) * plane.cols / size.width - 0.5;
            double const py = (y + 0.5) * plane.rows / size.height - 0.5;
            double const value = bilinearAt(plane, px, py);
            double const slack = tolerance * (1.0 + std::abs(value));
            lowest.at<std::uint16_t>(y, x) = counts(value - slack);
            highest.at<std::uint16_t>(y, x) = counts(value + slack);
        }
    }
    return {lowest, highest};
}

// A float image is enlarged with its fractions, as the texture unit (linear filtering set on
// the input) or the program samples it, never rounded to counts first.
TEST_F(GLTrilateralFilterTest, BilinearModeSamplesAFloatImageWithItsFractions) {
    TrilateralSettings settings;
    settings.mode = Mode::bilinear;
    settings.scale = 2.0f;
    // Doubling 10.4, 11.4 samples 10.4, 10.65, 11.15, 11.4 (rounded to counts first: 10, 10.25,
    // 10.75, 11).
    cv::Mat const neighbours = (cv::Mat_<float>(2, 2) << 10.4f, 11.4f, 10.4f, 11.4f);
    cv::Mat const enlargedRow = (cv::Mat_<std::uint16_t>(1, 4) << 10, 11, 11, 11);
    cv::Mat const enlarged = cv::repeat(enlargedRow, 4, 1);
    cv::Mat image;
    trilateralFixture(12, 16).convertTo(image, CV_32F);
    cv::Mat fractions(image.size(), CV_32F);
    cv::RNG(7).fill(fractions, cv::RNG::UNIFORM, 0.0, 1.0);
    image += fractions;
    auto const [lowest, highest] = bilinearCountsRange(image, cv::Size(40, 30), 1e-5);
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "interpolated in the program" : "filtered by the texture unit");
        detail::setHideFloatLinearFilteringForTesting(hidden);
        settings.scale = 2.0f;
        test::GlFilterRig<GLTrilateralFilter> rig(context);
        applyTrilateralSettings(rig.filter, settings);
        auto const input = glBufferOf(neighbours, context);
        EXPECT_TRUE(matNear(rig.run(*input), enlarged, 0.0));
        EXPECT_EQ(input->getRenderProperties()->getUseInterpolation(), !hidden);
        settings.scale = 2.5f;
        cv::Mat const out = glTrilateralOf(context, image, settings);
        detail::setHideFloatLinearFilteringForTesting(false);
        ASSERT_EQ(out.size(), cv::Size(40, 30));
        cv::Mat outside;
        cv::bitwise_or(out < lowest, out > highest, outside);
        EXPECT_EQ(cv::countNonZero(outside), 0);
    }
    // A float image kept in 16-bit floats keeps those values: 10.3984375 and 11.3984375.
    test::HalfFloatStorageScope const half;
    settings.scale = 2.0f;
    EXPECT_TRUE(matNear(glTrilateralOf(context, neighbours, settings), enlarged, 0.0));
}

// Mode 2 in double (normalised: on the frame's unit range, mapped back at the end): each level
// doubles the image with the best-quality
// mean of the four bilinear taps at p = (w − 1) / 2w × x − s and one pixel on (edges of the
// level, α 0.6, β 10), held to the range of the image at the positions of the output pixel's
// nine neighbour coordinates, one texel of the whole working image (2^n times the input) apart:
// 2^(i + 1 − n) output pixels at level i; or (fourTaps, the form for contexts that do not
// filter floats linearly) to the range of its four taps; then a bilinear doubling, the map back
// by the frame's range and the rounding to counts, halves to even.
cv::Mat iterativeOracle(cv::Mat const& counts, int iterations, bool fourTaps, bool normalize = true) {
    cv::Mat plane;
    counts.convertTo(plane, CV_64F);
    double minimum = 0.0;
    double maximum = 1.0;
    if (normalize) cv::minMaxLoc(plane, &minimum, &maximum);
    plane = (plane - minimum) / (maximum - minimum);
    double const shift = trilateralShift();
    for (int level = 0; level < iterations; ++level) {
        cv::Mat const edge = test::sobelEdgeOracle(plane);
        cv::Mat edgeWeight;
        cv::exp(-0.6 * edge, edgeWeight);
        double const stepX = static_cast<float>(plane.cols - 1) / static_cast<float>(2 * plane.cols);
        double const stepY = static_cast<float>(plane.rows - 1) / static_cast<float>(2 * plane.rows);
        double const spacing = std::ldexp(1.0, level + 1 - iterations);
        cv::Mat next(2 * plane.rows, 2 * plane.cols, CV_64F);
        for (int y = 0; y < next.rows; ++y) {
            for (int x = 0; x < next.cols; ++x) {
                double v[4];
                double e[4];
                double w[4];
                for (int k = 0; k < 4; ++k) {
                    double const qx = stepX * x - shift + (k % 2);
                    double const qy = stepY * y - shift + (k / 2);
                    v[k] = bilinearAt(plane, qx, qy);
                    e[k] = bilinearAt(edge, qx, qy);
                    w[k] = bilinearAt(edgeWeight, qx, qy);
                }
                auto const mean = [&](double const* weights) { return tapMean(v, weights); };
                double m = mean(w);
                double r[4];
                for (int k = 0; k < 4; ++k) r[k] = w[k] * std::exp(-10.0 * (v[k] - m) * (v[k] - m) * e[k]);
                m = mean(r);
                double low = v[0];
                double high = v[0];
                if (fourTaps) {
                    low = *std::min_element(v, v + 4);
                    high = *std::max_element(v, v + 4);
                } else {
                    for (int j = -1; j <= 1; ++j) {
                        for (int i = -1; i <= 1; ++i) {
                            double const n = bilinearAt(plane, stepX * (x + i * spacing) - shift,
                                                        stepY * (y + j * spacing) - shift);
                            low = std::min(low, n);
                            high = std::max(high, n);
                        }
                    }
                }
                next.at<double>(y, x) = std::clamp(m, low, high);
            }
        }
        plane = next;
    }
    cv::Mat doubled;
    cv::resize(plane, doubled, cv::Size(2 * plane.cols, 2 * plane.rows), 0.0, 0.0, cv::INTER_LINEAR);
    cv::Mat out(doubled.size(), CV_16UC1);
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.cols; ++x) {
            double const value = minimum + (maximum - minimum) * doubled.at<double>(y, x);
            out.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(std::clamp(std::nearbyint(value), 0.0, 65535.0));
        }
    }
    return out;
}

// Each doubling holds its mean to the range of the nine neighbours' values where the context
// filters floats linearly, and to the range of its four taps where it does not (hidden by the
// hook); the output is 2^(n + 1) times the input a side.
TEST_F(GLTrilateralFilterTest, IterativeModeHoldsEachDoublingToTheRangeItsProgramGives) {
    cv::Mat const image = trilateralFixture(12, 16);
    for (bool hidden : {false, true}) {
        for (int iterations : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << iterations << " iterations"
                                              << (hidden ? ", four taps' range" : ", nine neighbours' range"));
            detail::setHideFloatLinearFilteringForTesting(hidden);
            TrilateralSettings settings;
            settings.mode = Mode::iterative;
            settings.iterations = iterations;
            settings.normalize = true;
            cv::Mat const actual = glTrilateralOf(context, image, settings);
            int const factor = 1 << (iterations + 1);
            ASSERT_EQ(actual.size(), cv::Size(16 * factor, 12 * factor));
            EXPECT_TRUE(matNear(actual, iterativeOracle(image, iterations, hidden), 2.0));
        }
    }
    detail::setHideFloatLinearFilteringForTesting(false);
}

TEST_F(GLTrilateralFilterTest, HighCountsAndFlatFramesKeepTheirValues) {
    cv::Mat const high = trilateralFixture(12, 16, 40000.0, 40400.0);
    TrilateralSettings settings;
    EXPECT_TRUE(matNear(glTrilateralOf(context, high, settings), trilateralOracle(high, settings), 1.0));

    cv::Mat const flat(12, 16, CV_16UC1, cv::Scalar(31000));
    for (Mode mode : {Mode::trilateral, Mode::bilinear, Mode::iterative}) {
        SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode));
        TrilateralSettings flatSettings;
        flatSettings.mode = mode;
        flatSettings.normalize = true;
        cv::Mat const out = glTrilateralOf(context, flat, flatSettings);
        ASSERT_FALSE(out.empty());
        EXPECT_TRUE(matNear(out, cv::Mat(out.size(), CV_16UC1, cv::Scalar(31000)), 0.0));
    }
}

// Under 16-bit float storage raw counts near 40,000 would be off by up to 16: the filter works
// on the frame's range instead and still agrees with the raw counts' formulas.
TEST_F(GLTrilateralFilterTest, HighCountsUnderHalfFloatStorageKeepTheirValues) {
    test::HalfFloatStorageScope const half;
    ASSERT_TRUE(GLUnitRangeMap::halfFloatStorage(context));
    cv::Mat const high = trilateralFixture(12, 16, 40000.0, 40400.0);
    for (bool normalize : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "normalised " << normalize);
        TrilateralSettings settings;
        settings.normalize = normalize;
        // Both mode-0 forms keep the taps and weights of their programs for raw counts.
        for (bool best : {true, false}) {
            settings.bestQuality = best;
            EXPECT_TRUE(matNear(glTrilateralOf(context, high, settings), trilateralOracle(high, settings), 1.0))
                << "best quality " << best;
        }
        settings.bestQuality = true;
        settings.mode = Mode::iterative;
        // Raw counts take their edge weights from edges held in 16-bit floats, whose rounding
        // moves a weight by a few per cent: one count more there.
        EXPECT_TRUE(matNear(glTrilateralOf(context, high, settings), iterativeOracle(high, 2, false, normalize),
                            normalize ? 2.0 : 3.0));
    }
    TrilateralSettings bilinear;
    bilinear.mode = Mode::bilinear;
    bilinear.scale = 2.0f;
    cv::Mat enlarged;
    cv::resize(high, enlarged, cv::Size(32, 24), 0.0, 0.0, cv::INTER_LINEAR);
    EXPECT_TRUE(matNear(glTrilateralOf(context, high, bilinear), enlarged, 1.0));
    cv::Mat const flat(12, 16, CV_16UC1, cv::Scalar(61000));
    for (Mode mode : {Mode::trilateral, Mode::bilinear, Mode::iterative}) {
        SCOPED_TRACE(::testing::Message() << "flat, mode " << static_cast<int>(mode));
        TrilateralSettings settings;
        settings.mode = mode;
        cv::Mat const out = glTrilateralOf(context, flat, settings);
        ASSERT_FALSE(out.empty());
        EXPECT_TRUE(matNear(out, cv::Mat(out.size(), CV_16UC1, cv::Scalar(61000)), 0.0));
    }
}

// A stage without an image ends the run with errc 7, logged once as the filter's failure.
TEST_F(GLTrilateralFilterTest, AnEdgeStageWithoutAnImageEndsTheRunLoggedOnce) {
    auto input = glBufferOf(trilateralFixture(12, 16), context);
    for (Mode mode : {Mode::trilateral, Mode::iterative}) {
        SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode));
        test::GlFilterRig<GLTrilateralFilter> rig(context);
        rig.filter.setTrilateralMode(mode);
        detail::setWithholdSobelEdgesForTesting(true);
        FilterResult result;
        auto const lines = test::linesLoggedBy([&] { result = rig.send(*input); });
        detail::setWithholdSobelEdgesForTesting(false);
        EXPECT_EQ(result.code, make_error_code(errc::executionFailed));
        EXPECT_EQ(rig.delivered.count(), 0);
        EXPECT_EQ(lines, std::vector<test::LogLine>{test::error(std::string("Filter \"") + rig.filter.getName() +
                                                                "\" failed: " +
                                                                make_error_code(errc::executionFailed).message())});
    }
}

// A stage whose program does not build refuses the frame with errc 16, as the filter's own
// program would; the filter's failure is logged once, after the stage's own lines.
TEST_F(GLTrilateralFilterTest, AStageWhoseProgramDoesNotBuildRefusesTheFrameWithErrc16) {
    auto input = glBufferOf(trilateralFixture(12, 16), context);
    for (Mode mode : {Mode::trilateral, Mode::iterative}) {
        SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode));
        test::GlFilterRig<GLTrilateralFilter> rig(context);
        rig.filter.setTrilateralMode(mode);
        rig.filter.setNormalizeImage(true);
        ASSERT_TRUE(rig.filter.compileShaders());
        GLTrilateralFilterTestAccess::normalisationStage(rig.filter)
            .setParameter(Parameter("fragmentShader", std::string("not a program")));
        FilterResult result;
        auto const lines = test::linesLoggedBy([&] { result = rig.send(*input); });
        EXPECT_EQ(result.code, make_error_code(errc::openGlShaderCompileFailed));
        EXPECT_EQ(rig.delivered.count(), 0);
        ASSERT_FALSE(lines.empty());
        std::string const own = std::string("Filter \"") + rig.filter.getName() + "\" failed: ";
        EXPECT_EQ(lines.back(), test::error(own + make_error_code(errc::openGlShaderCompileFailed).message()));
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](test::LogLine const& line) {
                                    return line.message.find(rig.filter.getName()) != std::string::npos;
                                }),
                  1);
    }
}

// A filter marked dirty computes its frame again, and so does every iterative edge stage: a
// stage answers from the image it is handed, not from the frame id it saw last.
TEST_F(GLTrilateralFilterTest, ADirtyIterativeRunComputesEveryEdgeStageAgain) {
    cv::Mat first;
    trilateralFixture(12, 16).convertTo(first, CV_32F);
    cv::Mat second;
    cv::flip(first, second, 1);
    // Edge and range weights on the scale of these counts.
    auto configure = [](GLTrilateralFilter& filter) {
        TrilateralSettings settings;
        settings.mode = Mode::iterative;
        applyTrilateralSettings(filter, settings);
        filter.setAlpha(0.6f / 5000.0f);
        filter.setBeta(10.0f / (5000.0f * 5000.0f * 5000.0f));
    };
    test::GlFilterRig<GLTrilateralFilter> fresh(context);
    configure(fresh.filter);
    auto secondAlone = glBufferOf(second, context);
    cv::Mat const expected = fresh.run(*secondAlone);
    ASSERT_FALSE(expected.empty());

    test::GlFilterRig<GLTrilateralFilter> rig(context);
    configure(rig.filter);
    auto firstImage = glBufferOf(first, context);
    ASSERT_FALSE(rig.run(*firstImage).empty());
    // The second image keeps the first one's frame id (received as it is, not stamped anew).
    auto secondImage = glBufferOf(second, context);
    secondImage->setFrameId(firstImage->getFrameId());
    rig.filter.setDirty(true);
    ASSERT_TRUE(isSuccess(static_cast<InputPin*>(rig.filter.getPin("input"))->receive(*secondImage)));
    ASSERT_NE(rig.delivered.last(), nullptr);
    EXPECT_TRUE(matNear(test::readBack(*rig.delivered.last()), expected, 0.0));
}

// The program is built for the settings init() finds: a change of "bestQuality" runs the next
// frame with the program built before, and takes effect after reset().
TEST_F(GLTrilateralFilterTest, ABestQualityChangeTakesEffectAfterResetAndBadSettingsAreRefused) {
    cv::Mat const image = trilateralFixture(12, 16);
    test::GlFilterRig<GLTrilateralFilter> rig(context);
    auto input = glBufferOf(image, context);
    TrilateralSettings settings;
    applyTrilateralSettings(rig.filter, settings);
    cv::Mat const bestQuality = trilateralOracle(image, settings);
    ASSERT_TRUE(matNear(rig.run(*input), bestQuality, 1.0));
    settings.bestQuality = false;
    cv::Mat const plain = trilateralOracle(image, settings);
    ASSERT_FALSE(matNear(bestQuality, plain, 1.0)) << "the fixture tells the two programs apart";
    rig.filter.setBestQuality(false);
    EXPECT_TRUE(matNear(rig.run(*input), bestQuality, 1.0)) << "the program built before";
    rig.filter.reset();
    EXPECT_TRUE(matNear(rig.run(*input), plain, 1.0)) << "after reset()";

    // Each refusal is logged once, as the filter's failure.
    struct Refusal {
        char const* what;
        Mode mode;
        float scaleFactor;
        float dynamicRange;
        errc code;
    };
    for (auto const& r : {Refusal{"dynamic range 0", Mode::trilateral, 2.0f, 0.0f, errc::invalidParameter},
                          Refusal{"scale 0, mode 0", Mode::trilateral, 0.0f, 5000.0f, errc::invalidParameter},
                          Refusal{"scale 0, mode 1", Mode::bilinear, 0.0f, 5000.0f, errc::invalidParameter},
                          Refusal{"mode 3", static_cast<Mode>(3), 2.0f, 5000.0f, errc::notImplemented}}) {
        SCOPED_TRACE(r.what);
        rig.filter.setTrilateralMode(r.mode);
        rig.filter.setScaleFactor(r.scaleFactor);
        rig.filter.setDynamicRange(r.dynamicRange);
        auto const lines = test::linesLoggedBy([&] { EXPECT_EQ(rig.send(*input).code, make_error_code(r.code)); });
        EXPECT_EQ(lines, std::vector<test::LogLine>{test::error(std::string("Filter \"") + rig.filter.getName() +
                                                                "\" failed: " + make_error_code(r.code).message())});
    }
    rig.filter.setScaleFactor(2.0f);
    rig.filter.setDynamicRange(5000.0f);
    auto colour = glBufferOf(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(1)), context);
    rig.filter.setTrilateralMode(Mode::trilateral);
    EXPECT_EQ(rig.send(*colour).code, make_error_code(errc::invalidInput));
}

// init(), through compileShaders(), fails for a mode without a program.
TEST_F(GLTrilateralFilterTest, CompileShadersFailsForAModeOutsideZeroToTwo) {
    test::GlFilterRig<GLTrilateralFilter> rig(context);
    rig.filter.setTrilateralMode(static_cast<Mode>(3));
    EXPECT_FALSE(rig.filter.compileShaders());
    rig.filter.setTrilateralMode(Mode::iterative);
    rig.filter.reset();
    EXPECT_TRUE(rig.filter.compileShaders());
}

// compileShaders() builds every stage of the mode ahead but the final resize, which only gets
// the context and builds its program at its first run: the first frame of mode 2 builds that
// program alone, and no later frame builds one.
TEST_F(GLTrilateralFilterTest, CompileShadersBuildsEveryStageButTheFinalResizeBeforeTheFirstFrame) {
    cv::Mat const image = trilateralFixture(6, 8);
    for (Mode mode : {Mode::trilateral, Mode::bilinear, Mode::iterative}) {
        SCOPED_TRACE(static_cast<int>(mode));
        test::GlFilterRig<GLTrilateralFilter> rig(context);
        TrilateralSettings settings;
        settings.mode = mode;
        applyTrilateralSettings(rig.filter, settings);
        ASSERT_TRUE(rig.filter.compileShaders());
        std::vector<std::string> const firstFrame =
            mode == Mode::iterative ? std::vector<std::string>{"Filter"} : std::vector<std::string>{};
        for (auto const& built : {firstFrame, std::vector<std::string>{}}) {
            auto input = glBufferOf(image, context);
            detail::setRecordProgramCompilationsForTesting(true);
            bool const ran = !rig.run(*input).empty();
            std::vector<std::string> const recorded = detail::recordedProgramCompilationsForTesting();
            detail::setRecordProgramCompilationsForTesting(false);
            EXPECT_TRUE(ran);
            EXPECT_EQ(recorded, built);
        }
    }
}

// The trilateral pass on its own: a flat float image stays flat at the scale factor's size,
// (int)(side × factor + 0.5) (5 × 1.5 gives 8); and a unit-range image maps back by the range
// the last normalising run measured.
TEST_F(GLTrilateralFilterTest, UpSampleAndDenormalizeImageWorkOnTheirOwn) {
    test::GlFilterRig<GLTrilateralFilter> rig(context);
    rig.filter.setScaleFactor(1.5f);
    auto flat = glBufferOf(cv::Mat(4, 5, CV_32FC1, cv::Scalar(1234.0f)), context);
    test::GlFilterRig<GLSuperResolutionSobelFilter> sobel(context);
    ASSERT_FALSE(sobel.run(*flat).empty());
    auto& edge = const_cast<GLBuffer&>(*sobel.delivered.last());
    cv::Mat enlarged;
    {
        detail::GLContextGuard const current(context.get());
        GLBuffer const* drawn = rig.filter.upSample(*flat, edge);
        ASSERT_NE(drawn, nullptr);
        enlarged = test::readBack(*drawn);
    }
    // The weights' sum gains 1e-6 in the divisor and the mean is truncated: one count below.
    EXPECT_TRUE(matNear(enlarged, cv::Mat(6, 8, CV_16UC1, cv::Scalar(1233)), 0.0));

    cv::Mat counts(4, 5, CV_16UC1, cv::Scalar(100));
    counts.at<std::uint16_t>(2, 3) = 600;
    rig.filter.setNormalizeImage(true);
    auto input = glBufferOf(counts, context);
    ASSERT_FALSE(rig.run(*input).empty());
    cv::Mat unit(1, 3, CV_32FC1);
    unit.at<float>(0, 0) = 0.0f;
    unit.at<float>(0, 1) = 0.5f;
    unit.at<float>(0, 2) = 1.0f;
    auto unitImage = glBufferOf(unit, context);
    GLBuffer const* back = rig.filter.denormalizeImage(*unitImage);
    ASSERT_NE(back, nullptr);
    cv::Mat expected(1, 3, CV_32FC1);
    expected.at<float>(0, 0) = 100.0f;
    expected.at<float>(0, 1) = 350.0f;
    expected.at<float>(0, 2) = 600.0f;
    EXPECT_TRUE(matNear(test::readBack(*back), expected, 1e-3));
}

// The mode-0 programs write the count to an unsigned colour output at location 0: three
// components without the range weights, four with them.
TEST_F(GLTrilateralFilterTest, UpSamplingProgramsDeclareTheirUnsignedOutputs) {
    test::CurrentContext const current(*context);
    struct Program {
        char const* name;
        char const* text;
        GLint type;
    };
    Program const programs[] = {
        {"plain", fSuperResUpSampleStr, GL_UNSIGNED_INT_VEC3},
        {"normalized", fSuperResUpSampleNormalizedStr, GL_UNSIGNED_INT_VEC3},
        {"best quality", fSuperResUpSampleBestQualityStr, GL_UNSIGNED_INT_VEC4},
        {"best quality normalized", fSuperResUpSampleBestQualityNormalizedStr, GL_UNSIGNED_INT_VEC4},
    };
    for (Program const& program : programs) {
        SCOPED_TRACE(program.name);
        Shader shader;
        ASSERT_TRUE(shader.createFromString(vIdentityShaderStr, program.text));
        GLuint const index = glGetProgramResourceIndex(shader.getProgram(), GL_PROGRAM_OUTPUT, "outColor");
        ASSERT_NE(index, GL_INVALID_INDEX);
        GLenum const properties[2] = {GL_TYPE, GL_LOCATION};
        GLint values[2] = {0, -1};
        glGetProgramResourceiv(shader.getProgram(), GL_PROGRAM_OUTPUT, index, 2, properties, 2, nullptr, values);
        EXPECT_EQ(values[0], program.type);
        EXPECT_EQ(values[1], 0);
    }
}

// Every mode draws the filter's own program, the one init() built for it, into the filter's
// output buffer: modes 0 and 1 deliver that buffer; mode 2 draws its doublings into it (the
// working image, f32c1, 2^n times the input a side, whose texel is the step between the
// neighbour coordinates) and delivers the conversion stage's image. The float image a pass reads
// is switched to linear filtering where the context filters floats linearly, to nearest where
// it does not (there linear filtering would make the texture incomplete).
TEST_F(GLTrilateralFilterTest, EveryModeDrawsTheFiltersOwnProgramIntoItsOutputBuffer) {
    cv::Mat floats;
    trilateralFixture(6, 8).convertTo(floats, CV_32F);
    struct Case {
        Mode mode;
        char const* sampler;
    };
    for (Case const c : {Case{Mode::trilateral, "s_inputF"}, Case{Mode::bilinear, "s_inputImage"},
                         Case{Mode::iterative, "s_inputF"}}) {
        for (bool const hidden : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode)
                                              << (hidden ? ", no float-linear filtering" : ""));
            detail::setHideFloatLinearFilteringForTesting(hidden);
            test::GlFilterRig<GLTrilateralFilter> rig(context);
            rig.filter.setTrilateralMode(c.mode);
            rig.filter.setScaleFactor(2.0f);
            auto input = glBufferOf(floats, context);
            input->getRenderProperties()->setUseInterpolation(hidden);
            bool const ran = !rig.run(*input).empty();
            detail::setHideFloatLinearFilteringForTesting(false);
            ASSERT_TRUE(ran);
            Shader const* own = rig.filter.getShader();
            ASSERT_NE(own, nullptr);
            EXPECT_TRUE(own->isBuilt());
            EXPECT_GE(rig.filter.getUniformLocation(c.sampler), 0);
            EXPECT_EQ(input->getRenderProperties()->getUseInterpolation(), !hidden);
            GLBuffer const& output = rig.filter.getOutputBuffer();
            if (c.mode != Mode::iterative) {
                EXPECT_EQ(rig.delivered.last(), &output);
                continue;
            }
            EXPECT_NE(rig.delivered.last(), &output);
            EXPECT_EQ(output.pixelType, PixelType::f32c1);
            EXPECT_EQ(output.width, 32);
            EXPECT_EQ(output.height, 24);
            if (hidden) continue;  // the four-tap form reads no neighbour coordinate
            test::CurrentContext const current(*context);
            EXPECT_EQ(test::uniformValue(own->getProgram(), "texelWidth"), 1.0f / 32.0f);
            EXPECT_EQ(test::uniformValue(own->getProgram(), "texelHeight"), 1.0f / 24.0f);
        }
    }
}

// A filter whose own program does not build: the frame is refused with errc 16 and nothing is
// delivered, in every mode.
class UnbuildableTrilateralFilter : public GLTrilateralFilter {
public:
    using GLTrilateralFilter::compileShaders;
    bool compileShaders(char const*, char const*) override { return false; }
};

TEST_F(GLTrilateralFilterTest, AProgramThatDoesNotBuildRefusesTheFrameWithErrc16) {
    for (Mode mode : {Mode::trilateral, Mode::bilinear, Mode::iterative}) {
        SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode));
        test::GlFilterRig<UnbuildableTrilateralFilter> rig(context);
        rig.filter.setTrilateralMode(mode);
        auto input = glBufferOf(trilateralFixture(6, 8), context);
        EXPECT_EQ(rig.send(*input).code, make_error_code(errc::openGlShaderCompileFailed));
        EXPECT_EQ(rig.delivered.count(), 0);
        EXPECT_FALSE(rig.filter.compileShaders());
    }
}

// A normalising run maps the float image of a u16c1 frame onto [0, 1] through the normalisation
// stage (a custom filter), as it maps an f32c1 frame; normalizeImage() hands back that stage's
// own image.
TEST_F(GLTrilateralFilterTest, NormalisationRunsTheNormalisationStageForCountsToo) {
    cv::Mat const counts = trilateralFixture(12, 16);
    double minimum = 0.0;
    double maximum = 0.0;
    cv::minMaxLoc(counts, &minimum, &maximum);
    cv::Mat expected;
    counts.convertTo(expected, CV_32F, 1.0 / (maximum - minimum), -minimum / (maximum - minimum));
    test::GlFilterRig<GLTrilateralFilter> rig(context);
    rig.filter.setNormalizeImage(true);
    auto input = glBufferOf(counts, context);
    ASSERT_FALSE(rig.run(*input).empty());
    GLFilter& stage = GLTrilateralFilterTestAccess::normalisationStage(rig.filter);
    ASSERT_FALSE(stage.getOutputBuffer().isEmpty());
    EXPECT_TRUE(matNear(test::readBack(stage.getOutputBuffer()), expected, 1e-6));

    cv::Mat floats;
    counts.convertTo(floats, CV_32F);
    auto floatImage = glBufferOf(floats, context);
    EXPECT_EQ(rig.filter.normalizeImage(*floatImage), &stage.getOutputBuffer());
}

// init() builds the inner stages in their order: the reduction, the normalisation and the
// denormalisation, the conversions to float and to 16 bits and the edge stage (all seven made
// from their class names, which names them "Filter"), then each iterative edge stage, made
// without an instance name, so that it keeps its own, and last the filter's own program (the
// final resize builds at its first run).
TEST_F(GLTrilateralFilterTest, InitBuildsTheStagesInTheirOrderAndTheIterativeEdgeStagesKeepTheirName) {
    // What a min-max reduction stage builds (its first-stage pass, then its own program).
    FilterBufferSinkConnector reduction("GLReductionFilter");
    reduction.setParameter(Parameter::fromEnum("reductionType", ReductionType::minMax));
    detail::setRecordProgramCompilationsForTesting(true);
    compileVectorShaders({dynamic_cast<GLFilter*>(reduction.getFilter())}, context);
    std::vector<std::string> expected = detail::recordedProgramCompilationsForTesting();
    ASSERT_FALSE(expected.empty());

    test::GlFilterRig<GLTrilateralFilter> rig(context);
    rig.filter.setTrilateralMode(Mode::iterative);
    detail::setRecordProgramCompilationsForTesting(true);
    bool const built = rig.filter.compileShaders();
    detail::setRecordProgramCompilationsForTesting(false);
    ASSERT_TRUE(built);
    for (char const* stage : {"Filter", "Filter", "Filter", "Filter", "Filter", "SuperResolutionSobelFilter",
                              "SuperResolutionSobelFilter", "TrilateralFilter"}) {
        expected.emplace_back(stage);
    }
    EXPECT_EQ(detail::recordedProgramCompilationsForTesting(), expected);
}

// The program's values are sent while the filter is dirty (or after a vertex refresh): a clean
// frame of the same size leaves them as the program holds them; a new parameter, or a frame
// whose range differs from the last one's, sends them again.
TEST_F(GLTrilateralFilterTest, UniformsAreSentOnlyWhileTheirValuesChange) {
    test::GlFilterRig<GLTrilateralFilter> rig(context);
    auto first = glBufferOf(trilateralFixture(12, 16), context);
    ASSERT_FALSE(rig.run(*first).empty());
    GLuint const program = rig.filter.getShader()->getProgram();
    {
        test::CurrentContext const current(*context);
        test::plantUniformValue(program, "beta", 0.0f);
    }
    auto second = glBufferOf(trilateralFixture(12, 16, 2000.0, 7000.0), context);
    ASSERT_FALSE(rig.run(*second).empty());
    {
        test::CurrentContext const current(*context);
        EXPECT_EQ(test::uniformValue(program, "beta"), 0.0f) << "a clean frame sends nothing";
    }
    rig.filter.setBeta(20.0f);
    ASSERT_FALSE(rig.run(*second).empty());
    {
        test::CurrentContext const current(*context);
        EXPECT_EQ(test::uniformValue(program, "beta"), 20.0f / (5000.0f * 5000.0f * 5000.0f));
    }

    // Normalised: each frame's own minimum and range reach the program.
    rig.filter.setNormalizeImage(true);
    for (auto* frame : {first.get(), second.get()}) {
        cv::Mat const counts = test::readBack(*frame);
        double minimum = 0.0;
        double maximum = 0.0;
        cv::minMaxLoc(counts, &minimum, &maximum);
        ASSERT_FALSE(rig.run(*frame).empty());
        test::CurrentContext const current(*context);
        GLuint const normalised = rig.filter.getShader()->getProgram();
        EXPECT_EQ(test::uniformValue(normalised, "minValIn"), static_cast<float>(minimum));
        EXPECT_EQ(test::uniformValue(normalised, "range"), static_cast<float>(maximum - minimum));
    }
}

// The steps of the run are the filter's own members, each giving the image it results in.
static_assert(std::is_same_v<decltype(&GLTrilateralFilter::normalizeImage),
                             GLBuffer const* (GLTrilateralFilter::*)(GLBuffer const&)>);
static_assert(std::is_same_v<decltype(&GLTrilateralFilter::denormalizeImage),
                             GLBuffer const* (GLTrilateralFilter::*)(GLBuffer const&)>);
static_assert(std::is_same_v<decltype(&GLTrilateralFilter::sobelImage),
                             GLBuffer const* (GLTrilateralFilter::*)(GLBuffer const&)>);
static_assert(std::is_same_v<decltype(&GLTrilateralFilter::trilateral),
                             GLBuffer const* (GLTrilateralFilter::*)(GLBuffer const&)>);

// The private part, then the reduction, normalisation, denormalisation, edge, to-float,
// to-integer and final resize stages, then the normalisation range: the destructor releases the
// stages from the last to the first, then the private part.
TEST(GLTrilateralFilterLayout, TheInnerStagesLieInTheirOrderAfterThePrivatePart) {
    GLTrilateralFilter const filter;
    auto const addresses = GLTrilateralFilterTestAccess::fieldAddresses(filter);
    EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
}

}  // namespace
}  // namespace quarn::filterChain
