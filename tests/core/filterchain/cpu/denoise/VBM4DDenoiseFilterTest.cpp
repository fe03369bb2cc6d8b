// The VBM4D denoise filter: its sequencing, the filter rules through its pins, the limits it
// keeps, and quality on synthetic sequences against plain averaging and OpenCV's denoisers.

#include "core/filterchain/cpu/denoise/CPUVBM4DDenoiseFilter.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <sys/mman.h>

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/analysis/GeneratePSD.h"
#include "core/filterchain/cpu/denoise/BlockMatchingKernels.h"
#include "core/filterchain/cpu/denoise/ParallelBlockMatch.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"
#include "tests/core/filterchain/cpu/DenoiseScenes.h"
#include "tests/core/filterchain/cpu/KernelFixtures.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {

// The filter's NUC map, kept private for tests.
struct VbmFilterAccess {
    static CPUBuffer const& nucImage(CPUVBM4DDenoiseFilter const& filter) { return filter.getNucImage(); }
};
namespace {

using VbmFilterPtr = std::unique_ptr<CPUVBM4DDenoiseFilter, FilterRelease>;

VbmFilterPtr makeVbmFilter() {
    FilterPtr filter = FilterFactory::instance().create(DeviceType::cpu, "VBM4DDenoiseFilter", nullptr);
    auto* vbm = dynamic_cast<CPUVBM4DDenoiseFilter*>(filter.get());
    EXPECT_NE(vbm, nullptr);
    filter.release();
    return VbmFilterPtr(vbm);
}

// A filter whose output goes into a sink.
struct VbmRig {
    VbmFilterPtr filter = makeVbmFilter();
    FilterPtr sink{BufferSinkFilter::create()};
    VbmRig() { filter->getOutputPin()->connect(*dynamic_cast<InputPin*>(sink->getPin("input"))); }
    FilterResult push(CPUBuffer const& frame) { return filter->getInputPin()->receive(frame); }
    CPUBuffer const& output() const {
        return *dynamic_cast<CPUBuffer const*>(dynamic_cast<BufferSinkFilter const&>(*sink).getBuffer());
    }
};

CPUBuffer vbmBufferOf(cv::Mat const& frame, PixelType type, EnumFlags<Buffer::Flag> flags = {}) {
    CPUBuffer buffer(frame.cols, frame.rows, type, flags);
    cv::Mat converted;
    frame.convertTo(converted, type == PixelType::u16c1 ? CV_16U : CV_32F);
    for (int y = 0; y < frame.rows; ++y) {
        std::memcpy(buffer.getData(0, y), converted.ptr(y), static_cast<std::size_t>(frame.cols) * converted.elemSize());
    }
    static std::uint64_t nextIndex = 0;
    buffer.setFrameIndex(++nextIndex);
    return buffer;
}

cv::Mat vbmMatOf(CPUBuffer const& buffer) {
    cv::Mat out(buffer.height, buffer.width, CV_32F);
    for (int y = 0; y < buffer.height; ++y) {
        for (int x = 0; x < buffer.width; ++x) {
            out.at<float>(y, x) = buffer.pixelType == PixelType::u16c1
                                      ? reinterpret_cast<std::uint16_t const*>(buffer.getData(0, y))[x]
                                      : reinterpret_cast<float const*>(buffer.getData(0, y))[x];
        }
    }
    return out;
}

// A two-dimensional array of sizes {rows, cols} over a continuous float matrix's elements.
detail::EmxReal32 vbmArrayOver(cv::Mat& matrix) {
    return detail::EmxReal32(emxCreateWrapper_real32_T(matrix.ptr<float>(), matrix.rows, matrix.cols));
}

// Runs the VBM4D step directly on a sequence; returns the outputs. The outputs are wrappers of
// frames of the input's size, or, with `grownOutputs`, empty arrays that the step sizes.
std::vector<cv::Mat> vbmRunDirect(CPUVBM4DDenoiseFilter& filter, std::vector<cv::Mat> const& frames, int latency,
                                  std::vector<cv::Mat>* nucMaps = nullptr, int step = 3, bool grownOutputs = false) {
    std::vector<cv::Mat> outputs;
    int const window[2] = {5, 2};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        cv::Mat in = frames[i].clone();
        cv::Mat out(in.size(), CV_32F);
        cv::Mat nuc(in.size(), CV_32F);
        detail::EmxReal32 const inArray = vbmArrayOver(in);
        detail::EmxReal32 const outArray = grownOutputs ? detail::newEmxReal32() : vbmArrayOver(out);
        detail::EmxReal32 const nucArray = grownOutputs ? detail::newEmxReal32() : vbmArrayOver(nuc);
        filter.VBM4D(inArray.get(), in.rows, in.cols, window, step, 1.0f, 14.593f, 11.3559f, 12.0f, 12.0f,
                     psdRndCorelet120x160, psdFpnCorelet120x160, false, latency, i == 0, outArray.get(),
                     nucArray.get());
        if (grownOutputs) {
            for (auto const* array : {outArray.get(), nucArray.get()}) {
                EXPECT_EQ(array->dimensionCount, 2);
                EXPECT_EQ(array->sizes[0], in.rows);
                EXPECT_EQ(array->sizes[1], in.cols);
            }
            cv::Mat(in.size(), CV_32F, outArray->elements).copyTo(out);
            cv::Mat(in.size(), CV_32F, nucArray->elements).copyTo(nuc);
        }
        outputs.push_back(out);
        if (nucMaps != nullptr) nucMaps->push_back(nuc);
    }
    return outputs;
}

TEST(VBM4DSequencing, OutputsAreDelayedByTheLatencyAndFiniteAndTheMapStaysZeroWithoutNuc) {
    // Frames at distinct levels, so each output names the frame it came from.
    std::vector<cv::Mat> frames;
    cv::RNG rng(3);
    for (int i = 0; i < 6; ++i) {
        cv::Mat f(40, 48, CV_32F);
        rng.fill(f, cv::RNG::NORMAL, 1000.0 * (i + 1), 5.0);
        frames.push_back(f);
    }
    auto filter = makeVbmFilter();
    filter->setEnableSBNUC(false);
    std::vector<cv::Mat> nuc;
    std::vector<cv::Mat> const out = vbmRunDirect(*filter, frames, 2, &nuc);
    EXPECT_EQ(cv::countNonZero(out[0]), 0);
    EXPECT_EQ(cv::countNonZero(out[1]), 0);
    for (int i = 2; i < 6; ++i) {
        EXPECT_NEAR(cv::mean(out[static_cast<std::size_t>(i)])[0], 1000.0 * (i - 1), 5.0) << i;
    }
    for (auto const& map : nuc) EXPECT_EQ(cv::countNonZero(map), 0);

    // Before the first matching pass a frame's output is its input.
    auto direct = makeVbmFilter();
    std::vector<cv::Mat> const first = vbmRunDirect(*direct, {frames[0], frames[1]}, 0);
    for (int i = 0; i < 2; ++i) {
        for (int p = 0; p < 40 * 48; ++p) {
            ASSERT_FLOAT_EQ(first[static_cast<std::size_t>(i)].ptr<float>()[p], frames[static_cast<std::size_t>(i)].ptr<float>()[p]);
        }
    }

    // Constant frames: the range floor keeps every result finite.
    auto flat = makeVbmFilter();
    std::vector<cv::Mat> const constant(5, cv::Mat(24, 24, CV_32F, cv::Scalar(500.0)));
    for (auto const& o : vbmRunDirect(*flat, constant, 1)) EXPECT_TRUE(cv::checkRange(o));
}

// The step takes its frame and outputs as numeric arrays and gives the outputs the frame's
// size: empty arrays come back {height, width} holding what wrappers of frames of that size
// receive in place. On one thread, so that the two runs accumulate in one order.
TEST(VBM4DSequencing, TheStepSizesItsOutputArraysToTheFrame) {
    test::ScopedThreads const oneThread(1);
    std::vector<cv::Mat> frames;
    cv::RNG rng(12);
    for (int i = 0; i < 4; ++i) {
        cv::Mat f(24, 40, CV_32F);
        rng.fill(f, cv::RNG::NORMAL, 1000.0 + 10.0 * i, 8.0);
        frames.push_back(f);
    }
    auto wrapped = makeVbmFilter();
    auto grown = makeVbmFilter();
    std::vector<cv::Mat> wrappedNuc;
    std::vector<cv::Mat> grownNuc;
    std::vector<cv::Mat> const intoFrames = vbmRunDirect(*wrapped, frames, 1, &wrappedNuc);
    std::vector<cv::Mat> const intoGrown = vbmRunDirect(*grown, frames, 1, &grownNuc, 3, true);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(cv::norm(intoFrames[i], intoGrown[i], cv::NORM_INF), 0.0) << i;
        EXPECT_EQ(cv::norm(wrappedNuc[i], grownNuc[i], cv::NORM_INF), 0.0) << i;
    }
    EXPECT_GT(cv::countNonZero(intoGrown.back()), 0);

    // A frame array of another shape is refused before anything is written.
    cv::Mat frame = frames[0].clone();
    detail::EmxReal32 const flipped(emxCreateWrapper_real32_T(frame.ptr<float>(), frame.cols, frame.rows));
    detail::EmxReal32 const out = detail::newEmxReal32();
    detail::EmxReal32 const nuc = detail::newEmxReal32();
    int const window[2] = {5, 2};
    EXPECT_THROW(grown->VBM4D(flipped.get(), frame.rows, frame.cols, window, 3, 1.0f, 14.593f, 11.3559f, 0.0f, 0.0f,
                              psdRndCorelet120x160, psdFpnCorelet120x160, false, 1, false, out.get(), nuc.get()),
                 std::invalid_argument);
    EXPECT_EQ(out->sizes[0], 0);
}

