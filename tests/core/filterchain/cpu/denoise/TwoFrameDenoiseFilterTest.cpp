// The CPU two-frame denoiser: the block transform and the tables, a double-precision python3
// oracle of two frames, the cases of small frames, lambda 0, first frames and in-place
// operation, the parameter table, and the gain in PSNR on a noisy static scene.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FilterResult.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/cpu/denoise/BlockMatchingKernels.h"
#include "core/filterchain/cpu/denoise/CPU2DDenoiseFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/PythonOracle.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/GasSequence.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::filterChain {
namespace {

using test::bufferOf;
using test::matOf;
using test::SinkRig;

using DenoiseRig = SinkRig<CPU2DDenoiseFilter>;

cv::Mat denoisedOutputOf(CPUBuffer const* delivered) {
    return delivered != nullptr ? matOf(*delivered).clone() : cv::Mat();
}

Parameter flatPsdParameter(char const* name) {
    std::vector<float> const ones(64, 1.0f);
    return Parameter::fromBlob(name, ones.data(), ones.size() * sizeof(float));
}

// Flat PSDs, fixed levels, no estimation.
void denoiseWithFlatModel(CPU2DDenoiseFilter& filter, float sigmaRnd, float sigmaFpn, float lambda) {
    filter.setParameter(flatPsdParameter("psdRnd"));
    filter.setParameter(flatPsdParameter("psdFpn"));
    filter.setParameter(Parameter("useNoiseEstimation", false));
    filter.setParameter(Parameter("sigmaRnd", sigmaRnd));
    filter.setParameter(Parameter("sigmaFpn", sigmaFpn));
    filter.setParameter(Parameter("lambdaFactor", lambda));
}

cv::Mat denoiseMatOf(std::vector<double> const& values, int width, int height) {
    cv::Mat m(height, width, CV_32F);
    for (int i = 0; i < width * height; ++i) m.at<float>(i / width, i % width) = static_cast<float>(values[i]);
    return m;
}

TEST(CPU2DDenoiseFilterKernel, TransformAndTablesMatchTheirReferences) {
    cv::Mat const block = test::randomMat(8, 8, CV_32F, 12);
    std::vector<float> group(block.begin<float>(), block.end<float>());
    std::vector<float> work(64);
    F_DCT2_Haar1_8x8(group.data(), work.data(), 1);
    cv::Mat expected;
    cv::dct(block, expected);
    EXPECT_LT(cv::norm(cv::Mat(8, 8, CV_32F, group.data()), expected, cv::NORM_INF), 1e-5 * cv::norm(expected, cv::NORM_INF));

    auto const& window = CPU2DDenoiseFilter::fv2();
    EXPECT_NEAR(window[0], 0.1924369f, 1e-7f);
    EXPECT_NEAR(window[8 * 3 + 3], 0.971846f, 1e-6f);
    // The 8-point Kaiser window (beta 2, ten digits) in single precision; each entry its row
    // value times its column value, multiplied in single precision.
    float const kaiser[8] = {0.4386762798f, 0.6813242630f, 0.8768399053f, 0.9858225062f,
                             0.9858225062f, 0.8768399053f, 0.6813242630f, 0.4386762798f};
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(window[i], kaiser[i / 8] * kaiser[i % 8]) << i;
        EXPECT_EQ(window[i], window[i + 64]);
    }
    auto const& map = CPU2DDenoiseFilter::motionVectorMap();
    EXPECT_EQ(map[0], 17.1218f);
    EXPECT_EQ(map[1], 17.1218f);
    EXPECT_EQ(map[8 * 2], 2.1402f);
    EXPECT_EQ(map[8 * 3 + 4], 0.0499f);
    EXPECT_EQ(map[63], 0.0062f);
    EXPECT_FLOAT_EQ(CPU2DDenoiseFilter::getBMthr(0.0f), 0.45639455f);
    // Block positions for a width of 160: step 3 ends at 150 and the clamped 152, step 8 at 152.
    EXPECT_EQ(CPU2DDenoiseFilter::padDimension(160 - 8, 3), 153);
    EXPECT_EQ(CPU2DDenoiseFilter::padDimension(160 - 8, 8), 152);
}