TEST(VBM4DSequencing, ADirectStepRefusesFramesWithoutABlockAndClampsItsGridStep) {
    cv::Mat frame(16, 16, CV_32F);
    cv::RNG(5).fill(frame, cv::RNG::NORMAL, 1000.0, 5.0);
    auto stepZero = makeVbmFilter();
    auto stepOne = makeVbmFilter();
    std::vector<cv::Mat> const sequence = {frame, frame, frame};
    std::vector<cv::Mat> const zero = vbmRunDirect(*stepZero, sequence, 0, nullptr, 0);
    std::vector<cv::Mat> const one = vbmRunDirect(*stepOne, sequence, 0, nullptr, 1);
    for (std::size_t i = 0; i < sequence.size(); ++i) EXPECT_EQ(cv::norm(zero[i], one[i], cv::NORM_INF), 0.0) << i;

    for (cv::Size const size : {cv::Size(7, 16), cv::Size(16, 7)}) {
        auto filter = makeVbmFilter();
        cv::Mat small(size, CV_32F, cv::Scalar(1000.0f));
        std::vector<cv::Mat> const frames = {small};
        EXPECT_THROW(vbmRunDirect(*filter, frames, 0), std::invalid_argument) << size;
    }
}

// A window of more slots than the matching pass holds, or with a negative count, is refused
// before anything is sized or matched; the largest window it holds still runs.
TEST(VBM4DSequencing, ADirectStepRefusesAWindowItsMatchingCannotHold) {
    cv::Mat frame(16, 16, CV_32F);
    cv::RNG(7).fill(frame, cv::RNG::NORMAL, 1000.0, 5.0);
    struct Case {
        int past;
        int future;
        bool refused;
    };
    for (Case const c : {Case{5, 5, true}, Case{8, 0, true}, Case{3, -1, true}, Case{-1, 2, true},
                         Case{5, 2, false}, Case{0, 7, false}}) {
        SCOPED_TRACE(std::to_string(c.past) + ", " + std::to_string(c.future));
        CPUVBM4DDenoiseFilter filter;
        int const window[2] = {c.past, c.future};
        for (int i = 0; i < 9; ++i) {
            cv::Mat in = frame.clone();
            cv::Mat out(in.size(), CV_32F);
            cv::Mat nuc(in.size(), CV_32F);
            detail::EmxReal32 const inArray = vbmArrayOver(in);
            detail::EmxReal32 const outArray = vbmArrayOver(out);
            detail::EmxReal32 const nucArray = vbmArrayOver(nuc);
            auto const step = [&] {
                filter.VBM4D(inArray.get(), in.rows, in.cols, window, 3, 1.0f, 14.593f, 11.3559f, 12.0f, 12.0f,
                             psdRndCorelet120x160, psdFpnCorelet120x160, false, 0, i == 0, outArray.get(),
                             nucArray.get());
            };
            if (c.refused) {
                EXPECT_THROW(step(), std::invalid_argument);
            } else {
                EXPECT_NO_THROW(step());
                EXPECT_TRUE(cv::checkRange(out));
            }
        }
    }
}

// The step's matching threshold comes from σ_eff² = mean of (psdRnd · σr² + psdFpn · σf²) ·
// w[u + v] with w = 17.1218, 17.1218, 2.1402, 0.6341, 0.2675, 0.137, …; for flat frames the
// range is ε and the threshold is range² · (304.85812 x² + 17.237219 x + 0.45639455), x =
// σ_eff / range. Two flat frames d apart are 64 · d² apart. A window of one past and one
// future slot: the second call matches the first frame against the second. Grouped, the pair's
// difference falls under the hard threshold (λ² · psdRnd[0] · σr²) and the first frame's output
// moves halfway to the second; alone, it stays as it was.
// Arrays freed and made again are sized by the next step; without a restart asked for, the noise
// estimate goes on from its history. With the reference the newest frame, that step's own
// matching already shows it: its result differs from a restart's.
TEST(VBM4DSequencing, AWindowSizedAgainAfterItsArraysWereFreedRestartsOnlyWhenAsked) {
    test::DenoiseSequence const seq = test::makeDenoiseSequence(32, 32, 5, {}, 43u);
    cv::Mat outputs[2];
    for (bool const restart : {false, true}) {
        CPUVBM4DDenoiseFilter filter;
        int const window[2] = {2, 0};
        for (std::size_t i = 0; i < seq.noisy.size(); ++i) {
            if (i == 4) filter.VBM4D_terminate();
            cv::Mat in = seq.noisy[i].clone();
            cv::Mat out(in.size(), CV_32F);
            cv::Mat nuc(in.size(), CV_32F);
            detail::EmxReal32 const inArray = vbmArrayOver(in);
            detail::EmxReal32 const outArray = vbmArrayOver(out);
            detail::EmxReal32 const nucArray = vbmArrayOver(nuc);
            filter.VBM4D(inArray.get(), in.rows, in.cols, window, 3, 1.0f, 14.593f, 11.3559f, 12.0f, 12.0f,
                         psdRndCorelet120x160, psdFpnCorelet120x160, false, 0, i == 0 || (restart && i == 4),
                         outArray.get(), nucArray.get());
            EXPECT_TRUE(cv::checkRange(out));
            outputs[restart ? 1 : 0] = out;
        }
    }
    EXPECT_GT(cv::norm(outputs[0], outputs[1], cv::NORM_INF), 1.0);
}

TEST(VBM4DSequencing, FlatFramesAreGroupedExactlyWhileTheirDistanceIsBelowTheThreshold) {
    // σr 8 and σf 0; psdRnd 1 at (0, 0) and 100 at (0, 5): σ_eff² = w[0] + 100 · w[5].
    std::vector<float> psdRnd(64, 0.0f);
    psdRnd[0] = 1.0f;
    psdRnd[5] = 100.0f;
    std::vector<float> const psdFpn(64, 0.0f);
    double const epsilon = 1.1920929e-07;
    double const x = std::sqrt(17.1218 + 100.0 * 0.137) / epsilon;
    double const threshold = epsilon * epsilon * (304.85812 * x * x + 17.237219 * x + 0.45639455);
    struct Case {
        char const* name;
        double distance;
        bool grouped;
    };
    // The margins are a third of what the threshold moves by with the eight-digit weights of
    // getBMParams (about 0.77 lower).
    Case const cases[] = {{"just below", threshold - 0.25, true}, {"just above", threshold + 0.25, false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        float const level = 1000.0f;
        float const next = level + static_cast<float>(std::sqrt(c.distance / 64.0));
        double const d = static_cast<double>(next) - level;
        ASSERT_EQ(64.0 * d * d < threshold, c.grouped);
        auto filter = makeVbmFilter();
        filter->setUseNoiseEstimation(false);
        filter->setEnableSBNUC(false);
        int const window[2] = {0, 1};
        cv::Mat out(16, 16, CV_32F);
        cv::Mat nuc(16, 16, CV_32F);
        for (float value : {level, next}) {
            cv::Mat in(16, 16, CV_32F, cv::Scalar(value));
            detail::EmxReal32 const inArray = vbmArrayOver(in);
            detail::EmxReal32 const outArray = vbmArrayOver(out);
            detail::EmxReal32 const nucArray = vbmArrayOver(nuc);
            filter->VBM4D(inArray.get(), 16, 16, window, 4, 4.0f, 8.0f, 0.0f, 0.0f, 0.0f, psdRnd.data(),
                          psdFpn.data(), false, 1, value == level, outArray.get(), nucArray.get());
        }
        double const expected = c.grouped ? level + d / 2.0 : level;
        double low = 0.0;
        double high = 0.0;
        cv::minMaxLoc(out, &low, &high);
        EXPECT_NEAR(low, expected, 0.01);
        EXPECT_NEAR(high, expected, 0.01);
    }
}

TEST(VBM4DSequencing, BlockGridAndShifts) {
    // The rows of a 120 × 160 frame (160 high) with shift 0 and step 3.
    auto const rows = blockMatching::gridPositions(0, 3, 153);
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0], 1);
    EXPECT_EQ(rows[1], 1);
    EXPECT_EQ(rows[2], 4);
    EXPECT_EQ(rows[rows.size() - 2], 151);
    EXPECT_EQ(rows.back(), 153);
    // Step 3: reference frames 1 … 9 use these shifts, then frame 10 starts again.
    int const expected[10][2] = {{0, 0}, {2, 2}, {2, 0}, {0, 2}, {1, 1}, {2, 1}, {1, 2}, {1, 0}, {0, 1}, {0, 0}};
    for (int f = 1; f <= 10; ++f) {
        double shift[2];
        GetShift(shift, f, 3);
        EXPECT_EQ(shift[0], expected[f - 1][0]);
        EXPECT_EQ(shift[1], expected[f - 1][1]);
    }
}

TEST(VBM4DFilter, ChoosesSpectraAndSigmasBySize) {
    struct Case {
        int width, height;
        bool rnd, fpn;  // user spectra given
        float sigmaRnd, sigmaFpn;
    };
    float const table[64] = {1.0f};
    Case const cases[] = {
        {120, 160, false, false, 14.593f, 11.3559f},
        {160, 120, false, false, 16.1813f, 10.458f},
        {160, 120, true, false, 16.1813f, 10.458f},  // one spectrum alone is ignored
        {160, 120, true, true, 5.0f, 6.0f},          // the user's sigmas stay
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " " << c.rnd << c.fpn);
        VbmRig rig;
        if (c.rnd) rig.filter->setPsdRnd(table);
        if (c.fpn) rig.filter->setPsdFpn(table);
        rig.filter->setSigmaRnd(5.0f);
        rig.filter->setSigmaFpn(6.0f);
        cv::Mat frame(c.height, c.width, CV_32F, cv::Scalar(4000.0));
        ASSERT_TRUE(isSuccess(rig.push(vbmBufferOf(frame, PixelType::u16c1))));
        EXPECT_FLOAT_EQ(rig.filter->getSigmaRnd(), c.sigmaRnd);
        EXPECT_FLOAT_EQ(rig.filter->getSigmaFpn(), c.sigmaFpn);
    }
}

TEST(VBM4DFilter, FrameRulesAndRefusals) {
    test::LogCapture::instance();
    test::DenoiseSequence const seq = test::makeDenoiseSequence(48, 40, 6, {}, 5u);
    VbmRig rig;
    rig.filter->setLatency(0);
    CPUBuffer frame = vbmBufferOf(seq.noisy[0], PixelType::u16c1);
    ASSERT_TRUE(isSuccess(rig.push(frame)));
    FrameId const first = rig.output().getFrameId();
    // The same frame again is not recomputed.
    ASSERT_TRUE(isSuccess(rig.push(frame)));
    EXPECT_EQ(rig.output().getFrameId(), first);

    // Refused types and sizes: errc 2, nothing changes.
    for (auto const& refused : {CPUBuffer(48, 40, PixelType::u8c1), CPUBuffer(48, 40, PixelType::f32c2),
                                CPUBuffer(7, 7, PixelType::f32c1), CPUBuffer(7, 40, PixelType::u16c1)}) {
        FilterResult const result = rig.push(refused);
        EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
    }
    EXPECT_EQ(rig.output().getFrameId(), first);

    // A latency change restarts the denoiser: the next output is the first of a new run
    // (zeros with latency 1); a sigma change does not.
    CPUBuffer next = vbmBufferOf(seq.noisy[1], PixelType::u16c1);
    rig.filter->setLatency(1);
    ASSERT_TRUE(isSuccess(rig.push(next)));
    EXPECT_EQ(cv::countNonZero(vbmMatOf(rig.output())), 0);
    CPUBuffer third = vbmBufferOf(seq.noisy[2], PixelType::u16c1);
    rig.filter->setSigmaRnd(20.0f);
    ASSERT_TRUE(isSuccess(rig.push(third)));
    EXPECT_GT(cv::countNonZero(vbmMatOf(rig.output())), 0);
}

TEST(VBM4DFilter, InPlaceCopyingPaddedAndThreadsAgree) {
    test::DenoiseSequence const seq = test::makeDenoiseSequence(61, 40, 6, {}, 7u);
    auto runAll = [&](PixelType type, EnumFlags<Buffer::Flag> flags, bool inPlace) {
        VbmRig rig;
        rig.filter->setLatency(1);
        rig.filter->setUseNoiseEstimation(false);
        std::vector<cv::Mat> outputs;
        for (auto const& noisy : seq.noisy) {
            CPUBuffer frame = vbmBufferOf(noisy, type, flags);
            CPUBuffer const before = frame;
            if (inPlace) {
                rig.filter->setInline(true);
                EXPECT_TRUE(isSuccess(rig.filter->getInputPin()->receiveInline(frame)));
                outputs.push_back(vbmMatOf(frame));
            } else {
                EXPECT_TRUE(isSuccess(rig.push(frame)));
                outputs.push_back(vbmMatOf(rig.output()));
                // The copying update never writes the caller's frame.
                EXPECT_EQ(cv::norm(vbmMatOf(frame), vbmMatOf(before), cv::NORM_INF), 0.0);
            }
        }
        return outputs;
    };
    auto near = [](std::vector<cv::Mat> const& a, std::vector<cv::Mat> const& b, double tolerance) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_LE(cv::norm(a[i], b[i], cv::NORM_INF), tolerance * (1.0 + cv::norm(a[i], cv::NORM_INF))) << i;
        }
    };
    std::vector<cv::Mat> const packed = runAll(PixelType::f32c1, Buffer::Flag::noPadding, false);
    std::vector<cv::Mat> const padded = runAll(PixelType::f32c1, {}, false);
    near(packed, padded, 1e-3);
    near(packed, runAll(PixelType::f32c1, {}, true), 1e-3);
    near(runAll(PixelType::u16c1, {}, false), runAll(PixelType::u16c1, {}, true), 1e-3);
    int const threads = cv::getNumThreads();
    cv::setNumThreads(1);
    std::vector<cv::Mat> const single = runAll(PixelType::f32c1, Buffer::Flag::noPadding, false);
    cv::setNumThreads(threads);
    near(packed, single, 1e-3);
}

// A frame denoised in place and then pushed again through the copying update gets the result
// of that frame, not whatever the copying output held before.
TEST(VBM4DFilter, AFrameDenoisedInPlaceThenPushedForACopyGetsItsOwnResult) {
    test::DenoiseSequence const seq = test::makeDenoiseSequence(48, 40, 2, {}, 29u);
    for (PixelType const type : {PixelType::f32c1, PixelType::u16c1}) {
        VbmRig rig;
        rig.filter->setLatency(0);
        rig.filter->setUseNoiseEstimation(false);
        ASSERT_TRUE(isSuccess(rig.push(vbmBufferOf(seq.noisy[0], type))));
        CPUBuffer frame = vbmBufferOf(seq.noisy[1], type);
        rig.filter->setInline(true);
        ASSERT_TRUE(isSuccess(rig.filter->getInputPin()->receiveInline(frame)));
        cv::Mat const denoised = vbmMatOf(frame);
        rig.filter->setInline(false);
        ASSERT_TRUE(isSuccess(rig.push(frame)));
        EXPECT_EQ(cv::norm(vbmMatOf(rig.output()), denoised, cv::NORM_INF), 0.0) << static_cast<int>(type);
        EXPECT_EQ(rig.output().getFrameIndex(), frame.getFrameIndex()) << static_cast<int>(type);
    }
}

TEST(VBM4DFilter, LatencyNotBelowTheWindowRunsWithTheLastSlotAndWarnsOnce) {
    auto& capture = test::LogCapture::instance();
    VbmRig rig;
    rig.filter->setMaxFrames(4);
    rig.filter->setLatency(7);
    rig.filter->setStepSize(40);
    test::DenoiseSequence const seq = test::makeDenoiseSequence(32, 32, 5, {}, 9u);
    capture.take();
    for (auto const& noisy : seq.noisy) ASSERT_TRUE(isSuccess(rig.push(vbmBufferOf(noisy, PixelType::f32c1))));
    int warnings = 0;
    for (auto const& line : capture.take()) warnings += line.level == "warning" ? 1 : 0;
    EXPECT_EQ(warnings, 2);  // one for the latency, one for the step
    EXPECT_EQ(rig.filter->getLatency(), 7);
    EXPECT_GT(cv::countNonZero(vbmMatOf(rig.output())), 0);

    // A first step of 0 runs as 1, also with its one warning.
    VbmRig stepZero;
    stepZero.filter->setStepSize(0);
    for (auto const& noisy : seq.noisy) ASSERT_TRUE(isSuccess(stepZero.push(vbmBufferOf(noisy, PixelType::f32c1))));
    warnings = 0;
    for (auto const& line : capture.take()) warnings += line.level == "warning" ? 1 : 0;
    EXPECT_EQ(warnings, 1);
}

TEST(VBM4DFilter, EveryWindowSizeDenoisesAStream) {
    // A window of one frame has no other slot: its numbering stays inside the one it has.
    test::DenoiseSequence const seq = test::makeDenoiseSequence(32, 32, 4, {}, 5u);
    for (int maxFrames = 1; maxFrames <= 8; ++maxFrames) {
        SCOPED_TRACE(maxFrames);
        VbmRig rig;
        rig.filter->setMaxFrames(maxFrames);
        for (auto const& noisy : seq.noisy) ASSERT_TRUE(isSuccess(rig.push(vbmBufferOf(noisy, PixelType::f32c1))));
        EXPECT_TRUE(cv::checkRange(vbmMatOf(rig.output())));
    }
}