// A pair's estimate is the inverse DCT of (A + B) · 1/√2, the sum scaled once. With lambda 0
// every coefficient is kept and a flat window makes the accumulated numerator the estimate
// times the accumulated weight.
TEST(CPU2DDenoiseFilterKernel, APairIsInvertedFromItsSumScaledOnce) {
    std::vector<float> group(128);
    cv::RNG rng(31);
    for (float& v : group) v = rng.uniform(-1000.0f, 1000.0f);
    std::vector<float> expected = group;
    std::vector<float> work(128);
    F_DCT2_Haar1_8x8(expected.data(), work.data(), 2);
    for (int i = 0; i < 64; ++i) expected[i] = (expected[i] + expected[i + 64]) * 0.70710677f;
    I_DCT2_Haar1_8x8(expected.data(), work.data(), 1);

    std::vector<float> const flat(64, 1.0f);
    std::vector<float> const psd(64, 1.0f);
    float numerator[64] = {};
    float weights[64] = {};
    CPU2DDenoiseFilter::hardThresholding(numerator, 8 * sizeof(float), weights, 8 * sizeof(float), group.data(),
                                         psd.data(), psd.data(), flat.data(), 2, 1, 1.0f, 1.0f, 0.0f);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(numerator[i], expected[i] * weights[i]) << i;
}

TEST(CPU2DDenoiseFilterKernel, BModKeepsTheLowSixBits) {
    struct Case {
        unsigned short value;
        unsigned short expected;
    };
    Case const cases[] = {{0, 0}, {63, 63}, {64, 0}, {65, 1}, {130, 2}, {4095, 63}, {65535, 63}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CPU2DDenoiseFilter::b_mod(c.value), c.expected);
    }
}

TEST(CPU2DDenoiseFilterKernel, TwoFramesMatchADoublePrecisionOracle) {
    int const width = 24;
    int const height = 16;
    std::istringstream answer(test::runPythonOracle("denoise_2frame_oracle.py", "24 16 3 2.5 4 2"));
    test::pythonOracleLine(answer, "seed");
    std::vector<double> const window = test::pythonOracleLine(answer, "window");
    ASSERT_EQ(window.size(), 64u);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(CPU2DDenoiseFilter::fv2()[i], window[i], 1e-7) << i;
    cv::Mat const frame0 = denoiseMatOf(test::pythonOracleLine(answer, "frame0"), width, height);
    cv::Mat const frame1 = denoiseMatOf(test::pythonOracleLine(answer, "frame1"), width, height);
    cv::Mat const out0 = denoiseMatOf(test::pythonOracleLine(answer, "out0"), width, height);
    cv::Mat const out1 = denoiseMatOf(test::pythonOracleLine(answer, "out1"), width, height);

    DenoiseRig rig("2DDenoiseFilter");
    denoiseWithFlatModel(*rig.filter, 4.0f, 2.0f, 2.5f);
    EXPECT_LT(cv::norm(denoisedOutputOf(rig.run(bufferOf(frame0, 1))), out0, cv::NORM_INF), 1e-3);
    EXPECT_LT(cv::norm(denoisedOutputOf(rig.run(bufferOf(frame1, 2))), out1, cv::NORM_INF), 1e-3);
}