// The PSD-estimation branch, for VBM4D and BM3D: eight frames pass through unchanged while the
// factory's generator collects them; then the filter holds the generator's spectra and levels
// and denoises as a filter given those very values does, and unlike one on its built-in tables.
TEST(VBM4DFilter, LearnsItsSpectraFromEightFramesThenDenoisesWithThem) {
    int const learned = 8;
    test::DenoiseSequence const seq = test::makeDenoiseSequence(64, 48, learned + 6, test::DenoiseNoise{}, 61u);
    GeneratePSD reference;
    reference.setNumPSDFrames(learned);
    PSDs expected;
    bool done = false;
    for (int i = 0; i < learned; ++i) {
        reference.generatePSDsWithRowCol(vbmBufferOf(seq.noisy[static_cast<std::size_t>(i)], PixelType::u16c1),
                                         expected, done);
    }
    ASSERT_TRUE(done);
    ASSERT_TRUE(std::isfinite(expected.sigmaRnd) && expected.sigmaRnd > 0.0f);

    for (bool const bm3d : {false, true}) {
        SCOPED_TRACE(bm3d ? "BM3D" : "VBM4D");
        VbmRig learning;
        VbmRig given;
        VbmRig builtIn;
        for (VbmRig* rig : {&learning, &given, &builtIn}) rig->filter->setUseBM3D(bm3d);
        learning.filter->setPsdEstimationRequested(true);
        for (int i = 0; i < learned; ++i) {
            cv::Mat const& frame = seq.noisy[static_cast<std::size_t>(i)];
            ASSERT_TRUE(isSuccess(learning.push(vbmBufferOf(frame, PixelType::u16c1))));
            EXPECT_EQ(cv::norm(vbmMatOf(learning.output()), frame, cv::NORM_INF), 0.0) << "frame " << i;
        }
        ASSERT_EQ(learning.filter->getPsdRnd().size(), 64u);
        ASSERT_EQ(learning.filter->getPsdFpn().size(), 64u);
        EXPECT_EQ(std::memcmp(learning.filter->getPsdRnd().data(), expected.psdRnd, sizeof expected.psdRnd), 0);
        EXPECT_EQ(std::memcmp(learning.filter->getPsdFpn().data(), expected.psdFpn, sizeof expected.psdFpn), 0);
        EXPECT_EQ(learning.filter->getSigmaRnd(), expected.sigmaRnd);
        EXPECT_EQ(learning.filter->getSigmaFpn(), expected.sigmaFpn);

        given.filter->setParameter(Parameter("sigmaRnd", expected.sigmaRnd));
        given.filter->setParameter(Parameter::fromBlob("psdRnd", expected.psdRnd, sizeof expected.psdRnd));
        given.filter->setParameter(Parameter("sigmaFpn", expected.sigmaFpn));
        given.filter->setParameter(Parameter::fromBlob("psdFpn", expected.psdFpn, sizeof expected.psdFpn));
        cv::Mat learnedOut;
        cv::Mat givenOut;
        cv::Mat builtInOut;
        for (std::size_t i = learned; i < seq.noisy.size(); ++i) {
            ASSERT_TRUE(isSuccess(learning.push(vbmBufferOf(seq.noisy[i], PixelType::u16c1))));
            ASSERT_TRUE(isSuccess(given.push(vbmBufferOf(seq.noisy[i], PixelType::u16c1))));
            ASSERT_TRUE(isSuccess(builtIn.push(vbmBufferOf(seq.noisy[i], PixelType::u16c1))));
            learnedOut = vbmMatOf(learning.output());
            givenOut = vbmMatOf(given.output());
            builtInOut = vbmMatOf(builtIn.output());
        }
        EXPECT_GT(cv::mean(learnedOut)[0], 7000.0);
        // Aggregation order may move a value across a rounding step.
        EXPECT_LE(cv::norm(learnedOut, givenOut, cv::NORM_INF), 1.0);
        EXPECT_GT(cv::norm(learnedOut, builtInOut, cv::NORM_INF), 5.0);

        // Learning again after a change of frame size, even in the middle of a collection,
        // starts over at the new size: eight frames of it complete the estimate.
        learning.filter->setPsdEstimationRequested(true);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(isSuccess(learning.push(vbmBufferOf(seq.noisy[0], PixelType::u16c1))));
        for (int i = 0; i < learned; ++i) {
            cv::Mat turned;
            cv::transpose(seq.noisy[static_cast<std::size_t>(i)], turned);
            EXPECT_TRUE(isSuccess(learning.push(vbmBufferOf(turned, PixelType::u16c1)))) << "frame " << i;
        }
        EXPECT_NE(std::memcmp(learning.filter->getPsdRnd().data(), expected.psdRnd, sizeof expected.psdRnd), 0);
        EXPECT_EQ(learning.output().width, 48);
        EXPECT_GT(cv::mean(vbmMatOf(learning.output()))[0], 7000.0);
    }
}

TEST(VBM4DQuality, BeatsTheTemporalAverageOfItsWindow) {
    int const frames = 31;
    test::DenoiseSequence const seq = test::makeDenoiseSequence(120, 160, frames, {}, 11u);
    VbmRig rig;
    rig.filter->setLatency(2);
    std::vector<cv::Mat> outputs;
    for (auto const& noisy : seq.noisy) {
        ASSERT_TRUE(isSuccess(rig.push(vbmBufferOf(noisy, PixelType::u16c1))));
        outputs.push_back(vbmMatOf(rig.output()));
    }
    double ours = 0.0;
    double average = 0.0;
    double nlm = 0.0;
    int count = 0;
    for (int t = 10; t < frames - 2; ++t) {
        // Output t + 2 is the estimate of frame t; the average takes frames t − 5 … t + 2.
        cv::Mat mean = cv::Mat::zeros(160, 120, CV_32F);
        for (int k = t - 5; k <= t + 2; ++k) mean += seq.noisy[static_cast<std::size_t>(k)] / 8.0;
        ours += test::denoisePsnr(seq.clean[static_cast<std::size_t>(t)], outputs[static_cast<std::size_t>(t + 2)]);
        average += test::denoisePsnr(seq.clean[static_cast<std::size_t>(t)], mean);
        if (t % 10 == 0) {
            // OpenCV's multi-frame denoiser takes 8-bit frames only: scaled there and back.
            double const low = 7000.0;
            double const scale = 255.0 / 3000.0;
            std::vector<cv::Mat> window;
            for (int k = t - 2; k <= t + 2; ++k) {
                cv::Mat u8;
                seq.noisy[static_cast<std::size_t>(k)].convertTo(u8, CV_8U, scale, -low * scale);
                window.push_back(u8);
            }
            cv::Mat denoised;
            cv::fastNlMeansDenoisingMulti(window, denoised, 2, 5, static_cast<float>(25.0 * scale), 7, 21);
            cv::Mat f;
            denoised.convertTo(f, CV_32F, 1.0 / scale, low);
            nlm += test::denoisePsnr(seq.clean[static_cast<std::size_t>(t)], f);
        }
        ++count;
    }
    ours /= count;
    average /= count;
    std::printf("VBM4D PSNR %.2f dB, temporal average %.2f dB, fastNlMeansDenoisingMulti %.2f dB\n", ours, average,
                nlm / 2.0);
    EXPECT_GT(ours, average + 1.0);
}

}  // namespace
}  // namespace quarn::filterChain

namespace quarn::filterChain {
namespace {

// The exact bits of one BM3D frame (crc32 of the output), pinned at every instruction-set tier.
TEST(BM3DFrame, KeepsItsPinnedBitsAtEveryTier) {
    int const width = 64;
    int const height = 48;
    cv::Mat in(height, width, CV_32F);
    cv::RNG rng(3);
    rng.fill(in, cv::RNG::NORMAL, 5000.0, 300.0);
    cv::GaussianBlur(in, in, cv::Size(5, 5), 2.0);
    cv::Mat noise(height, width, CV_32F);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 15.0);
    in += noise;
    for (test::InstructionSet set : test::availableInstructionSets()) {
        SCOPED_TRACE(test::nameOf(set));
        test::InstructionSetCeiling ceiling(set);
        cv::Mat out(height, width, CV_32F);
        CPUVBM4DDenoiseFilter filter;
        filter.denoiseBM3D(in.ptr<float>(), static_cast<int>(in.step), 1.0f, 14.593f, 11.3559f, 12.0f,
                           psdRndCorelet60x80, psdFpnCorelet60x80, psdLineCol, out.ptr<float>(),
                           static_cast<int>(out.step), width, height);
        EXPECT_EQ(test::crcOf(out.data, out.total() * out.elemSize()), 0xA294A19Au);
    }
}

// One filter denoising frames one pixel apart in width or height builds its block grid for
// each frame: widths 121 and 120 have as many grid positions, but not the same last one.
TEST(BM3DFrame, AFrameOfAnotherSizeGetsItsOwnBlockGrid) {
    struct Case {
        cv::Size first;
        cv::Size second;
    };
    for (Case const& c : {Case{{121, 24}, {120, 24}}, Case{{120, 24}, {121, 24}}, Case{{24, 121}, {24, 120}}}) {
        SCOPED_TRACE(std::to_string(c.first.width) + "x" + std::to_string(c.first.height) + " then " +
                     std::to_string(c.second.width) + "x" + std::to_string(c.second.height));
        auto run = [](CPUVBM4DDenoiseFilter& denoiser, cv::Size size) {
            cv::Mat in(size, CV_32F);
            cv::RNG(9).fill(in, cv::RNG::NORMAL, 3000.0, 40.0);
            cv::Mat out(size, CV_32F);
            denoiser.denoiseBM3D(in.ptr<float>(), static_cast<int>(in.step), 1.0f, 14.593f, 11.3559f, 12.0f,
                                 psdRndCorelet60x80, psdFpnCorelet60x80, psdLineCol, out.ptr<float>(),
                                 static_cast<int>(out.step), size.width, size.height);
            return out;
        };
        CPUVBM4DDenoiseFilter filter;
        run(filter, c.first);
        cv::Mat const after = run(filter, c.second);
        CPUVBM4DDenoiseFilter fresh;
        EXPECT_EQ(cv::norm(after, run(fresh, c.second), cv::NORM_INF), 0.0);
    }
}

// A frame of 8 × 2^26 floats (2 GiB) is more than a working buffer can hold: the call reports
// errc 24 instead of handing back the unfiltered frame, and leaves dst alone. The frames are
// reserved address space only; nothing touches them on the refused path.
TEST(BM3DFrame, WorkingBuffersItCannotHaveEndTheCallWithErrc24) {
    int const width = 8;
    int const height = 1 << 26;
    std::size_t const bytes = std::size_t{4} * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    struct Mapping {
        void* address;
        std::size_t size;
        ~Mapping() {
            if (address != MAP_FAILED) munmap(address, size);
        }
    };
    Mapping const src{mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0), bytes};
    Mapping const dst{mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0),
                      bytes};
    ASSERT_NE(src.address, MAP_FAILED);
    ASSERT_NE(dst.address, MAP_FAILED);
    auto* out = static_cast<float*>(dst.address);
    out[0] = 7.0f;
    out[bytes / 4 - 1] = 7.0f;

    CPUVBM4DDenoiseFilter filter;
    test::LogCapture::instance().take();
    try {
        filter.denoiseBM3D(static_cast<float const*>(src.address), width * 4, 1.0f, 14.593f, 11.3559f, 12.0f,
                           psdRndCorelet60x80, psdFpnCorelet60x80, psdLineCol, out, width * 4, width, height);
        ADD_FAILURE() << "the call returned as if it had denoised";
    } catch (std::system_error const& e) {
        EXPECT_EQ(e.code(), make_error_code(errc::cpuBufferCreationFailed));
    }
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(out[bytes / 4 - 1], 7.0f);
    bool logged = false;
    for (auto const& line : test::LogCapture::instance().take()) {
        logged = logged || (line.level == "error" && line.message.find("[CPUVBM4DDenoiseFilter::denoiseBM3D]: working "
                                                                        "buffers of 8x67108864 could not be created") !=
                                                         std::string::npos);
    }
    EXPECT_TRUE(logged);

    // The same filter denoises the next frame as a fresh one does.
    cv::Mat in(24, 16, CV_32F);
    cv::RNG(5).fill(in, cv::RNG::NORMAL, 3000.0, 40.0);
    cv::Mat after(24, 16, CV_32F);
    cv::Mat fresh(24, 16, CV_32F);
    auto run = [&in](CPUVBM4DDenoiseFilter& denoiser, cv::Mat& result) {
        denoiser.denoiseBM3D(in.ptr<float>(), static_cast<int>(in.step), 1.0f, 14.593f, 11.3559f, 12.0f,
                             psdRndCorelet60x80, psdFpnCorelet60x80, psdLineCol, result.ptr<float>(),
                             static_cast<int>(result.step), 16, 24);
    };
    run(filter, after);
    CPUVBM4DDenoiseFilter other;
    run(other, fresh);
    EXPECT_EQ(cv::norm(after, fresh, cv::NORM_INF), 0.0);
}

TEST(BM3DQuality, BeatsTheBestNonLocalMeansOnWhiteNoise) {
    cv::Mat const clean = test::denoiseScene(120, 160, 0.0);
    cv::Mat noise(160, 120, CV_32F);
    cv::RNG(13).fill(noise, cv::RNG::NORMAL, 0.0, 20.0);
    cv::Mat noisy;
    cv::Mat(clean + noise).convertTo(noisy, CV_16U);
    cv::Mat noisyF;
    noisy.convertTo(noisyF, CV_32F);

    VbmRig rig;
    float const flat[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    rig.filter->setUseBM3D(true);
    rig.filter->setPsdRnd(flat);
    rig.filter->setPsdFpn(flat);
    rig.filter->setSigmaRnd(20.0f);
    rig.filter->setSigmaFpn(0.0f);
    rig.filter->setSigmaCol(0.0f);
    rig.filter->setRowColumnDenoiseType(VBM4DDenoiseFilter::RowColumnDenoiseType::none);
    ASSERT_TRUE(isSuccess(rig.push(vbmBufferOf(noisyF, PixelType::f32c1))));
    double const ours = test::denoisePsnr(clean, vbmMatOf(rig.output()));
    double best = 0.0;
    float bestH = 0.0f;
    for (float h : {5.0f, 10.0f, 15.0f, 20.0f, 30.0f, 40.0f, 60.0f}) {
        cv::Mat denoised;
        std::vector<float> hs{h};
        cv::fastNlMeansDenoising(noisy, denoised, hs, 7, 21, cv::NORM_L1);
        cv::Mat f;
        denoised.convertTo(f, CV_32F);
        double const psnr = test::denoisePsnr(clean, f);
        if (psnr > best) {
            best = psnr;
            bestH = h;
        }
    }
    std::printf("BM3D PSNR %.2f dB, noisy %.2f dB, best fastNlMeansDenoising %.2f dB (h %.0f)\n", ours,
                test::denoisePsnr(clean, noisyF), best, bestH);
    EXPECT_GT(ours, best);

    // The smallest frame is one block: one group per pass, a finite result.
    VbmRig small;
    small.filter->setUseBM3D(true);
    cv::Mat tiny(8, 8, CV_32F);
    cv::RNG(2).fill(tiny, cv::RNG::UNIFORM, 100.0, 200.0);
    ASSERT_TRUE(isSuccess(small.push(vbmBufferOf(tiny, PixelType::f32c1))));
    EXPECT_TRUE(cv::checkRange(vbmMatOf(small.output())));
}

}  // namespace
}  // namespace quarn::filterChain