TEST(CPU2DDenoiseFilter, FrameCases) {
    cv::Mat const scene = test::randomMat(40, 48, CV_32F, 5);
    cv::Mat const later = scene + 3.0f;
    // A frame narrower than 8 pixels comes back equal.
    {
        DenoiseRig rig("2DDenoiseFilter");
        cv::Mat const narrow = test::randomMat(20, 7, CV_32F, 6);
        EXPECT_EQ(cv::norm(denoisedOutputOf(rig.run(bufferOf(narrow, 1))), narrow, cv::NORM_INF), 0.0);
    }
    // Lambda 0 removes nothing: both frames come back within 1e-4.
    {
        DenoiseRig rig("2DDenoiseFilter");
        rig.filter->setLambdaFactor(0.0f);
        EXPECT_LT(cv::norm(denoisedOutputOf(rig.run(bufferOf(scene, 1))), scene, cv::NORM_INF), 1e-4 * 1000);
        EXPECT_LT(cv::norm(denoisedOutputOf(rig.run(bufferOf(later, 2))), later, cv::NORM_INF), 1e-4 * 1000);
    }
    // After reset() and after a change of size, a frame is denoised as a first frame: as by
    // a fresh filter.
    {
        DenoiseRig fresh("2DDenoiseFilter");
        cv::Mat const alone = denoisedOutputOf(fresh.run(bufferOf(later, 1)));
        DenoiseRig rig("2DDenoiseFilter");
        rig.run(bufferOf(scene, 1));
        rig.filter->reset();
        EXPECT_EQ(cv::norm(denoisedOutputOf(rig.run(bufferOf(later, 2))), alone, cv::NORM_INF), 0.0);
        DenoiseRig resized("2DDenoiseFilter");
        resized.run(bufferOf(test::randomMat(32, 32, CV_32F, 8), 1));
        EXPECT_EQ(cv::norm(denoisedOutputOf(resized.run(bufferOf(later, 2))), alone, cv::NORM_INF), 0.0);
        // Without the reset the previous frame takes part.
        DenoiseRig second("2DDenoiseFilter");
        second.run(bufferOf(scene, 1));
        EXPECT_GT(cv::norm(denoisedOutputOf(second.run(bufferOf(later, 2))), alone, cv::NORM_INF), 0.0);
    }
    // The input pin's types at the run decide; a widened pin does not make u8c1 readable.
    {
        DenoiseRig rig("2DDenoiseFilter");
        rig.filter->getInputPin()->setPixelTypes(EnumFlags<PixelType>(PixelType::u8c1, PixelType::u16c1));
        EXPECT_EQ(rig.run(bufferOf(scene, 1)), nullptr) << "f32c1 is no longer the pin's";
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        EXPECT_EQ(rig.run(bufferOf(cv::Mat(16, 16, CV_8UC1, cv::Scalar(3)), 2)), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
    }
    // u16c1 in place: the pixels are denoised, rounded, and the frame index stays.
    {
        DenoiseRig rig("2DDenoiseFilter");
        rig.filter->setInline(true);
        cv::Mat thermal;
        scene.convertTo(thermal, CV_16U, 10.0, 5000.0);
        DenoiseRig outOfPlace("2DDenoiseFilter");
        cv::Mat const expected = denoisedOutputOf(outOfPlace.run(bufferOf(thermal, 1)));
        CPUBuffer buffer = bufferOf(thermal, 41);
        CPUBuffer* out = rig.runInPlace(buffer);
        ASSERT_EQ(out, &buffer);
        EXPECT_EQ(buffer.getFrameIndex(), 41u);
        EXPECT_EQ(buffer.pixelType, PixelType::u16c1);
        EXPECT_EQ(cv::norm(matOf(buffer), expected, cv::NORM_INF), 0.0);
        EXPECT_GT(cv::norm(matOf(buffer), thermal, cv::NORM_INF), 0.0);
    }
}

// The address space this process has mapped, in bytes (0 when it cannot be read).
rlim_t mappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            rlim_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

// Runs one 4096 x 4096 f32c1 frame with room in the address space for the output and the two
// history frames but not for the weights: 0 when the run fails with errc 24 and delivers
// nothing, else a code that says what happened.
int runWithoutRoomForTheWeights() {
    constexpr int side = 4096;
    constexpr rlim_t frameBytes = rlim_t{side} * side * sizeof(float);
    std::vector<float> row(side, 100.0f);
    CPUBuffer frame(reinterpret_cast<std::uint8_t*>(row.data()), 0, side, side, PixelType::f32c1);
    frame.setFrameIndex(1);
    DenoiseRig rig("2DDenoiseFilter");
    rlimit saved{};
    if (::getrlimit(RLIMIT_AS, &saved) != 0) return 10;
    rlim_t const mapped = mappedBytes();
    if (mapped == 0) return 11;
    rlimit cap = saved;
    cap.rlim_cur = mapped + 3 * frameBytes + frameBytes / 2;
    if (::setrlimit(RLIMIT_AS, &cap) != 0) return 12;
    CPUBuffer const* out = rig.run(frame);
    ::setrlimit(RLIMIT_AS, &saved);
    if (out != nullptr) return 1;
    if (rig.last.code != make_error_code(errc::cpuBufferCreationFailed)) return 2;
    return 0;
}

// A weights buffer that cannot be made ends the run with errc 24 and delivers nothing, like the
// other working buffers. The run needs a real allocation failure: it happens in a child with a
// capped address space, where the sanitizer's allocator is told to answer null as the system
// allocator would.
TEST(CPU2DDenoiseFilter, WeightsThatCannotBeMadeFailTheRun) {
    char const* options = std::getenv("ASAN_OPTIONS");
    std::string const saved = options != nullptr ? options : "";
    ::setenv("ASAN_OPTIONS", (saved + ":allocator_may_return_null=1").c_str(), 1);
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(runWithoutRoomForTheWeights()), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
    if (options != nullptr) {
        ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
        ::unsetenv("ASAN_OPTIONS");
    }
}

TEST(CPU2DDenoiseFilter, StepsBeyondTheFrameCoverItsFirstAndLastBlocks) {
    // A step past the frame leaves the first block and the one flush with the far edges; steps
    // near the int range must keep both, without overflowing the padded end or the walk.
    EXPECT_EQ(CPU2DDenoiseFilter::padDimension(160 - 8, std::numeric_limits<int>::max()),
              std::int64_t{std::numeric_limits<int>::max()});
    cv::Mat const scene = test::randomMat(40, 48, CV_32F, 21);
    cv::Mat const later = test::randomMat(40, 48, CV_32F, 22);
    auto const runWith = [&](int step) {
        DenoiseRig rig("2DDenoiseFilter");
        rig.filter->setStepSize(step);
        std::vector<cv::Mat> outputs;
        outputs.push_back(denoisedOutputOf(rig.run(bufferOf(scene, 1))));
        outputs.push_back(denoisedOutputOf(rig.run(bufferOf(later, 2))));
        return outputs;
    };
    std::vector<cv::Mat> const reference = runWith(1000);
    for (int step : {std::numeric_limits<int>::max(), std::numeric_limits<int>::max() - 1, 1 << 30}) {
        SCOPED_TRACE(step);
        std::vector<cv::Mat> const outputs = runWith(step);
        for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_TRUE(test::sameMat(outputs[i], reference[i])) << i;
    }
}

TEST(CPU2DDenoiseFilter, ParameterTable) {
    DenoiseRig rig("2DDenoiseFilter");
    CPU2DDenoiseFilter& filter = *rig.filter;
    EXPECT_EQ(filter.getParameterCount(), 8);
    EXPECT_STREQ(filter.getDescription(), "A filter that performs 2D denoising on noisy video input");
    Parameter read;
    filter.getParameter("sigmaRnd", read);
    EXPECT_EQ(read.getAsFloat(), 3.9589078f);
    EXPECT_NE(quarn::testing::thrownMessage<std::invalid_argument>([&] { filter.getParameter("psdFpn", read); })
                  .find("pData is nullptr"),
              std::string::npos);

    // stepSize below 1 is refused and the value stays.
    EXPECT_EQ(quarn::testing::thrownMessage<std::out_of_range>(
                  [&] { filter.setParameter(Parameter("stepSize", 0)); }),
              "stepSize must be at least 1");
    EXPECT_EQ(filter.getStepSize(), 3);

    // PSD blobs: too short throws and changes nothing; null or empty changes nothing; a
    // longer one gives its first 64 floats and turns the built-in pair off.
    std::vector<float> values(70);
    for (int i = 0; i < 70; ++i) values[i] = 0.5f + i;
    EXPECT_EQ(quarn::testing::thrownMessage<std::invalid_argument>([&] {
                  filter.setParameter(Parameter::fromBlob("psdRnd", values.data(), 255));
              }),
              "The PSD must hold 64 values");
    filter.setParameter(Parameter::fromBlob("psdRnd", nullptr, 0));
    EXPECT_TRUE(filter.getUseDefaultPsd());
    filter.setParameter(Parameter::fromBlob("psdRnd", values.data(), values.size() * sizeof(float)));
    EXPECT_FALSE(filter.getUseDefaultPsd());
    filter.getParameter("psdRnd", read);
    ASSERT_EQ(read.getSize(), 256);
    auto const stored = read.getAsSpan<float>();
    EXPECT_EQ(stored[0], 0.5f);
    EXPECT_EQ(stored[63], 63.5f);

    // Without "psdFpn" the user pair is incomplete: errc 3, nothing delivered.
    cv::Mat const frame = test::randomMat(16, 16, CV_32F, 2);
    EXPECT_EQ(rig.run(bufferOf(frame, 1)), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
    filter.setParameter(flatPsdParameter("psdFpn"));
    EXPECT_NE(rig.run(bufferOf(frame, 2)), nullptr);

    // Setting a PSD always marks the filter dirty; the working levels read back.
    EXPECT_FALSE(filter.isDirty());
    filter.setParameter(flatPsdParameter("psdFpn"));
    EXPECT_TRUE(filter.isDirty());
    filter.setParameter(Parameter("useNoiseEstimation", false));
    filter.setParameter(Parameter("sigmaFpn", 1.25f));
    rig.run(bufferOf(frame, 3));
    filter.getParameter("sigmaFpn", read);
    EXPECT_EQ(read.getAsFloat(), 1.25f);
}

double denoisePsnr(cv::Mat const& image, cv::Mat const& truth) {
    double const mse = cv::norm(image, truth, cv::NORM_L2SQR) / static_cast<double>(truth.total());
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(CPU2DDenoiseFilter, GainsOnANoisyStaticScene) {
    for (float sigma : {4.0f, 10.0f}) {
        SCOPED_TRACE(::testing::Message() << "sigma " << sigma);
        quarn::testing::gas::GasSequenceOptions options;
        options.size = {160, 120};
        options.frames = 2;
        options.jitter = 0;
        options.noiseSigma = sigma;
        options.sceneGain = 0.1f;
        options.target = quarn::testing::gas::GasTarget::none;
        auto const sequence = quarn::testing::gas::makeGasSequence(314, options);
        quarn::testing::gas::GasSequenceOptions clean = options;
        clean.noiseSigma = 0.0f;
        cv::Mat const truth = quarn::testing::gas::makeGasSequence(314, clean).frames[0];

        DenoiseRig rig("2DDenoiseFilter");
        denoiseWithFlatModel(*rig.filter, sigma, 0.0f, 2.5f);
        std::vector<double> gains;
        for (std::size_t k = 0; k < 2; ++k) {
            cv::Mat const out = denoisedOutputOf(rig.run(bufferOf(sequence.frames[k], k + 1)));
            ASSERT_FALSE(out.empty());
            gains.push_back(denoisePsnr(out, truth) - denoisePsnr(sequence.frames[k], truth));
        }
        cv::Mat noisy16;
        sequence.frames[1].convertTo(noisy16, CV_16U);
        cv::Mat anchor16;
        cv::fastNlMeansDenoising(noisy16, anchor16, std::vector<float>{sigma}, 7, 21, cv::NORM_L1);
        cv::Mat anchor;
        anchor16.convertTo(anchor, CV_32F);
        std::cout << "[ 2-D denoise ] sigma " << sigma << ": gain frame 1 " << gains[0] << " dB, frame 2 " << gains[1]
                  << " dB; fastNlMeansDenoising " << denoisePsnr(anchor, truth) - denoisePsnr(sequence.frames[1], truth)
                  << " dB\n";
        EXPECT_GE(gains[0], 4.0);
        EXPECT_GE(gains[1], 6.0);
        EXPECT_GE(gains[1], gains[0] + 1.0);
    }
}

// With estimation on, the level follows the estimator's damped update (damping 0.85, its
// default): the first frame moves it to δ·σ0 + (1 − δ)·√(σ² − σF0²). From the second frame on
// the damping weighs both the observations and the fitted level, and the temporal rows pin the
// random variance, so each frame closes (1 − δ)² ≈ 2.25 % of the gap to σ: about 0.1 per frame
// here, 5.52 after 8 frames, 7.29 after 30 (a gap under 25 % takes 34 frames).
TEST(CPU2DDenoiseFilter, EstimatesTheRandomNoiseLevelAtTheDampedRate) {
    constexpr float kSigma = 10.0f;
    constexpr float kStartRnd = 3.9589078f;
    constexpr float kStartFpn = 3.8338728f;
    constexpr float kDamping = 0.85f;
    DenoiseRig rig("2DDenoiseFilter");
    rig.filter->setParameter(flatPsdParameter("psdRnd"));
    rig.filter->setParameter(flatPsdParameter("psdFpn"));
    cv::RNG rng(8);
    Parameter level;
    double expected = kDamping * kStartRnd + (1.0 - kDamping) * std::sqrt(kSigma * kSigma - kStartFpn * kStartFpn);
    for (int k = 0; k < 30; ++k) {
        cv::Mat frame(120, 160, CV_32F);
        rng.fill(frame, cv::RNG::NORMAL, 1000.0, kSigma);
        ASSERT_NE(rig.run(bufferOf(frame, k + 1)), nullptr);
        rig.filter->getParameter("sigmaRnd", level);
        if (k > 0) expected += (1.0 - kDamping) * (1.0 - kDamping) * (kSigma - expected);
        EXPECT_NEAR(level.getAsFloat(), expected, 0.01 * expected) << "frame " << k + 1;
        if (k == 7 || k == 29) {
            std::cout << "[ 2-D denoise ] estimated sigmaRnd after " << k + 1 << " frames of sigma 10: "
                      << level.getAsFloat() << " (damped rule " << expected << ")\n";
        }
    }
}

}  // namespace
}  // namespace quarn::filterChain