namespace quarn::filterChain {
namespace {

double nucCorrelation(cv::Mat const& a, cv::Mat const& b) {
    cv::Mat x;
    cv::Mat y;
    a.convertTo(x, CV_64F);
    b.convertTo(y, CV_64F);
    x -= cv::mean(x)[0];
    y -= cv::mean(y)[0];
    double const denominator = std::sqrt(x.dot(x) * y.dot(y));
    return denominator > 0.0 ? x.dot(y) / denominator : 0.0;
}

TEST(VBM4DNuc, TheMapLearnsTheFixedPatternOfAMovingScene) {
    test::DenoiseNoise noise;
    noise.rowColumn = 0.0;
    test::DenoiseSequence const seq = test::makeDenoiseSequence(120, 160, 60, noise, 17u);
    VbmRig rig;
    double after20 = 0.0;
    double after60 = 0.0;
    double correctedError20 = 0.0;
    double correctedError60 = 0.0;
    for (int t = 0; t < 60; ++t) {
        ASSERT_TRUE(isSuccess(rig.push(vbmBufferOf(seq.noisy[static_cast<std::size_t>(t)], PixelType::f32c1))));
        if (t == 19 || t == 59) {
            cv::Mat map(160, 120, CV_32F, const_cast<std::uint8_t*>(VbmFilterAccess::nucImage(*rig.filter).getData()));
            double const correlation = nucCorrelation(map, seq.fixedPattern);
            // The frame as corrected (the map is subtracted twice) against the clean scene.
            cv::Mat corrected = seq.noisy[static_cast<std::size_t>(t)] - 2.0 * map;
            cv::Mat residual = corrected - seq.clean[static_cast<std::size_t>(t)];
            double const error = cv::norm(residual - cv::mean(residual)[0]) / std::sqrt(160.0 * 120.0);
            (t == 19 ? after20 : after60) = correlation;
            (t == 19 ? correctedError20 : correctedError60) = error;
        }
    }
    std::printf("NUC correlation with the pattern: %.3f after 20 frames, %.3f after 60; corrected frame error "
                "%.2f and %.2f (uncorrected %.2f)\n",
                after20, after60, correctedError20, correctedError60,
                std::sqrt(20.0 * 20.0 + 10.0 * 10.0));
    EXPECT_GT(after60, 0.0);
    EXPECT_GT(after60, after20);
}

// A matching pass without motion leaves the map as it was until the blend, which then makes it
// 0.85 · map + 0.15 · map in float, pixel by pixel: a still frame shows the blend's weights.
TEST(VBM4DNuc, AStillPassBlendsTheMapWithWeights85And15) {
    test::DenoiseNoise noise;
    noise.rowColumn = 0.0;
    test::DenoiseSequence const seq = test::makeDenoiseSequence(64, 64, 24, noise, 17u);
    std::vector<cv::Mat> frames = seq.noisy;
    // The last frame twice more: no motion, so the gate stays closed for both passes.
    frames.push_back(seq.noisy.back());
    frames.push_back(seq.noisy.back());
    auto filter = makeVbmFilter();
    std::vector<cv::Mat> maps;
    vbmRunDirect(*filter, frames, 2, &maps);
    cv::Mat const& before = maps[maps.size() - 2];
    cv::Mat const& after = maps.back();
    ASSERT_GT(cv::countNonZero(before), 64 * 64 / 4) << "the moving frames left no map to blend";
    int differing = 0;
    for (int p = 0; p < 64 * 64; ++p) {
        float const old = before.ptr<float>()[p];
        float const blended = 0.85f * old + 0.15f * old;
        differing += after.ptr<float>()[p] != blended ? 1 : 0;
    }
    EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace quarn::filterChain

namespace quarn::filterChain {
namespace {

TEST(VBM4DSingleCall, LagsByItsWindowAndStaysInsideItsListsForLargeSteps) {
    test::DenoiseSequence const seq = test::makeDenoiseSequence(40, 40, 6, {}, 23u);
    auto filter = makeVbmFilter();
    filter->setStepSize(16);
    filter->setLatency(3);
    // A BM3D frame first leaves the single-frame position lists sized for its own grid.
    cv::Mat bm3dOut(40, 40, CV_32F);
    filter->denoiseBM3D(seq.noisy[0].ptr<float>(), 160, 1.0f, 14.593f, 11.3559f, 12.0f, psdRndCorelet60x80,
                        psdFpnCorelet60x80, psdLineCol, bm3dOut.ptr<float>(), 160, 40, 40);
    float sigmaRnd = 14.593f;
    float sigmaFpn = 11.3559f;
    for (std::size_t i = 0; i < seq.noisy.size(); ++i) {
        cv::Mat out(40, 40, CV_32F);
        cv::Mat nuc(40, 40, CV_32F);
        filter->denoiseVBM4D(seq.noisy[i].ptr<float>(), 160, 1.0f, sigmaRnd, sigmaFpn, psdRndCorelet60x80,
                             psdFpnCorelet60x80, i % 2 == 0, i == 0, out.ptr<float>(), 160, nuc.ptr<float>(), 160,
                             40, 40);
        // Window min(8, max(3, 1)) = 3: the first two calls give zeros, then the frame of two
        // calls back.
        if (i < 2) {
            EXPECT_EQ(cv::countNonZero(out), 0) << i;
        } else {
            EXPECT_TRUE(cv::checkRange(out)) << i;
            EXPECT_NEAR(cv::mean(out)[0], cv::mean(seq.clean[i - 2])[0], 30.0) << i;
        }
    }
}

}  // namespace
}  // namespace quarn::filterChain

namespace quarn::filterChain {
namespace {

TEST(VBM4DSingleCall, AClearedFilterStateRestartsTheStack) {
    // reset() and a change of setUseBM3D clear the filter's state: the next call starts the
    // stack again, so it answers zeros while its window fills, without being asked to restart.
    test::DenoiseSequence const seq = test::makeDenoiseSequence(24, 24, 4, {}, 29u);
    for (int clear = 0; clear < 2; ++clear) {
        SCOPED_TRACE(clear == 0 ? "reset" : "setUseBM3D");
        auto filter = makeVbmFilter();
        filter->setLatency(2);
        float sigmaRnd = 14.593f;
        float sigmaFpn = 11.3559f;
        cv::Mat out(24, 24, CV_32F);
        cv::Mat nuc(24, 24, CV_32F);
        auto call = [&](std::size_t i) {
            filter->denoiseVBM4D(seq.noisy[i].ptr<float>(), 96, 1.0f, sigmaRnd, sigmaFpn, psdRndCorelet60x80,
                                 psdFpnCorelet60x80, false, false, out.ptr<float>(), 96, nuc.ptr<float>(), 96, 24, 24);
            return cv::countNonZero(out);
        };
        EXPECT_EQ(call(0), 0);
        EXPECT_GT(call(1), 0);
        if (clear == 0) {
            filter->reset();
        } else {
            filter->setUseBM3D(true);
        }
        EXPECT_EQ(call(2), 0);
        EXPECT_GT(call(3), 0);
    }
}

TEST(VBM4DSingleCall, CallsBetweenUpdatesLeaveTheUpdatesWindowWhole) {
    // The single call shares initialized and framesBuffered with the update. Between updates it
    // can mark the state as started after a change of maxFrames (the update's window was made
    // for the old one), or count frames the update's window never received; the next update
    // still denoises inside its own window.
    test::DenoiseSequence const seq = test::makeDenoiseSequence(24, 24, 8, {}, 31u);
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "maxFrames changed" : "frames counted");
        VbmRig rig;
        rig.filter->setLatency(0);
        if (variant == 0) rig.filter->setMaxFrames(2);
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_TRUE(isSuccess(rig.push(vbmBufferOf(seq.noisy[i], PixelType::f32c1))));
        }
        if (variant == 0) rig.filter->setMaxFrames(8);
        float sigmaRnd = 14.593f;
        float sigmaFpn = 11.3559f;
        cv::Mat out(24, 24, CV_32F);
        cv::Mat nuc(24, 24, CV_32F);
        for (std::size_t i = 2; i < (variant == 0 ? 3u : 8u); ++i) {
            rig.filter->denoiseVBM4D(seq.noisy[i].ptr<float>(), 96, 1.0f, sigmaRnd, sigmaFpn, psdRndCorelet60x80,
                                     psdFpnCorelet60x80, false, false, out.ptr<float>(), 96, nuc.ptr<float>(), 96,
                                     24, 24);
        }
        for (std::size_t i = 2; i < 5; ++i) {
            ASSERT_TRUE(isSuccess(rig.push(vbmBufferOf(seq.noisy[i], PixelType::f32c1))));
            EXPECT_TRUE(cv::checkRange(vbmMatOf(rig.output()))) << i;
            EXPECT_NEAR(cv::mean(vbmMatOf(rig.output()))[0], cv::mean(seq.clean[i])[0], 30.0) << i;
        }
    }
}

// A restart the step forces for a window of another slot count (the single-call entry marked
// the state initialized after the reset) chooses the sigmas again, as every restart does.
TEST(VBM4DSequencing, ARestartForcedByTheWindowChoosesTheSigmasAgain) {
    test::DenoiseSequence const seq = test::makeDenoiseSequence(24, 24, 4, {}, 67u);
    VbmRig rig;
    rig.filter->setLatency(0);
    rig.filter->setMaxFrames(2);
    for (std::size_t i = 0; i < 2; ++i) ASSERT_TRUE(isSuccess(rig.push(vbmBufferOf(seq.noisy[i], PixelType::f32c1))));
    float const chosen = rig.filter->getSigmaRnd();
    rig.filter->setMaxFrames(8);
    float sigmaRnd = chosen;
    float sigmaFpn = rig.filter->getSigmaFpn();
    cv::Mat out(24, 24, CV_32F);
    cv::Mat nuc(24, 24, CV_32F);
    rig.filter->denoiseVBM4D(seq.noisy[2].ptr<float>(), 96, 1.0f, sigmaRnd, sigmaFpn, psdRndCorelet60x80,
                             psdFpnCorelet60x80, false, false, out.ptr<float>(), 96, nuc.ptr<float>(), 96, 24, 24);
    rig.filter->setSigmaRnd(chosen + 5.0f);
    ASSERT_TRUE(isSuccess(rig.push(vbmBufferOf(seq.noisy[3], PixelType::f32c1))));
    EXPECT_EQ(rig.filter->getSigmaRnd(), chosen);
}

// A frame pushed again while spectra are collected gets what it got the first time, the frame
// itself, and the NUC map shown is zeros; the frame that completes the collection, pushed
// again, is denoised with the new spectra.
TEST(VBM4DFilter, AFramePushedAgainWhileSpectraAreCollectedGetsTheFrameBack) {
    int const learned = 8;
    test::DenoiseSequence const seq = test::makeDenoiseSequence(64, 48, learned, test::DenoiseNoise{}, 61u);
    VbmRig rig;
    rig.filter->setLatency(0);
    rig.filter->setPsdEstimationRequested(true);
    CPUBuffer const first = vbmBufferOf(seq.noisy[0], PixelType::u16c1);
    for (int push = 0; push < 2; ++push) {
        ASSERT_TRUE(isSuccess(rig.push(first))) << push;
        EXPECT_EQ(cv::norm(vbmMatOf(rig.output()), seq.noisy[0], cv::NORM_INF), 0.0) << push;
        EXPECT_EQ(cv::countNonZero(vbmMatOf(VbmFilterAccess::nucImage(*rig.filter))), 0) << push;
    }
    for (int i = 1; i < learned - 1; ++i) {
        ASSERT_TRUE(isSuccess(rig.push(vbmBufferOf(seq.noisy[static_cast<std::size_t>(i)], PixelType::u16c1))));
    }
    CPUBuffer const last = vbmBufferOf(seq.noisy[learned - 1], PixelType::u16c1);
    ASSERT_TRUE(isSuccess(rig.push(last)));
    ASSERT_FALSE(rig.filter->getPsdEstimationRequested());
    ASSERT_TRUE(isSuccess(rig.push(last)));
    EXPECT_EQ(rig.output().getFrameIndex(), last.getFrameIndex());
    EXPECT_NEAR(cv::mean(vbmMatOf(rig.output()))[0], cv::mean(seq.clean[learned - 1])[0], 50.0);
}

// In place, a frame pushed again while spectra are collected is the input buffer itself, and
// it goes out inline like every other unchanged frame.
TEST(VBM4DFilter, InPlaceAFramePushedAgainWhileSpectraAreCollectedGoesOutInline) {
    test::DenoiseSequence const seq = test::makeDenoiseSequence(64, 48, 1, test::DenoiseNoise{}, 61u);
    VbmRig rig;
    rig.filter->setInline(true);
    rig.sink->setInline(true);
    rig.filter->setPsdEstimationRequested(true);
    auto& sink = dynamic_cast<BufferSinkFilter&>(*rig.sink);
    CPUBuffer frame = vbmBufferOf(seq.noisy[0], PixelType::u16c1);
    ASSERT_TRUE(isSuccess(rig.filter->getInputPin()->receiveInline(frame)));
    EXPECT_EQ(sink.getInlineBuffer(), nullptr);  // the collecting frame is passed on, not in place
    sink.setDirty(true);
    ASSERT_TRUE(isSuccess(rig.filter->getInputPin()->receiveInline(frame)));
    EXPECT_EQ(sink.getInlineBuffer(), &frame);
    EXPECT_TRUE(rig.filter->getPsdEstimationRequested());
}

TEST(VBM4DFilter, APinNarrowedToOneTypeRefusesTheOther) {
    test::DenoiseSequence const seq = test::makeDenoiseSequence(24, 24, 1, {}, 37u);
    for (bool const estimating : {false, true}) {
        SCOPED_TRACE(estimating ? "collecting spectra" : "denoising");
        VbmRig rig;
        rig.filter->setPsdEstimationRequested(estimating);
        rig.filter->getInputPin()->setPixelTypes(PixelType::u16c1);
        EXPECT_EQ(rig.push(vbmBufferOf(seq.noisy[0], PixelType::f32c1)).code, make_error_code(errc::invalidInput));
        EXPECT_TRUE(isSuccess(rig.push(vbmBufferOf(seq.noisy[0], PixelType::u16c1))));
    }
}

TEST(VBM4DMembers, NumericUtilitiesAndMatchingParameters) {
    struct RoundCase {
        double value;
        double expected;
    };
    for (RoundCase const c : {RoundCase{2.5, 3.0}, RoundCase{-2.5, -3.0}, RoundCase{0.49999999999999994, 0.0},
                              RoundCase{-0.4, 0.0}, RoundCase{80.5, 81.0},
                              RoundCase{4503599627370497.0, 4503599627370497.0}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CPUVBM4DDenoiseFilter::rt_roundd(c.value), c.expected);
    }

    struct ColonCase {
        int first, step, last;
        std::vector<std::int32_t> expected;
    };
    ColonCase const colons[] = {{1, 3, 10, {1, 4, 7, 10}}, {1, 3, 9, {1, 4, 7}}, {5, -2, 0, {5, 3, 1}},
                                {1, 0, 5, {}},             {3, 1, 2, {}},        {4, 1, 4, {4}}};
    for (auto const& c : colons) {
        SCOPED_TRACE(std::to_string(c.first) + ":" + std::to_string(c.step) + ":" + std::to_string(c.last));
        EXPECT_EQ(CPUVBM4DDenoiseFilter::eml_integer_colon_dispatcher(c.first, c.step, c.last), c.expected);
    }

    float const values[] = {-3.0f, -1.0f, -2.0f};
    EXPECT_EQ(CPUVBM4DDenoiseFilter::maximum(values, 3), -1.0f);
    EXPECT_EQ(CPUVBM4DDenoiseFilter::maximum(values, 0), 0.0f);

    // With a flat unit random-noise spectrum the weighted mean is the mean of the 64 weights,
    // which sum to 64: sigmaEff 1. Range 10 gives x = 0.1.
    std::vector<float> const ones(64, 1.0f);
    std::vector<float> const zeros(64, 0.0f);
    float threshold = 0.0f;
    float sigmaEff = 0.0f;
    double a = 0.0;
    double b = 0.0;
    CPUVBM4DDenoiseFilter::getBMParams(1.0f, 3.0f, ones.data(), zeros.data(), 10.0f, threshold, a, sigmaEff, b);
    EXPECT_NEAR(sigmaEff, 1.0f, 1e-5f);
    EXPECT_NEAR(threshold, 100.0 * (304.85812 * 0.01 + 17.237219 * 0.1 + 0.45639455), 1e-3);
    EXPECT_EQ(a, 5.0);
    EXPECT_EQ(b, 8.0);
    // A single-entry spectrum picks its weight: w[0 + 1] = 17.121815 at (0, 1).
    std::vector<float> single(64, 0.0f);
    single[1] = 64.0f;
    CPUVBM4DDenoiseFilter::getBMParams(1.0f, 0.0f, single.data(), zeros.data(), 10.0f, threshold, a, sigmaEff, b);
    EXPECT_NEAR(sigmaEff, std::sqrt(17.121815f), 1e-5f);
    // Its weights are the eight-digit ones: w[5] = 0.13697451 (the filter's own step takes 0.137).
    single[1] = 0.0f;
    single[5] = 64.0f;
    CPUVBM4DDenoiseFilter::getBMParams(1.0f, 0.0f, single.data(), zeros.data(), 10.0f, threshold, a, sigmaEff, b);
    EXPECT_NEAR(sigmaEff, std::sqrt(0.13697451f), 2e-6f);
}

TEST(VBM4DMembers, GridShiftsAndPositionLists) {
    int const step3[9][2] = {{0, 0}, {2, 2}, {2, 0}, {0, 2}, {1, 1}, {2, 1}, {1, 2}, {1, 0}, {0, 1}};
    for (int t = 1; t <= 10; ++t) {
        SCOPED_TRACE(t);
        double out[2];
        CPUVBM4DDenoiseFilter::getShift(t, out, 3.0);
        EXPECT_EQ(out[0], step3[(t - 1) % 9][0]);
        EXPECT_EQ(out[1], step3[(t - 1) % 9][1]);
    }
    // Steps above 16 run as 16, whose block starts (0, 0), (8, 8).
    double clamped[2];
    double sixteen[2];
    CPUVBM4DDenoiseFilter::getShift(2.0, clamped, 40.0);
    CPUVBM4DDenoiseFilter::getShift(2.0, sixteen, 16.0);
    EXPECT_EQ(clamped[0], 8.0);
    EXPECT_EQ(clamped[1], 8.0);
    EXPECT_EQ(clamped[0], sixteen[0]);

    // 120 wide, 160 high, step 3. Frame 3 has the shift of frame number 1, (0, 0); frame 4 that
    // of 2, (2, 2): position 1 and the last position are never repeated.
    struct ListCase {
        double frame;
        std::vector<float> columnsHead;
        std::vector<float> rowsHead;
        float columnLast, rowLast;
        int columns, rows;
    };
    ListCase const cases[] = {{3.0, {1, 4, 7}, {1, 4, 7}, 113, 153, 39, 52},
                              {4.0, {1, 3, 6}, {1, 3, 6}, 113, 153, 39, 52}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.frame);
        std::vector<float> rowList(160 / 3 + 3, -1.0f);
        std::vector<float> columnList(120 / 3 + 3, -1.0f);
        int rowCount = 0;
        int columnCount = 0;
        CPUVBM4DDenoiseFilter::getColsAndRowsParams(rowList.data(), columnList.data(), rowCount, columnCount, 160, 120,
                                                     c.frame, 3.0);
        ASSERT_EQ(columnCount, c.columns);
        ASSERT_EQ(rowCount, c.rows);
        EXPECT_EQ(std::vector<float>(columnList.begin(), columnList.begin() + 3), c.columnsHead);
        EXPECT_EQ(std::vector<float>(rowList.begin(), rowList.begin() + 3), c.rowsHead);
        EXPECT_EQ(columnList[static_cast<std::size_t>(columnCount - 1)], c.columnLast);
        EXPECT_EQ(rowList[static_cast<std::size_t>(rowCount - 1)], c.rowLast);
        EXPECT_LT(columnList[static_cast<std::size_t>(columnCount - 2)], c.columnLast);
        EXPECT_LT(rowList[static_cast<std::size_t>(rowCount - 2)], c.rowLast);
    }
}

TEST(VBM4DMembers, DiamondMasksFollowTheWinner) {
    // Points evaluated after each winner (index + 1; 0: the first iteration).
    std::vector<std::vector<int>> const expected = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 7, 8}, {1, 2, 3, 7, 8}, {1, 2, 3},       {1, 2, 3, 4, 5},
        {3, 4, 5},                   {3, 4, 5, 6, 7},    {5, 6, 7},       {1, 5, 6, 7, 8}, {1, 7, 8}};
    for (short winner = 0; winner <= 9; ++winner) {
        SCOPED_TRACE(winner);
        short mask[9] = {};
        CPUVBM4DDenoiseFilter::getMaskFastSearch(winner, mask);
        std::vector<int> points;
        for (int i = 0; i < 9; ++i) {
            if (mask[i] != 0) points.push_back(i);
        }
        EXPECT_EQ(points, expected[static_cast<std::size_t>(winner)]);
    }
}

// A window of three 32 × 32 frames cut from one texture: position 0 (the newest) sees it moved
// one row down and two columns right against the reference (position 1), position 2 the
// opposite. Slots are numbered in position order.
struct VbmWindowFixture {
    static constexpr int size = 32;
    std::vector<float> frames = std::vector<float>(3 * size * size);
    std::int32_t slotOrder[3] = {1, 2, 3};
    VbmWindowFixture() {
        cv::Mat texture(48, 48, CV_32F);
        cv::RNG(31).fill(texture, cv::RNG::UNIFORM, 0.0, 1000.0);
        for (int p = 0; p < 3; ++p) {
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    frames[static_cast<std::size_t>((p * size + y) * size + x)] =
                        texture.at<float>(8 + y + (p - 1), 8 + x + 2 * (p - 1));
                }
            }
        }
    }
};

TEST(VBM4DMembers, BlockMatchingFollowsTheMovedBlockThroughTheWindow) {
    VbmWindowFixture const window;
    int const n = VbmWindowFixture::size;
    int pos[6] = {0, 9, 0, 0, 9, 0};
    float dist[3] = {5000.0f, 5000.0f, 5000.0f};
    CPUVBM4DDenoiseFilter::blockMatchingFull(window.frames.data(), n, n, pos, dist, 5000.0f, 16.0, 3, 3, 1,
                                             window.slotOrder);
    EXPECT_EQ(std::vector<int>(pos, pos + 6), (std::vector<int>{10, 9, 8, 11, 9, 7}));
    EXPECT_EQ(dist[0], 0.0f);
    EXPECT_EQ(dist[2], 0.0f);

    // The distance and the block copy agree with a plain loop.
    float block[64];
    CPUVBM4DDenoiseFilter::extract8x8ReferenceBlock(window.frames.data(), n, 9, 9, block);
    float const* other = window.frames.data() + n * n;
    double expected = 0.0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(block[y * 8 + x], window.frames[static_cast<std::size_t>((8 + y) * n + 8 + x)]);
            double const d = other[(10 + y) * n + 11 + x] - block[y * 8 + x];
            expected += d * d;
        }
    }
    EXPECT_NEAR(CPUVBM4DDenoiseFilter::calculateCurrentDistance(other, n, 11, 12, block), expected, expected * 1e-5);
    // The newest frame's block at (9, 9) lies at (8, 7) of the reference frame (slot index 1):
    // the full search finds it from two rows and three columns away; the diamond search keeps it
    // once there.
    int start[2] = {10, 10};
    EXPECT_EQ(CPUVBM4DDenoiseFilter::fullSearch(1, window.frames.data(), n, n, block, 1e30f, 16.0, start), 0.0f);
    EXPECT_EQ(start[0], 8);
    EXPECT_EQ(start[1], 7);
    int there[2] = {8, 7};
    EXPECT_EQ(CPUVBM4DDenoiseFilter::fastSearch(1, window.frames.data(), n, n, block, 1e30f, 16.0, there), 0.0f);
    EXPECT_EQ(there[0], 8);
    EXPECT_EQ(there[1], 7);

    // A static window: the diamond search keeps every position.
    std::vector<float> still(window.frames.begin() + n * n, window.frames.begin() + 2 * n * n);
    std::vector<float> stack;
    for (int p = 0; p < 3; ++p) stack.insert(stack.end(), still.begin(), still.end());
    int fast[6] = {0, 9, 0, 0, 9, 0};
    CPUVBM4DDenoiseFilter::blockMatchingFast(stack.data(), n, n, fast, dist, 5000.0f, 16.0, 3, 3, 1,
                                             window.slotOrder);
    EXPECT_EQ(std::vector<int>(fast, fast + 6), (std::vector<int>{9, 9, 9, 9, 9, 9}));
}

// With no more frames counted than the reference's position, matching still follows the block
// into the newer frames and leaves the older positions alone.
TEST(VBM4DMembers, BlockMatchingWithFewFramesCountedTracksTheNewerFrames) {
    VbmWindowFixture const window;
    int const n = VbmWindowFixture::size;
    std::vector<float> still(window.frames.begin() + n * n, window.frames.begin() + 2 * n * n);
    std::vector<float> stack;
    for (int p = 0; p < 3; ++p) stack.insert(stack.end(), still.begin(), still.end());
    for (int framesBuffered : {0, 1}) {
        SCOPED_TRACE(framesBuffered);
        int pos[6] = {0, 9, 0, 0, 9, 0};
        float dist[3] = {5000.0f, 5000.0f, 5000.0f};
        CPUVBM4DDenoiseFilter::blockMatchingFull(window.frames.data(), n, n, pos, dist, 5000.0f, 16.0,
                                                 framesBuffered, 3, 1, window.slotOrder);
        EXPECT_EQ(std::vector<int>(pos, pos + 6), (std::vector<int>{10, 9, 0, 11, 9, 0}));
        EXPECT_EQ(dist[0], 0.0f);
        EXPECT_EQ(dist[2], 5000.0f);
        int fast[6] = {0, 9, 0, 0, 9, 0};
        CPUVBM4DDenoiseFilter::blockMatchingFast(stack.data(), n, n, fast, dist, 5000.0f, 16.0, framesBuffered, 3, 1,
                                                 window.slotOrder);
        EXPECT_EQ(std::vector<int>(fast, fast + 6), (std::vector<int>{9, 9, 0, 9, 9, 0}));
    }
}

TEST(VBM4DMembers, AGroupOfOneStaysInItsFrameAndSamePositionsLeaveTheMapAlone) {
    VbmWindowFixture const window;
    int const n = VbmWindowFixture::size;
    std::size_t const plane = static_cast<std::size_t>(n * n);
    std::vector<float> numerator(3 * plane, 0.0f);
    std::vector<float> weights(3 * plane, 0.0f);
    std::vector<float> const psd(64, 1.0f);
    int const alone[6] = {0, 9, 0, 0, 9, 0};
    std::vector<float> group(8 * 64, 0.0f);
    EXPECT_FALSE(CPUVBM4DDenoiseFilter::VBM4D_HTOptimized(numerator.data(), weights.data(), window.frames.data(), n, n,
                                                          group.data(), alone, 2.7f, 14.593f, 11.3559f, 0.0f, 0.0f,
                                                          psd.data(), psd.data(), 3, 1, window.slotOrder, 2));
    // The loop body's form takes the pass's mutex and adds exactly what the lock-free twin adds.
    std::vector<float> lockedNumerator(3 * plane, 0.0f);
    std::vector<float> lockedWeights(3 * plane, 0.0f);
    std::recursive_mutex mutex;
    EXPECT_FALSE(ParallelBlockMatch::VBM4D_HTOptimized(lockedNumerator.data(), lockedWeights.data(),
                                                       window.frames.data(), n, n, group.data(), alone, 2.7f, 14.593f,
                                                       11.3559f, 0.0f, 0.0f, psd.data(), psd.data(), 3, 1,
                                                       window.slotOrder, 2, &mutex));
    EXPECT_EQ(lockedNumerator, numerator);
    EXPECT_EQ(lockedWeights, weights);
    auto sumOf = [&](std::vector<float> const& v, int slot) {
        return std::accumulate(v.begin() + static_cast<std::ptrdiff_t>(slot * plane),
                               v.begin() + static_cast<std::ptrdiff_t>((slot + 1) * plane), 0.0);
    };
    EXPECT_GT(sumOf(weights, 1), 0.0);
    EXPECT_EQ(sumOf(weights, 0), 0.0);
    EXPECT_EQ(sumOf(weights, 2), 0.0);

    std::vector<float> nucMap(plane, 0.0f);
    std::vector<float> const confidence(plane, 10.0f);
    std::vector<float> increment(plane, 0.0f);
    float const dist[3] = {0.0f, 0.0f, 0.0f};
    int const same[6] = {9, 9, 9, 9, 9, 9};
    CPUVBM4DDenoiseFilter::mvbnucOptimized(window.frames.data(), nucMap.data(), confidence.data(), increment.data(), n,
                                           n, same, dist, 5000.0f, 1.0f, 3, 1, window.slotOrder);
    EXPECT_EQ(cv::countNonZero(cv::Mat(n, n, CV_32F, increment.data())), 0);
    EXPECT_EQ(cv::countNonZero(cv::Mat(n, n, CV_32F, nucMap.data())), 0);
    int const moved[6] = {10, 9, 8, 11, 9, 7};
    CPUVBM4DDenoiseFilter::mvbnucOptimized(window.frames.data(), nucMap.data(), confidence.data(), increment.data(), n,
                                           n, moved, dist, 5000.0f, 1.0f, 3, 1, window.slotOrder);
    EXPECT_GT(cv::countNonZero(cv::Mat(n, n, CV_32F, increment.data())), 0);
}

// A reference position outside the window (before position 0 or past the last slot) forms no
// group: thresholding and the map update read nothing through the window and write nothing.
TEST(VBM4DMembers, AReferenceOutsideTheWindowIsNeitherThresholdedNorUsedForTheMap) {
    VbmWindowFixture const window;
    int const n = VbmWindowFixture::size;
    std::size_t const plane = static_cast<std::size_t>(n * n);
    std::vector<float> const psd(64, 1.0f);
    std::vector<float> const confidence(plane, 10.0f);
    std::vector<float> const dist(3, 0.0f);
    // Exactly as long as the window: anything read past it is caught.
    std::vector<std::int32_t> const slotOrder(window.slotOrder, window.slotOrder + 3);
    std::vector<int> const pos = {9, 10, 8, 9, 11, 7};
    for (int const futureFrames : {-1, 3}) {
        SCOPED_TRACE(futureFrames);
        for (bool const locked : {false, true}) {
            std::vector<float> numerator(3 * plane, 0.0f);
            std::vector<float> weights(3 * plane, 0.0f);
            std::vector<float> group(8 * 64, 0.0f);
            std::recursive_mutex mutex;
            bool const isStatic =
                locked ? ParallelBlockMatch::VBM4D_HTOptimized(numerator.data(), weights.data(), window.frames.data(),
                                                               n, n, group.data(), pos.data(), 2.7f, 14.593f, 11.3559f,
                                                               0.0f, 0.0f, psd.data(), psd.data(), 3, futureFrames,
                                                               slotOrder.data(), 2, &mutex)
                       : CPUVBM4DDenoiseFilter::VBM4D_HTOptimized(numerator.data(), weights.data(),
                                                                  window.frames.data(), n, n, group.data(), pos.data(),
                                                                  2.7f, 14.593f, 11.3559f, 0.0f, 0.0f, psd.data(),
                                                                  psd.data(), 3, futureFrames, slotOrder.data(), 2);
            EXPECT_FALSE(isStatic);
            EXPECT_EQ(std::count(weights.begin(), weights.end(), 0.0f), static_cast<std::ptrdiff_t>(weights.size()));
            EXPECT_EQ(std::count(numerator.begin(), numerator.end(), 0.0f),
                      static_cast<std::ptrdiff_t>(numerator.size()));
        }
        std::vector<float> nucMap(plane, 0.0f);
        std::vector<float> increment(plane, 0.0f);
        CPUVBM4DDenoiseFilter::mvbnucOptimized(window.frames.data(), nucMap.data(), confidence.data(),
                                               increment.data(), n, n, pos.data(), dist.data(), 5000.0f, 1.0f, 3,
                                               futureFrames, slotOrder.data());
        EXPECT_EQ(cv::countNonZero(cv::Mat(n, n, CV_32F, increment.data())), 0);
        EXPECT_EQ(cv::countNonZero(cv::Mat(n, n, CV_32F, nucMap.data())), 0);
    }
}

TEST(VBM4DMembers, CleanupEmptiesTheBuffersAndTheNextFrameRestarts) {
    test::DenoiseSequence const seq = test::makeDenoiseSequence(48, 40, 4, {}, 9u);
    VbmRig rig;
    rig.filter->setLatency(0);
    ASSERT_TRUE(isSuccess(rig.push(vbmBufferOf(seq.noisy[0], PixelType::u16c1))));
    EXPECT_FALSE(VbmFilterAccess::nucImage(*rig.filter).isEmpty());
    rig.filter->cleanup();
    EXPECT_TRUE(VbmFilterAccess::nucImage(*rig.filter).isEmpty());
    // Terminated arrays come back with the next restart.
    rig.filter->VBM4D_terminate();
    rig.filter->reset();
    ASSERT_TRUE(isSuccess(rig.push(vbmBufferOf(seq.noisy[1], PixelType::u16c1))));
    EXPECT_GT(cv::countNonZero(vbmMatOf(rig.output())), 0);
    EXPECT_FALSE(VbmFilterAccess::nucImage(*rig.filter).isEmpty());
}

}  // namespace
}  // namespace quarn::filterChain
