// The CPU gain control: its histograms and settings on small buffers, its equalisation against
// agc_oracle.py and its detail modes' entropy histogram and image step against
// agc_detail_oracle.py (both beside this file), the table against OpenCV's equalisation and
// normalisation, the table's edge cases, hostile settings, and the filter on real frames of the
// default format.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ParametersObject.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/colour/CPUAgcFilter.h"
#include "core/filterchain/cpu/utility/CPUFakeSinkFilter.h"
#include "core/filterchain/cpu/utility/CPUGuidedFilter.h"
#include "core/formats/BasicData.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Isotherms.h"
#include "core/formats/Palettedata.h"
#include "core/image/palettes/Palette.h"
#include "core/imageprocessing/ColorSpaceConverter.h"
#include "quarn/tools/ToOstreamString.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/PythonOracle.h"
#include "tests/core/filterchain/cpu/colour/AgcFilterAccess.h"
#include "tests/support/AllocationCount.h"
#include "tests/support/FrameFeeder.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using Mode = AgcFilter::AgcMode;

// Fixture that puts one gain control between a frame feeder and four sinks, one for each output
// pin the tests read. A test changes settings on agc, sends a frame and its signals with run, then
// reads what arrived at the sinks or the filter's own state through AgcFilterAccess. Tests that
// loop over cases call SetUp again by hand, so it has to renew the format, the frame pointer, the
// filter and the sinks together; otherwise a histogram, a damped transfer function or a delivered
// image would pass from one case to the next.
class CpuAgcRun : public ::testing::Test {
protected:
    void SetUp() override {
        format = formats::FormatFactory::instance().createDefault();
        // The frame is 64 wide and 48 high, which is why the pixel matrices below are mostly made
        // as (48, 64): cv::Mat takes the rows first. A true result here means the load failed.
        ASSERT_FALSE(format->loadNOP(Size{64, 48}, {}));
        frame = format->getFrame();
        ASSERT_NE(frame, nullptr);
        agc = test::makeCpuFilter<CPUAgcFilter>("AgcFilter");
        ASSERT_TRUE(agc);
        ASSERT_TRUE(feeder.output().connect(*agc->getInputFramePin()));
        // The sinks take their data inline, so what was delivered can be read with getInlineData
        // as soon as run returns. A sink that got nothing gives null there, which the refusal
        // tests rely on.
        for (auto* sink : {&lutSink, &irSink, &scaleSink, &paramsSink}) {
            *sink = test::makeCpuFilter<CPUFakeSinkFilter>("FakeSinkFilter");
            (*sink)->setInline(true);
        }
        ASSERT_TRUE(agc->getOutputLutPin()->connect(*lutSink->getInputPin()));
        ASSERT_TRUE(agc->getOutputIrPin()->connect(*irSink->getInputPin()));
        ASSERT_TRUE(agc->getOutputScalePin()->connect(*scaleSink->getInputPin()));
        ASSERT_TRUE(agc->getOutputScaleParamsPin()->connect(*paramsSink->getInputPin()));
    }

    // A grey palette of the given count, BT.601 luma spread so that full range gives 0 … 255.
    void setGreyPalette(int count) {
        // The frame's palette is copied and only its colours are replaced, so its other properties
        // stay as the format made them. A count of 0 skips the loop and leaves a palette without
        // colours, which the refusal test needs.
        image::palettes::Palette palette = frame->getPalettedata()->getPalette();
        palette.paletteColors.clear();
        for (int i = 0; i < count; ++i) {
            // The levels run evenly from 0 to 255, so with 256 colours the index is the grey level
            // itself. A single colour takes the middle level 128, which also avoids dividing by
            // count - 1 = 0.
            int const level = count > 1 ? i * 255 / (count - 1) : 128;
            // Adding 127 before the division rounds to the nearest: level 0 gives 16, level 128
            // gives 16 + 28159 / 255 = 126, and level 255 gives 16 + 55972 / 255 = 235.
            auto const y = static_cast<std::uint8_t>(16 + (level * 219 + 127) / 255);
            palette.paletteColors.push_back({y, 128, 128});
        }
        frame->getPalettedata()->setPalette(palette);
    }

    // The frame has to reach the filter before its signals, because the palette, scale and
    // isotherms are read from it. If the frame is refused, its result is returned at once and the
    // signals are not sent.
    FilterResult run(CPUBuffer& ir) {
        FilterResult const framed = feeder.output().deliver(*frame);
        if (!isSuccess(framed)) return framed;
        return agc->getInputPin()->receive(ir);
    }

    // Null when the table sink holds nothing or something other than a ColorLut, so tests can
    // check a missing table without a cast of their own.
    ColorLut const* deliveredLut() const { return dynamic_cast<ColorLut const*>(lutSink->getInlineData()); }
    // Views the table inside the filter, not the one at the sink, so it also works when createLUT
    // is off. The pointer follows later runs; a test that compares a table across runs has to copy
    // the entries first.
    AgcFilterBase::TableEntry const* entries() const {
        return reinterpret_cast<AgcFilterBase::TableEntry const*>(
            AgcFilterAccess::getAgcLut(*agc).getConstLut().data());
    }

    // The palette index whose prepared colour has the luma nearest y.
    int paletteIndexOf(std::uint8_t y) const {
        auto const& prepared = AgcFilterAccess::getPreparedPalette(*agc);
        int best = 0;
        // The palette colours start behind the reserved entries at the front of the prepared
        // palette, so index 0 here is prepared entry 7. The comparison below is strict, so colours
        // at the same distance give the lowest index.
        for (int i = 0; i + AgcFilterBase::paletteStartIndex < static_cast<int>(prepared.size()); ++i) {
            int const here = std::abs(prepared[static_cast<std::size_t>(i + 7)][0] - y);
            int const sofar = std::abs(prepared[static_cast<std::size_t>(best + 7)][0] - y);
            if (here < sofar) best = i;
        }
        return best;
    }

    // A histogram case's span, bin depth and region (cases of several tests name them alike).
    template <class Settings>
    void setHistogramArea(Settings const& c) {
        // A width or height of 0 means up to the frame's edge, as the naive count below reads it.
        // The template lets the two unrelated case structs share these calls.
        agc->setUseEntireSpan(c.entireSpan);
        agc->setBinDepth(c.binDepth);
        agc->setRoiX(c.roiX);
        agc->setRoiY(c.roiY);
        agc->setRoiWidth(c.roiWidth);
        agc->setRoiHeight(c.roiHeight);
    }

    // The frame pointer below is taken from this format and owns nothing, so the two are replaced
    // together in SetUp.
    std::unique_ptr<formats::Format> format;
    formats::Frame* frame = nullptr;
    std::unique_ptr<CPUAgcFilter, FilterRelease> agc;
    test::FrameFeeder feeder;
    std::unique_ptr<CPUFakeSinkFilter, FilterRelease> lutSink, irSink, scaleSink, paramsSink;
};

// Lays the values out row by row in a matrix of the given width. The number of values must be a
// multiple of the width: the height is rounded down, and the copy would otherwise run past the
// last row.
CPUBuffer agcSignals(std::vector<std::uint16_t> const& values, int width) {
    cv::Mat m(static_cast<int>(values.size()) / width, width, CV_16UC1);
    std::copy(values.begin(), values.end(), m.begin<std::uint16_t>());
    return test::bufferOf(m);
}

// The float counterpart of agcSignals, under the same rule for the number of values; it allows
// negative values, NaN and values beyond 65535.
CPUBuffer agcFloats(std::vector<float> const& values, int width) {
    cv::Mat m(static_cast<int>(values.size()) / width, width, CV_32FC1);
    std::copy(values.begin(), values.end(), m.begin<float>());
    return test::bufferOf(m);
}

// Calls calculateHistogram directly, without a run, on one-row images small enough to count by
// hand. Each case lists the bins worth checking, some of them expected empty, and the total after
// dropping and capping, so a pixel counted in an unlisted bin still shows in the sum.
TEST_F(CpuAgcRun, HistogramsKeepTheirBinsRangesRegionsAndCaps) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        char const* name;
        float numBins, binWidth;
        bool entireSpan;
        float binDepth;
        int roiX, roiWidth;
        CPUBuffer input;
        std::vector<std::pair<int, int>> bins;  // (bin, count)
        float histSum;
    };
    std::vector<Case> cases;
    // The value -5 is clamped to 0 and NaN joins it in bin 0; 70000 is clamped to 65535 and lands
    // in bin 4095; 31.5 rounds to 32, which is bin 2 and not bin 1. All four pixels count.
    cases.push_back({"the entire span with out-of-range floats", 4096, 16, true, 65535, 0, 0,
                     agcFloats({-5.0f, 70000.0f, nan, 31.5f}, 4), {{0, 2}, {4095, 1}, {2, 1}}, 4});
    // After clamping, -5 and 70000 sit on the two ends of the range and are dropped. The value 1
    // lies just inside and stays in bin 0, and 31.5 goes to bin 2, so two pixels remain.
    cases.push_back({"a limited range clamps first, then drops the ends", 4096, 16, false, 65535, 0, 0,
                     agcFloats({-5.0f, 70000.0f, 31.5f, 1.0f}, 4), {{0, 1}, {4095, 0}, {2, 1}}, 2});
    // Six pixels make one block of four and a rest of two, with an end value in each part. What
    // remains is 32 twice in bin 2 and 48 once in bin 3.
    cases.push_back({"a limited range drops the ends of signals, in blocks of four and after them", 4096, 16, false,
                     65535, 0, 0, agcSignals({0, 65535, 32, 32, 65535, 48}, 6), {{0, 0}, {4095, 0}, {2, 2}, {3, 1}}, 3});
    // With 4096 bins the set width of 8 does not enter: 100 falls in bin 100 >> 4 = 6, where a
    // division by 8 would give 12, and 65535 would give 8191, past the last bin.
    cases.push_back({"4096 bins bin by v >> 4 whatever the width", 4096, 8, true, 65535, 0, 0,
                     agcSignals({100, 100, 65535, 0}, 4), {{6, 2}, {4095, 1}, {0, 1}}, 4});
    // Here the width does enter, and 65535 / 16 = 4095 would lie outside 1024 bins. It is held at
    // the last bin, 1023, where 16383 / 16 = 1023 falls by itself, hence the count of 2.
    cases.push_back({"1024 bins of width 16 stay inside", 1024, 16, true, 65535, 0, 0,
                     agcSignals({65535, 16383, 16, 0}, 4), {{1023, 2}, {1, 1}, {0, 1}}, 4});
    // Six pixels of 500 fall in bin 31 and are cut to 3, while the two pixels of 7 in bin 0 stay
    // under the cap. The sum is taken after the cut: 3 + 2 = 5, not 8.
    cases.push_back({"the bin cap, four-way path", 4096, 16, true, 3, 0, 0,
                     agcSignals({500, 500, 500, 500, 500, 500, 7, 7}, 8), {{31, 3}, {0, 2}}, 5});
    // The same pixels through the other path: 500 / 64 = 7.8 is cut down to bin 7, not rounded to
    // 8, and the cap and the sum come out as before.
    cases.push_back({"the bin cap, per-pixel path", 1024, 64, true, 3, 0, 0,
                     agcSignals({500, 500, 500, 500, 500, 500, 7, 7}, 8), {{7, 3}, {0, 2}}, 5});
    // Column 10 does not exist in a row of four, so the region is moved to column 3 and counts the
    // one pixel of 64, in bin 4.
    cases.push_back({"a region past the right edge starts at the last column", 4096, 16, true, 65535, 10, 0,
                     agcSignals({16, 32, 48, 64}, 4), {{4, 1}, {1, 0}}, 1});
    // Columns 2 to 101 are asked for and only 2 and 3 exist, so 48 and 64 are counted and the 16
    // in column 0 is not.
    cases.push_back({"a region reaching past the edge is cut", 4096, 16, true, 65535, 2, 100,
                     agcSignals({16, 32, 48, 64}, 4), {{3, 1}, {4, 1}, {1, 0}}, 2});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bin count goes before the bin width: a new count brings a width of its own, as the
        // setter test below shows (1024 bins give 64), and would overwrite the case's width if it
        // came second.
        agc->setNumBins(c.numBins);
        agc->setBinWidth(c.binWidth);
        agc->setUseEntireSpan(c.entireSpan);
        agc->setBinDepth(c.binDepth);
        agc->setRoiX(c.roiX);
        agc->setRoiWidth(c.roiWidth);
        // A copy taken after the settings, so that it carries them. The sum is written into the
        // copy and the filter's own data stay as they are. The two flags say that the scale is not
        // fixed and that this is the first frame, which starts the histogram from zero.
        AgcData d = *agc->getAgcCntr();
        agc->calculateHistogram(c.input, d, false, true);
        for (auto [bin, count] : c.bins)
            EXPECT_EQ(AgcFilterAccess::getHistogram(*agc)[static_cast<std::size_t>(bin)], count) << bin;
        EXPECT_EQ(d.histSum, c.histSum);
    }
}

// The 4096 bins of u16 signals against a naive count of the same pixels: the three counted
// ranges with pixels on both sides of each bound, regions of every width modulo four, caps,
// and a second frame added to the first.
TEST_F(CpuAgcRun, SignalHistogramCountsAsANaiveLoop) {
    struct Case {
        char const* name;
        bool entireSpan;
        bool fixedScale;
        float binDepth;
        int roiX, roiY, roiWidth, roiHeight;
        bool multiFrame;
    };
    // Region widths of 1, 2, 3 and 5 leave each possible kind of rest behind blocks of four, apart
    // from none. The fifth width comes from column 198 and a width of 0 in an image of 203
    // columns: 203 - 198 = 5.
    Case const cases[] = {
        {"the entire span", true, false, 65535, 0, 0, 0, 0, false},
        {"a limited range", false, false, 65535, 0, 0, 0, 0, false},
        {"a fixed scale", false, true, 65535, 0, 0, 0, 0, false},
        {"a region one column wide", false, false, 65535, 17, 3, 1, 20, false},
        {"a region two columns wide", true, false, 65535, 100, 0, 2, 0, false},
        {"a region three columns wide", false, true, 65535, 5, 9, 3, 11, false},
        {"a region five columns wide to the edge", false, false, 65535, 198, 30, 0, 0, false},
        {"a cap of 3", false, false, 3, 0, 0, 0, 0, false},
        {"a cap of 0", true, false, 0, 0, 0, 0, 0, false},
        {"two frames added", false, false, 65535, 0, 0, 0, 0, true},
    };
    // The odd width matters: a whole row of 203 pixels is 50 blocks of four and a rest of three,
    // so even the cases without a region pass through both the blocks and the rest.
    cv::Mat pixels(37, 203, CV_16UC1);
    cv::RNG(31).fill(pixels, cv::RNG::NORMAL, 22000.0, 9000.0);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        agc->setAutoAdjust(!c.fixedScale);
        if (c.fixedScale) {
            // A fixed scale is read from the frame's temperatures, so the wanted signals are
            // turned into temperatures first. Neither bound is a multiple of 16 (15001 = 937 * 16
            // + 9), so each cuts through a bin and a count by whole bins would differ.
            formats::BasicData& basic = *frame->getBasicData();
            basic.setScale(basic.imageToTemp(15001), basic.imageToTemp(30002));
        }
        CPUBuffer first = test::bufferOf(pixels);
        ASSERT_TRUE(isSuccess(run(first)));  // reads the frame's underflow, overflow and scale
        int const underflow = agc->getUnderflow();
        int const overflow = agc->getOverflow();
        // The two ranges treat their ends differently: a fixed scale includes both of its bounds,
        // while the limited range leaves out the underflow and overflow values themselves. The
        // bounds are held in 64 bits so that the + 1 and - 1 cannot overflow.
        std::int64_t lo = c.fixedScale ? std::max(underflow, agc->getScaleMin()) : std::int64_t{underflow} + 1;
        std::int64_t hi = c.fixedScale ? std::min(agc->getScaleMax(), overflow) : std::int64_t{overflow} - 1;
        if (c.entireSpan) {
            lo = 0;
            hi = 65535;
        }
        // Pixels on both sides of every bound.
        cv::Mat edged = pixels.clone();
        // The scale bounds are read back from the filter and not assumed to be 15001 and 30002,
        // because they have been through a conversion to temperature and back.
        std::vector<std::int64_t> const bounds{0, 65535, underflow, overflow, agc->getScaleMin(), agc->getScaleMax()};
        int column = 0;
        for (std::int64_t bound : bounds) {
            // Six bounds with their two neighbours fill columns 0 to 17, in each fourth row. The
            // region of one column at 17 therefore still meets the value just above the scale's
            // upper bound. Neighbours outside 16 bits are clamped, so -1 becomes 0 and 65536
            // becomes 65535.
            for (std::int64_t v = bound - 1; v <= bound + 1; ++v, ++column) {
                for (int row = 0; row < edged.rows; row += 4) {
                    edged.at<std::uint16_t>(row, column % edged.cols) =
                        static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535));
                }
            }
        }
        // The region and the cap are set only now, after the run above has given the filter its
        // bounds, so that run works on the whole frame with the default cap.
        setHistogramArea(c);
        agc->setUseMultiFrameHistogram(c.multiFrame);
        // The ends are exclusive and cut to the image, with 0 standing for the far edge. The
        // region's start needs no such cut, because each case starts inside the image.
        int const x1 = c.roiWidth != 0 ? std::min(c.roiX + c.roiWidth, edged.cols) : edged.cols;
        int const y1 = c.roiHeight != 0 ? std::min(c.roiY + c.roiHeight, edged.rows) : edged.rows;
        std::vector<std::int64_t> expected(4096, 0);
        int const frames = c.multiFrame ? 2 : 1;
        for (int f = 0; f < frames; ++f) {
            for (int y = c.roiY; y < y1; ++y) {
                for (int x = c.roiX; x < x1; ++x) {
                    int const v = edged.at<std::uint16_t>(y, x);
                    if (v >= lo && v <= hi) ++expected[static_cast<std::size_t>(v >> 4)];
                }
            }
        }
        // The cap holds for a single frame. When frames are added up, the counts are bounded by
        // the 32-bit counter alone, so the multi-frame case must not be cut at binDepth.
        std::int64_t const cap = c.multiFrame ? std::numeric_limits<std::int32_t>::max()
                                              : static_cast<std::int64_t>(c.binDepth);
        std::int64_t sum = 0;
        // The cap is applied to the finished counts, and the sum is taken from the capped ones.
        // With a cap of 0 the histogram and the sum are both empty.
        for (std::int64_t& count : expected) {
            count = std::min(count, cap);
            sum += count;
        }
        CPUBuffer const input = test::bufferOf(edged, 2);
        AgcData d = *agc->getAgcCntr();
        // The last argument marks the first frame, which clears the old counts; the second pass of
        // the multi-frame case is not marked and adds to the first.
        for (int f = 0; f < frames; ++f) agc->calculateHistogram(input, d, c.fixedScale, f == 0);
        std::vector<std::int64_t> const counted(AgcFilterAccess::getHistogram(*agc).begin(),
                                                AgcFilterAccess::getHistogram(*agc).end());
        EXPECT_EQ(counted, expected);
        // An exact comparison is possible because the sum is at most 2 * 37 * 203 = 15022, far
        // below the 2^24 up to which a float holds each whole number.
        EXPECT_EQ(d.histSum, static_cast<float>(sum));
    }
}

// The same picture is sent four times into a history of three frames. If the oldest frame leaves
// correctly, each bin holds three times the count of one frame; a history that never dropped a
// frame would hold four times.
TEST_F(CpuAgcRun, MultiFrameHistogramHoldsTheLastFrames) {
    agc->setUseEntireSpan(true);
    agc->setUseMultiFrameHistogram(true);
    agc->setFrameDepth(3);
    CPUBuffer const input = test::bufferOf(test::randomMat(6, 8, CV_16UC1, 5));
    AgcData single = *agc->getAgcCntr();
    agc->calculateHistogram(input, single, false, true);
    // Copied by value: getHistogram returns a reference to the filter's live histogram, which the
    // loop below goes on changing.
    std::vector<std::int32_t> const one = AgcFilterAccess::getHistogram(*agc);
    AgcData d = *agc->getAgcCntr();
    for (int frameIndex = 0; frameIndex < 4; ++frameIndex) {
        bool const first = frameIndex == 0;
        // The order matters: calculateHistogram adds the new frame to the counts, then
        // calculateMultiHistogram brings the history up to date. Both get the same first-frame
        // flag so that they start over together.
        agc->calculateHistogram(input, d, false, first);
        agc->calculateMultiHistogram(input, d, false, first);
    }
    for (std::size_t b = 0; b < one.size(); ++b) ASSERT_EQ(AgcFilterAccess::getHistogram(*agc)[b], 3 * one[b]) << b;
    // All 48 pixels count over the entire span, so the sum is 144 after the fourth frame, the same
    // as after the third.
    EXPECT_EQ(d.histSum, 3.0f * single.histSum);
}

// Checks each conversion of the histogram to the transfer function against the running sum
// taken bin by bin, in one loop, as plain scalar code does it: the same bits of every entry,
// the offset and the detail gain.
class BinByBinCheckedAgc : public CPUAgcFilter {
public:
    // Counts the checked conversions. The checks live in an override that only runs when the
    // filter calls it, so the test compares this number to know that they took place at all.
    int conversions = 0;

protected:
    // Works out the expected result first, then lets the real conversion run and compares. It
    // cannot be done the other way round: damping mixes the new sum with the previous frame's
    // entries, and the real conversion overwrites those in place.
    void convertToBinIndex(int first, int last, float slopeAboveKnee, float slopeBelowKnee, int kneeBin,
                           float linearShare, float linearSlope, float outputPerCount, float damping, float gainLimit,
                           float outputRange, float detailHeadroom, float d2br, float binWidth, int bins) override {
        std::vector<TransferEntry> expected = AgcFilterAccess::getTransferFunction(*this);
        std::vector<std::int32_t> const& histogram = AgcFilterAccess::getHistogram(*this);
        int const n = std::min(bins, static_cast<int>(histogram.size()));
        float total = 0.0f;
        float maxIncrement = 0.0f;
        for (int b = 0; b < n; ++b) {
            // The positions count from 1. The linear share therefore goes to the bins from first
            // to last - 1 counted from 0: with first = 10 and last = 12, bins 10 and 11 receive
            // it.
            int const p = b + 1;
            float const linear = first < p && p <= last ? linearSlope : 0.0f;
            float const slope = p < kneeBin ? slopeBelowKnee : slopeAboveKnee;
            float const counted = (1.0f - linearShare) * static_cast<float>(histogram[static_cast<std::size_t>(b)]);
            // The limit is the second argument on purpose: std::min returns its first argument
            // when the comparison with NaN is false, so a NaN increment stays NaN here and has to
            // stay NaN in the filter too. A negative limit makes the increments negative and the
            // sum falls.
            float const increment = std::min(slope * outputPerCount * (linear + counted), gainLimit);
            // The largest increment starts from at least 0, so with a gain limit of -1 it stays 0
            // and the detail gain becomes 0 and not negative. A NaN in the first bin is kept
            // through all later bins.
            maxIncrement = b == 0 ? std::max(increment, 0.0f) : std::max(maxIncrement, increment);
            total += increment;
            TransferEntry& entry = expected[static_cast<std::size_t>(b)];
            // Damping weighs the old entry against the new sum: with damping 0.85, an old value of
            // 10 and a sum of 20 give 8.5 + 3 = 11.5. With 0 the new sum is taken as it is.
            entry[0] = damping * entry[0] + (1.0f - damping) * total;
            // The second number of an entry is the step to the next bin, so it can be filled only
            // once the next bin is known. It is taken from the damped sums. With more than one
            // bin, the last one keeps the step it had, and the comparison below also covers that.
            if (b >= 1) {
                expected[static_cast<std::size_t>(b - 1)][1] = entry[0] - expected[static_cast<std::size_t>(b - 1)][0];
            } else {
                entry[1] = entry[0];
            }
        }
        // The undamped total decides whether there is room left, but the room itself is measured
        // from the damped last entry. An output range of 224 and a last entry of 200 leave 24, so
        // the curve moves up by 12. Without bins the last entry counts as 0.
        float const lastCumulative = n > 0 ? expected[static_cast<std::size_t>(n - 1)][0] : 0.0f;
        float const centring = total < outputRange ? (outputRange - lastCumulative) / 2.0f : 0.0f;
        // Only the two detail modes add the headroom to the offset and set the detail gain. In the
        // other modes the gain must keep its earlier value, which is why it is read before the
        // conversion runs.
        bool const detailModes = getAgcMode() == AgcMode::detailEnhancement || getAgcMode() == AgcMode::entropy;
        float const offset = detailModes ? centring + detailHeadroom : centring;
        float const gain = maxIncrement / binWidth * d2br;
        float const gainBefore = getGainHP();

        CPUAgcFilter::convertToBinIndex(first, last, slopeAboveKnee, slopeBelowKnee, kneeBin, linearShare,
                                        linearSlope, outputPerCount, damping, gainLimit, outputRange, detailHeadroom,
                                        d2br, binWidth, bins);
        ++conversions;
        auto const& actual = AgcFilterAccess::getTransferFunction(*this);
        // Equal sizes have to be certain before the bytes are compared, or memcmp could read past
        // the shorter array.
        ASSERT_EQ(actual.size(), expected.size());
        // Comparing bytes is stricter than comparing floats, and it also works for NaN: two NaN
        // entries with the same bits match here, while == would call them different. It also tells
        // -0 from +0.
        EXPECT_EQ(std::memcmp(actual.data(), expected.data(), sizeof(TransferEntry) * expected.size()), 0)
            << "the transfer function";
        float const actualOffset = getOffset();
        float const actualGain = getGainHP();
        EXPECT_EQ(std::memcmp(&actualOffset, &offset, sizeof offset), 0) << actualOffset << " vs " << offset;
        float const expectedGain = detailModes ? gain : gainBefore;
        EXPECT_EQ(std::memcmp(&actualGain, &expectedGain, sizeof gain), 0) << actualGain << " vs " << expectedGain;
    }
};

// Histograms with empty ends, one bin at either end, nothing at all, counts beyond float's
// exact integers and shapes that clip, under damping, linear shares, gammas and gain limits
// (negative, zero, NaN), in the equalising and the detail mode.
TEST(CPUAgcTransferFunction, MatchesTheRunningSumTakenBinByBin) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Shape {
        char const* name;
        std::vector<std::pair<int, float>> bins;  // (bin, weight)
    };
    // With counts beyond 2^24 a float sum depends on the order and grouping of the additions, so
    // this shape shows a conversion that does not add exactly as the plain loop does.
    std::vector<Shape> shapes{
        {"nothing", {}},
        {"bin 0 only", {{0, 5}}},
        {"the last bin only", {{4095, 7}}},
        {"both ends", {{0, 3}, {4095, 9}}},
        {"counts beyond 2^24", {{100, 3e7f}, {101, 16777217.0f}, {900, 1e6f}, {2000, 2.5e8f}}},
    };
    Shape dense{"a dense middle with gaps", {}};
    std::uint32_t state = 5;
    for (int b = 1200; b < 2900; ++b) {
        // A small generator on unsigned arithmetic, which wraps by definition, so the shape is the
        // same on each platform. About one bin in seven is left out as a gap, and the weights are
        // the top 12 bits, 0 to 4095.
        state = state * 1664525u + 1013904223u;
        if (state % 7 != 0) dense.bins.push_back({b, static_cast<float>(state >> 20)});
    }
    shapes.push_back(dense);
    struct Settings {
        char const* name;
        float linearPercent, gamma, maxGain, df, percentPerBin;
        AgcFilter::AgcMode mode;
    };
    Settings const settings[] = {
        {"defaults", 40.0f, 0.92f, 0.25f, 0.85f, 3.0f, AgcFilter::AgcMode::histogram},
        {"no linear share, gamma 2", 0.0f, 2.0f, 1000.0f, 0.5f, 100.0f, AgcFilter::AgcMode::histogram},
        {"all linear, gamma 0.4", 100.0f, 0.4f, 4.0f, 0.0f, 1.0f, AgcFilter::AgcMode::detailEnhancement},
        {"a negative gain limit", 20.0f, 1.0f, -1.0f, 0.9f, 3.0f, AgcFilter::AgcMode::detailEnhancement},
        {"a zero gain limit", 20.0f, 1.0f, 0.0f, 0.9f, 3.0f, AgcFilter::AgcMode::entropy},
        {"a NaN linear share", nan, 0.92f, 0.25f, 0.85f, 3.0f, AgcFilter::AgcMode::detailEnhancement},
    };
    for (Shape const& shape : shapes) {
        for (Settings const& s : settings) {
            SCOPED_TRACE(::testing::Message() << shape.name << ", " << s.name);
            // A new filter for each pair of shape and settings, so that the damping starts from an
            // untouched transfer function.
            std::unique_ptr<BinByBinCheckedAgc, FilterRelease> agc(new BinByBinCheckedAgc);
            agc->setLinearPercent(s.linearPercent);
            agc->setGamma(s.gamma);
            agc->setMaxGain(s.maxGain);
            agc->setDf(s.df);
            agc->setPercentPerBin(s.percentPerBin);
            agc->setAgcMode(s.mode);
            agc->setUseEntireSpan(true);
            agc->setBinDepth(4e9f);  // no cap below the counts
            // The entropy histogram puts each weight in the bin of its low-pass value.
            int const pixels = std::max(static_cast<int>(shape.bins.size()), 1);
            std::vector<float> lowPass(static_cast<std::size_t>(pixels), 0.0f);
            std::vector<float> weights(static_cast<std::size_t>(pixels), 0.0f);
            for (std::size_t i = 0; i < shape.bins.size(); ++i) {
                // Each value sits in the middle of its bin of 16, so no kind of rounding moves it
                // into a neighbour: bin 100 gets 1608, and bin 4095 gets 65528, still inside the
                // signal range.
                lowPass[i] = static_cast<float>(16 * shape.bins[i].first + 8);
                weights[i] = shape.bins[i].second;
            }
            AgcData d = *agc->getAgcCntr();
            int const stride = static_cast<int>(sizeof(float)) * pixels;
            // The histogram starts over in each of the three frames and is the same each time.
            // Only the damped entries carry over, so the second and third conversions test the
            // mixing with a previous result.
            for (int frame = 0; frame < 3; ++frame) {
                agc->calculateEntropyHistogram(lowPass.data(), stride, weights.data(), stride, d, pixels, 1, false,
                                               true);
                float offset = 0.0f;
                agc->transferFunctionGeneration(&d, frame == 0, offset);
            }
            // Without this check, a filter that skipped the conversion, for example on an empty
            // histogram, would pass with nothing compared.
            EXPECT_EQ(agc->conversions, 3);
        }
    }
}

TEST_F(CpuAgcRun, SettersCheckBeforeTheyReallocate) {
    // NaN is in the list because it fails each ordered comparison: a check written as "too small
    // or too large" would let it through.
    for (float bad : {0.0f, -1.0f, 70000.0f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_THROW(agc->setNumBins(bad), std::out_of_range) << bad;
        EXPECT_THROW(agc->setBinWidth(bad), std::out_of_range) << bad;
    }
    EXPECT_THROW(agc->setFrameDepth(0), std::out_of_range);
    // After the refused calls both the settings and the length of the histogram must be the old
    // ones, so a setter may change nothing before its check has passed.
    EXPECT_EQ(agc->getNumBins(), 4096.0f);
    EXPECT_EQ(agc->getFrameDepth(), 10);
    EXPECT_EQ(AgcFilterAccess::getHistogram(*agc).size(), 4096u);
    // Set by hand, since no frame has run yet; without it the last check would pass even if the
    // new bin count reset nothing.
    agc->setInitialized(true);
    agc->setParameter(Parameter("numBins", 1024.0f));
    // The width follows the count so that the bins still cover all 16 bits: 65536 / 1024 = 64. The
    // histogram and the transfer function both take the new length.
    EXPECT_EQ(agc->getBinWidth(), 64.0f);
    EXPECT_EQ(AgcFilterAccess::getHistogram(*agc).size(), 1024u);
    EXPECT_EQ(AgcFilterAccess::getTransferFunction(*agc).size(), 1024u);
    EXPECT_FALSE(agc->isInitialized()) << "a new bin count resets";
}

// Mode 2 with 256 bins over the whole span, no shaping and no damping, on 8-bit values scaled
// by 256, follows OpenCV's equalisation; mode 5 follows min-max normalisation.
TEST_F(CpuAgcRun, EqualisationAndLinearModeFollowOpenCv) {
    // With 256 grey levels a palette index is itself a grey level, so it can be compared directly
    // with the 8-bit pixel values OpenCV gives.
    setGreyPalette(256);
    // The 256 bins are 256 values wide, so the 8-bit value k, scaled to k * 256, falls exactly in
    // bin k. The settings that follow switch off gamma, the linear share, the outlier cut and
    // damping, and lift the gain limit out of the way, because plain equalisation has none of
    // them.
    agc->setNumBins(256);
    agc->setUseEntireSpan(true);
    agc->setGamma(1.0f);
    agc->setLinearPercent(0.0f);
    agc->setPercentPerBin(100.0f);
    agc->setOutlierPercent(0.0f);
    agc->setDf(0.0f);
    agc->setMaxGain(1000.0f);
    agc->setAutoAdjust(true);
    cv::Mat eight(48, 64, CV_8UC1);
    cv::RNG(3).fill(eight, cv::RNG::NORMAL, 128.0, 40.0);
    cv::Mat scaled;
    eight.convertTo(scaled, CV_16U, 256.0);
    CPUBuffer input = test::bufferOf(scaled);

    ASSERT_TRUE(isSuccess(run(input)));
    ASSERT_EQ(AgcFilterAccess::getAgcLut(*agc).getConstLut().size(), 65536u);
    cv::Mat equalised;
    cv::equalizeHist(eight, equalised);
    double lo = 0;
    double hi = 0;
    cv::minMaxLoc(eight, &lo, &hi);
    for (int y = 0; y < eight.rows; ++y) {
        for (int x = 0; x < eight.cols; ++x) {
            int const k = eight.at<std::uint8_t>(y, x);
            if (k == static_cast<int>(lo)) continue;  // the first bin takes the range's first colour
            // Reads the last table entry of the pixel's bin: for k = 10 the bin covers 2560 to
            // 2815 and entry 2815 is used. Its luma is turned back into a palette index, and two
            // levels of difference are allowed for rounding on both sides.
            int const index = paletteIndexOf(entries()[k * 256 + 255][0]);
            ASSERT_LE(std::abs(index - equalised.at<std::uint8_t>(y, x)), 2) << "value " << k;
        }
    }

    agc->setAgcMode(Mode::linear);
    input.setFrameIndex(2);
    ASSERT_TRUE(isSuccess(run(input)));
    cv::Mat normalised;
    cv::normalize(eight, normalised, 0, 255, cv::NORM_MINMAX, CV_8U);
    for (int y = 0; y < eight.rows; ++y) {
        for (int x = 0; x < eight.cols; ++x) {
            // The linear table holds palette colours unblended: one of the three nearest levels.
            AgcFilterBase::TableEntry const entry = entries()[eight.at<std::uint8_t>(y, x) * 256];
            int const expected = normalised.at<std::uint8_t>(y, x);
            bool near = false;
            // The neighbours are cut to the palette's ends, so an expected level of 0 is compared
            // with 0 and 1, and 255 with 254 and 255.
            for (int index = std::max(expected - 1, 0); index <= std::min(expected + 1, 255); ++index) {
                near = near || AgcFilterAccess::getPreparedPalette(*agc)[static_cast<std::size_t>(index + 7)] == entry;
            }
            ASSERT_TRUE(near) << "value " << static_cast<int>(eight.at<std::uint8_t>(y, x));
        }
    }
}

// The scale image is made once per computed frame: an unchanged frame delivers the same image
// under the same identity, a new frame makes it again.
TEST_F(CpuAgcRun, MakesTheScaleImageAgainOnlyForANewFrame) {
    CPUBuffer input = test::bufferOf(test::randomMat(48, 64, CV_16UC1, 8));
    ASSERT_TRUE(isSuccess(run(input)));
    auto const* scale = dynamic_cast<CPUBuffer const*>(scaleSink->getInlineData());
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->height, AgcFilterBase::scaleColorCount);
    // The identity is copied because the scale image is one object that the filter reuses: after a
    // new frame the same pointer shows the new identity.
    FrameId const made = scale->getFrameId();
    auto const* parameters = paramsSink->getInlineData();

    ASSERT_TRUE(isSuccess(run(input)));
    EXPECT_EQ(scaleSink->getInlineData(), scale);
    EXPECT_EQ(scale->getFrameId(), made) << "an unchanged frame does not make the scale again";
    EXPECT_EQ(paramsSink->getInlineData(), parameters);

    // The pixels stay the same and the buffer is only marked as changed. That alone has to make
    // the filter compute again, since it recognises a frame by its identity and not by its
    // contents.
    input.setDirty();
    ASSERT_TRUE(isSuccess(run(input)));
    EXPECT_NE(scale->getFrameId(), made) << "a new frame makes it again";
}

TEST_F(CpuAgcRun, DeliversTableScaleAndParametersAndSkipsAnUnchangedFrame) {
    namespace iso = image::isotherms;
    // One isotherm above and one below, one solid and one transparent, so that the table is also
    // built with isotherm colours in it.
    frame->getIsotherms()->add(iso::IsothermData{iso::isothermTypes::Above{image::ThermalValue::fromKelvin(310.0)},
                                                 iso::ColorFill{iso::fillModes::BlendingMode::solid, iso::PresetColor::red}});
    frame->getIsotherms()->add(iso::IsothermData{iso::isothermTypes::Below{image::ThermalValue::fromKelvin(280.0)},
                                                 iso::ColorFill{iso::fillModes::BlendingMode::transparent,
                                                                iso::PresetColor::blue}});
    CPUBuffer input = test::bufferOf(test::randomMat(48, 64, CV_16UC1, 8));
    ASSERT_TRUE(isSuccess(run(input)));
    ColorLut const* table = deliveredLut();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->getConstLut().size(), 65536u);
    EXPECT_NE(dynamic_cast<CPUBuffer const*>(scaleSink->getInlineData()), nullptr);
    auto const* parameters = dynamic_cast<ParametersObject const*>(paramsSink->getInlineData());
    ASSERT_NE(parameters, nullptr);
    ASSERT_NE(parameters->find("scaleColorSlots"), nullptr);
    EXPECT_EQ(irSink->getData(), &input) << "with createLUT the input goes out on \"output IR\"";
    // The identity tells a table that was computed again from one that was kept. The pointer alone
    // cannot, since the table object may stay the same while its entries change.
    FrameId const built = table->getFrameId();

    SCOPED_TRACE("the same frame again computes nothing");
    ASSERT_TRUE(isSuccess(run(input)));
    EXPECT_EQ(deliveredLut(), table);
    EXPECT_EQ(table->getFrameId(), built);

    SCOPED_TRACE("a parameter change computes again");
    agc->setGamma(0.8f);
    ASSERT_TRUE(isSuccess(run(input)));
    EXPECT_NE(table->getFrameId(), built);
    EXPECT_TRUE(agc->isInitialized());

    SCOPED_TRACE("a mode change resets");
    agc->setAgcMode(Mode::linear);
    // The reset shows as soon as the mode is set, before another frame arrives; the next run then
    // makes the filter ready again.
    EXPECT_FALSE(agc->isInitialized());
    ASSERT_TRUE(isSuccess(run(input)));
    EXPECT_TRUE(agc->isInitialized());
}

TEST_F(CpuAgcRun, ModesWithoutAMappingKeepTheEntriesButDeliverTheTableOfEachFrame) {
    cv::Mat const pixels = test::randomMat(48, 64, CV_16UC1, 8);
    auto const zero = [](AgcFilterBase::TableEntry const& e) { return e[0] == 0 && e[1] == 0 && e[2] == 0; };
    // Two mode numbers for which the filter has no mapping from signals to colours. Each gets a
    // new filter, so the table starts out all zero and any entry written by the run would show.
    for (int mode : {0, 6}) {
        SCOPED_TRACE(mode);
        SetUp();
        agc->setAutoAdjust(true);
        agc->setAgcMode(static_cast<Mode>(mode));
        CPUBuffer input = test::bufferOf(pixels, 5);
        ASSERT_TRUE(isSuccess(run(input)));
        ColorLut const* table = deliveredLut();
        ASSERT_NE(table, nullptr) << "a new table goes out, all zero";
        ASSERT_EQ(table->getConstLut().size(), 65536u);
        EXPECT_TRUE(std::all_of(entries(), entries() + 65536, zero));
        // The table takes the index of the frame it goes out with, although no entry was computed
        // for it; a receiver can then still match table and frame.
        EXPECT_EQ(table->getFrameIndex(), 5u);
        EXPECT_NE(paramsSink->getInlineData(), nullptr) << "with its scale";
        EXPECT_TRUE(agc->isInitialized());
    }

    SCOPED_TRACE("an equalised table keeps its entries and takes the next frame's index");
    SetUp();
    agc->setAutoAdjust(true);
    CPUBuffer equalised = test::bufferOf(pixels, 1);
    ASSERT_TRUE(isSuccess(run(equalised)));
    // A real copy, because entries() points into the table that the next run works on. The check
    // after it makes sure that the table is not all zero, or keeping its entries would prove
    // nothing.
    std::vector<AgcFilterBase::TableEntry> const before(entries(), entries() + 65536);
    ASSERT_FALSE(std::all_of(before.begin(), before.end(), zero));
    agc->setAgcMode(static_cast<Mode>(0));
    CPUBuffer next = test::bufferOf(pixels, 2);
    ASSERT_TRUE(isSuccess(run(next)));
    ASSERT_NE(deliveredLut(), nullptr);
    EXPECT_EQ(deliveredLut()->getFrameIndex(), 2u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), entries()));
}

TEST_F(CpuAgcRun, OlderTableColoursTheImageInModeOne) {
    agc->setUseOldAGC(true);
    // Without a table output the filter colours the image itself and sends it out on the image
    // pin, which is what this test reads.
    agc->setCreateLUT(false);
    agc->setOutputColorSpace(ColorSpaceType::rgba);
    for (PixelType type : {PixelType::u16c1, PixelType::f32c1}) {
        SCOPED_TRACE(quarn::toOstreamString(type));
        cv::Mat pixels = test::randomMat(48, 64, type == PixelType::u16c1 ? CV_16UC1 : CV_32FC1, 4);
        if (type == PixelType::f32c1) pixels = pixels * 100.0f - 2000.0f;  // negatives and beyond 65535
        CPUBuffer input = test::bufferOf(pixels, type == PixelType::u16c1 ? 1 : 2);
        ASSERT_TRUE(isSuccess(run(input)));
        auto const* image = dynamic_cast<CPUBuffer const*>(irSink->getInlineData());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->pixelType, PixelType::u8c4);
        EXPECT_EQ(image->getData()[3], 255);
        ColorLut const* older = agc->getAlphaColorLut();
        ASSERT_NE(older, nullptr);
        auto const table = older->getConstLut();
        // Follows the top left pixel by hand. A float signal is rounded and then clamped to 16
        // bits, so a negative value looks up entry 0 and one beyond 65535 looks up the last
        // signal.
        int const signal = type == PixelType::u16c1
                               ? *reinterpret_cast<std::uint16_t const*>(input.getData())
                               : std::clamp(static_cast<int>(std::round(pixels.at<float>(0, 0))), 0, 65535);
        // The older table can be shorter than 65536 entries, so the signal is shifted down to its
        // size: with a shift of 4, signal 1000 reads entry 62. The minimum keeps the index inside
        // the table.
        std::size_t const at = std::min<std::size_t>(static_cast<std::size_t>(signal >> older->getLutShift()),
                                                     table.size() - 1);
        // The table holds YCbCr while the image was asked for as RGBA, so the looked-up colour is
        // converted before the comparison.
        AgcFilterBase::TableEntry const rgb = imageProcessing::ColorSpaceConverter::yCbCrToRgb(
            AgcFilterBase::TableEntry{{table[at][0], table[at][1], table[at][2]}});
        EXPECT_EQ(image->getData()[0], rgb[0]);
        EXPECT_EQ(image->getData()[2], rgb[2]);
        EXPECT_EQ(lutSink->getInlineData(), nullptr) << "without createLUT the table pin is off";
    }
}

// A coloured image past the largest buffer (u8c4 of 32768 x 16385 pixels, over 2^31 bytes, from a
// u16c1 frame under it) fails the frame with errc 24 and delivers nothing, instead of an empty
// image. The frame's rows are one row of memory.
TEST_F(CpuAgcRun, AColouredImageThatCannotBeMadeFailsTheFrame) {
    // The numbers sit just past the limit: 32768 * 16385 * 4 is 2147614720 bytes, above 2^31 =
    // 2147483648, while the same frame at two bytes a pixel is half of that and still allowed.
    constexpr int width = 32768;
    constexpr int height = 16385;
    std::vector<std::uint16_t> row(width);
    for (int x = 0; x < width; ++x) row[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(x);
    // The stride of 0 makes each row start at the same address, so 64 KiB stand in for a frame of
    // about 1 GiB. The buffer is built on the vector's memory, which has to outlive it.
    CPUBuffer huge(reinterpret_cast<std::uint8_t*>(row.data()), 0, width, height, PixelType::u16c1);
    huge.setFrameIndex(3);
    agc->setAgcMode(Mode::linear);
    agc->setCreateLUT(false);
    agc->setOutputColorSpace(ColorSpaceType::rgba);
    FilterResult result;
    auto const lines = test::linesLoggedBy([&] { result = run(huge); });
    EXPECT_EQ(result.code, make_error_code(errc::cpuBufferCreationFailed));
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(irSink->getInlineData(), nullptr) << "nothing is delivered";
    EXPECT_EQ(scaleSink->getInlineData(), nullptr);
}

TEST_F(CpuAgcRun, RefusesWhatItCannotColour) {
    CPUBuffer input = test::bufferOf(test::randomMat(48, 64, CV_16UC1, 8));
    struct Case {
        char const* name;
        // A change that makes the filter refuse the frame. It runs after the fixture's SetUp and
        // reads agc when it is called, so it acts on the new filter and not on the one that
        // existed when the list was written.
        std::function<void()> setUp;
        errc code;
    };
    Case const cases[] = {
        {"output colour space undefined", [&] { agc->setOutputColorSpace(ColorSpaceType::undefined); },
         errc::invalidParameter},
        {"output colour space ycbcr601", [&] { agc->setOutputColorSpace(ColorSpaceType::ycbcr601); },
         errc::invalidParameter},
        {"detail enhancement without a guided filter", [&] { agc->setAgcMode(Mode::detailEnhancement); },
         errc::executionFailed},
        {"entropy without a guided filter", [&] { agc->setAgcMode(Mode::entropy); }, errc::executionFailed},
        {"a palette without colours", [&] { setGreyPalette(0); }, errc::invalidInput},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        agc->setAutoAdjust(true);
        c.setUp();
        // The two cases without a guided filter can only be tried when the gain control has none;
        // otherwise these modes work and there is nothing to refuse.
        if (c.code == errc::executionFailed && AgcFilterAccess::hasGuidedFilter(*agc)) continue;
        FilterResult result;
        auto const lines = test::linesLoggedBy([&] { result = run(input); });
        EXPECT_EQ(result.code, make_error_code(c.code));
        // The result has to name the gain control itself as the filter that failed, not only carry
        // the right code.
        EXPECT_EQ(result.filter, agc.get());
        EXPECT_FALSE(lines.empty());
        EXPECT_EQ(lutSink->getInlineData(), nullptr) << "nothing is delivered";
    }
}

// With "createLUT" off, a frame whose run colours no image (the histogram mode with no pixel
// in range, a mode without a mapping) fails with errc 7 and delivers nothing: the image buffer
// holds an older frame's picture, or none, which would go out as this frame's.
TEST_F(CpuAgcRun, AFrameThatColoursNoImageFailsInsteadOfDeliveringAnOlderOne) {
    cv::Mat const pixels = test::randomMat(48, 64, CV_16UC1, 8);
    cv::Mat const underflow = cv::Mat::zeros(48, 64, CV_16UC1);  // below the counted range
    struct Case {
        char const* name;
        int mode;
        // A reference to one of the two matrices above, which live as long as the list of cases.
        cv::Mat const& input;
        bool afterAColouredFrame;
    };
    Case const cases[] = {
        {"histogram mode, no pixel counted", 2, underflow, false},
        {"histogram mode, no pixel counted after a coloured frame", 2, underflow, true},
        {"mode 0", 0, pixels, false},
        {"mode 6 after a coloured frame", 6, pixels, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        agc->setAutoAdjust(true);
        agc->setCreateLUT(false);
        // An earlier successful frame leaves a picture in the image buffer, so a run that colours
        // nothing would have something old to send out.
        if (c.afterAColouredFrame) {
            CPUBuffer coloured = test::bufferOf(pixels, 1);
            ASSERT_TRUE(isSuccess(run(coloured)));
        }
        agc->setAgcMode(static_cast<Mode>(c.mode));
        CPUBuffer input = test::bufferOf(c.input, 2);
        FilterResult result;
        auto const lines = test::linesLoggedBy([&] { result = run(input); });
        EXPECT_EQ(result.code, make_error_code(errc::executionFailed));
        EXPECT_EQ(result.filter, agc.get());
        EXPECT_FALSE(lines.empty());
        // After a coloured frame the sink still holds that first picture, so an empty sink can be
        // expected only in the cases without one. For the others the failing result is the check.
        if (!c.afterAColouredFrame) {
            EXPECT_EQ(irSink->getInlineData(), nullptr) << "nothing is delivered";
        }
    }
}

// The constructor makes the detail modes' guided filter with its two sinks: the filter is
// made when the gain control is, and the first detail-mode frame makes none. Counted with the
// address sanitizer's allocation hooks (allocations of a guided filter's size), so only in
// sanitizer builds.
TEST_F(CpuAgcRun, TheConstructorMakesTheGuidedFilterOfTheDetailModes) {
#ifndef CALVORA_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "allocations are counted in sanitizer builds";
#else
    std::size_t const guidedFilterSize = sizeof(CPUGuidedFilter);
    // Running SetUp again builds a second gain control, and the allocations of exactly a guided
    // filter's size are counted meanwhile. At least one is asked for and not exactly one, since
    // another object may happen to have the same size.
    int const whenMade = ::quarn::test::allocationsDuring([&] { SetUp(); }, guidedFilterSize);
    agc->setAutoAdjust(true);
    agc->setAgcMode(Mode::detailEnhancement);
    CPUBuffer input = test::bufferOf(test::randomMat(48, 64, CV_16UC1, 8), 3);
    FilterResult result;
    int const atTheFirstFrame = ::quarn::test::allocationsDuring([&] { result = run(input); }, guidedFilterSize);
    EXPECT_TRUE(isSuccess(result));
    EXPECT_TRUE(AgcFilterAccess::hasGuidedFilter(*agc));
    EXPECT_GE(whenMade, 1);
    EXPECT_EQ(atTheFirstFrame, 0);
#endif
}

TEST_F(CpuAgcRun, DetailModesRunThroughTheGuidedFilter) {
    // A gentle ramp with a fine checker on top: the guided filter splits it into the ramp and
    // the checker, and both detail modes colour the whole frame from the two halves.
    cv::Mat pixels(48, 64, CV_16UC1);
    for (int y = 0; y < pixels.rows; ++y) {
        for (int x = 0; x < pixels.cols; ++x) {
            // The ramp rises by 2 per column, 126 over the row, while neighbouring pixels differ
            // by the 30 of the checker. The fine pattern is thus much stronger than the slope from
            // pixel to pixel, and the two are easy to separate.
            pixels.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(20000 + 2 * x + ((x + y) % 2) * 30);
        }
    }
    ASSERT_TRUE(AgcFilterAccess::hasGuidedFilter(*agc));
    for (Mode mode : {Mode::detailEnhancement, Mode::entropy}) {
        SCOPED_TRACE(static_cast<int>(mode));
        SetUp();
        agc->setAutoAdjust(true);
        agc->setAgcMode(mode);
        CPUBuffer input = test::bufferOf(pixels, 3);
        ASSERT_TRUE(isSuccess(run(input)));
        // createLUT is left at its default here, and the detail modes still have to deliver a
        // coloured image of the frame's size under the frame's index.
        auto const* image = dynamic_cast<CPUBuffer const*>(irSink->getInlineData());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, 64);
        EXPECT_EQ(image->height, 48);
        EXPECT_EQ(image->getFrameIndex(), 3u);
    }
}

// The detail modes' own steps against agc_detail_oracle.py: the entropy histogram of a low-pass
// and a high-pass plane, and the low-pass value carried through the transfer function with the
// gained detail and the offset, on planes chosen to hit halves, both ends of the signal range,
// negative detail and padded rows, and on the planes the guided filter gives a real frame.
TEST_F(CpuAgcRun, DetailModesFollowThePythonOracle) {
    constexpr int kWidth = 64;
    constexpr int kHeight = 48;
    cv::Mat pixels(kHeight, kWidth, CV_16UC1);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            pixels.at<std::uint16_t>(y, x) =
                static_cast<std::uint16_t>(18000 + 120 * x + 40 * y + ((x * 7 + y * 3) % 11) * 90);
        }
    }
    // The guided filter's split of the frame, as the gain control's own guided filter makes it.
    auto guided = test::makeCpuFilter<CPUGuidedFilter>("GuidedFilter");
    ASSERT_TRUE(guided);
    // The separate guided filter must smooth exactly as the gain control's own does; otherwise the
    // planes would differ and the delivered image could not be matched byte for byte further down.
    guided->setSmoothingFactor(agc->getAgcCntr()->smoothingFactor);
    auto lowSink = test::makeCpuFilter<CPUFakeSinkFilter>("FakeSinkFilter");
    auto highSink = test::makeCpuFilter<CPUFakeSinkFilter>("FakeSinkFilter");
    lowSink->setInline(true);
    highSink->setInline(true);
    ASSERT_TRUE(guided->getLpOutputPin()->connect(*lowSink->getInputPin()));
    ASSERT_TRUE(guided->getHpOutputPin()->connect(*highSink->getInputPin()));
    CPUBuffer frameInput = test::bufferOf(pixels, 2);
    ASSERT_TRUE(isSuccess(guided->getInputPin()->receive(frameInput)));
    auto const* guidedLow = dynamic_cast<CPUBuffer const*>(lowSink->getInlineData());
    auto const* guidedHigh = dynamic_cast<CPUBuffer const*>(highSink->getInlineData());
    ASSERT_TRUE(guidedLow != nullptr && guidedHigh != nullptr);
    // The planes are cloned so that they no longer depend on the guided filter's output buffers.
    cv::Mat const frameLow = test::matOf(*guidedLow).clone();
    cv::Mat const frameHigh = test::matOf(*guidedHigh).clone();

    // Hand-made planes: halves, values past both ends, negative and fractional detail; the
    // high-pass plane with padded rows.
    cv::Mat madeLow(6, 10, CV_32FC1);
    // The high-pass plane is a view of 10 columns in a matrix of 13, so its rows are 52 bytes
    // apart but only 40 bytes are used. The padding holds 9999, which spoils the result if a step
    // reads the rows as if they were packed.
    cv::Mat paddedHigh(6, 13, CV_32FC1, cv::Scalar(9999.0f));
    cv::Mat madeHigh = paddedHigh.colRange(0, 10);
    float const specials[] = {-3.0f, 70000.0f, 31.5f, 32.5f, 47.49f, 15.5f, 63.5f, 65535.4f, 1.0f, 0.5f};
    for (int y = 0; y < madeLow.rows; ++y) {
        for (int x = 0; x < madeLow.cols; ++x) {
            // Row 0 takes the special values; the other rows hold fractions well inside the range,
            // up to 30498.75 at the last pixel.
            madeLow.at<float>(y, x) = y == 0 ? specials[x] : 20000.0f + 331.25f * x + 1503.5f * y;
            // Each third column is negative, and the size grows along both axes: x = 3, y = 1
            // gives -(0.75 + 7.5 + 7) = -15.25.
            madeHigh.at<float>(y, x) = (x % 3 == 0 ? -1.0f : 1.0f) * (0.75f + 2.5f * x + 7.0f * y);
        }
    }

    // A transfer function from a mode-4 run of the frame.
    agc->setAutoAdjust(true);
    agc->setAgcMode(Mode::entropy);
    ASSERT_TRUE(isSuccess(run(frameInput)));
    CPUBuffer const* coloured = dynamic_cast<CPUBuffer const*>(irSink->getInlineData());
    ASSERT_NE(coloured, nullptr);
    cv::Mat const delivered = test::matOf(*coloured).clone();

    std::ostringstream request;
    // Nine significant digits are enough to give a float back unchanged, so the oracle works on
    // the same values as the filter.
    request.precision(9);
    auto values = [&](cv::Mat const& plane) {
        for (int y = 0; y < plane.rows; ++y) {
            for (int x = 0; x < plane.cols; ++x) request << plane.at<float>(y, x) << ' ';
        }
    };

    // The image step on the run's transfer function: as mode 4 ran it, then by output colour
    // space with a set offset and gain.
    std::vector<CPUAgcFilter::TransferEntry> const transfer = AgcFilterAccess::getTransferFunction(*agc);
    AgcData const data = *agc->getAgcCntr();
    auto const& prepared = AgcFilterAccess::getPreparedPalette(*agc);
    int const colours = static_cast<int>(agc->getNumPaletteColors());
    ASSERT_EQ(static_cast<int>(prepared.size()) - AgcFilterBase::paletteStartIndex, colours);
    // The first case below repeats the run's own image step with three bytes per pixel in this
    // colour space, so a different default would make the comparison with the delivered image
    // meaningless.
    ASSERT_EQ(agc->getOutputColorSpace(), ColorSpaceType::ycbcrJfif);
    struct ApplyCase {
        char const* name;
        ColorSpaceType space;
        int bytes;
        float gain;
        float offset;
        cv::Mat low;
        cv::Mat high;
    };
    std::vector<ApplyCase> const applyCases = {
        {"the frame as mode 4 coloured it", ColorSpaceType::ycbcrJfif, 3, agc->getGainHP(), agc->getOffset(),
         frameLow, frameHigh},
        {"made planes, YCbCr", ColorSpaceType::ycbcrJfif, 3, 1.7f, 3.5f, madeLow, madeHigh},
        {"made planes, RGBA", ColorSpaceType::rgba, 4, 0.25f, -20.0f, madeLow, madeHigh},
        {"made planes, gray", ColorSpaceType::gray, 1, 2.0f, 0.0f, madeLow, madeHigh},
    };
    std::vector<std::vector<std::uint8_t>> images;
    for (auto const& c : applyCases) {
        agc->setOutputColorSpace(c.space);
        CPUBuffer output(c.low.cols, c.low.rows,
                         c.bytes == 4 ? PixelType::u8c4 : c.bytes == 3 ? PixelType::u8c3 : PixelType::u8c1);
        // The palette pointer skips the reserved entries at the front, so the step sees the
        // palette's first colour as index 0. Offset and gain are passed in, which lets the made
        // planes use values the run did not produce.
        agc->applyTransferFunction(test::bufferOf(c.low), test::bufferOf(c.high), output, data,
                                   prepared.data() + AgcFilterBase::paletteStartIndex, c.offset, c.gain);
        // The clone packs the rows, which reshaping to a single row needs. The result is one row
        // of plain bytes, whatever the number of channels.
        cv::Mat const bytes = test::matOf(output).clone().reshape(1, 1);
        images.emplace_back(bytes.begin<std::uint8_t>(), bytes.end<std::uint8_t>());
        // The oracle reads by position: this header, the transfer function as pairs, three numbers
        // for each palette colour, then the low-pass and the high-pass plane. A change in the
        // order here has to be made in agc_detail_oracle.py too.
        request << "apply " << data.binWidth << ' ' << data.maxDrOut << ' ' << c.gain << ' ' << c.offset << ' '
                << c.bytes << ' ' << (c.space == ColorSpaceType::gray) << ' ' << transfer.size() << ' ' << colours
                << ' ' << c.low.cols << ' ' << c.low.rows << '\n';
        for (auto const& entry : transfer) request << entry[0] << ' ' << entry[1] << ' ';
        for (int i = 0; i < colours; ++i) {
            for (int k = 0; k < 3; ++k) {
                request << static_cast<int>(prepared[static_cast<std::size_t>(i + AgcFilterBase::paletteStartIndex)][k])
                        << ' ';
            }
        }
        values(c.low);
        values(c.high);
        request << '\n';
    }
    cv::Mat const deliveredBytes = delivered.clone().reshape(1, 1);
    // Ties the separate call to the real path: the first case, with the run's own gain and offset,
    // must give the delivered image byte for byte. What the oracle confirms for that case then
    // holds for the delivered image as well.
    EXPECT_TRUE(std::vector<std::uint8_t>(deliveredBytes.begin<std::uint8_t>(), deliveredBytes.end<std::uint8_t>()) ==
                images.front())
        << "the image mode 4 delivered is the step on the guided filter's planes";

    // The entropy histogram by bin count, range, cap and region.
    struct Planes {
        char const* name;
        cv::Mat low;
        cv::Mat high;
    };
    Planes const planes[] = {{"made", madeLow, madeHigh}, {"the frame's", frameLow, frameHigh}};
    struct HistogramCase {
        char const* name;
        float numBins;
        bool entireSpan;
        float binDepth;
        int roiX, roiY, roiWidth, roiHeight;
    };
    HistogramCase const histogramCases[] = {
        {"4096 bins, the entire span", 4096, true, 65535, 0, 0, 0, 0},
        {"4096 bins, a limited range", 4096, false, 65535, 0, 0, 0, 0},
        {"1024 bins, the entire span: rounded", 1024, true, 65535, 0, 0, 0, 0},
        {"1024 bins, a limited range: floored", 1024, false, 65535, 0, 0, 0, 0},
        {"4096 bins under a cap", 4096, true, 40, 0, 0, 0, 0},
        {"1024 bins under a cap", 1024, true, 40, 0, 0, 0, 0},
        {"a region", 4096, true, 65535, 2, 1, 5, 3},
    };
    std::vector<std::pair<std::vector<std::int32_t>, float>> histograms;
    for (auto const& p : planes) {
        for (auto const& c : histogramCases) {
            // Setting the count also sets a fitting bin width, and the request below passes on the
            // width found in the copied data. The region and the cap follow, and the copy is taken
            // last so that it holds them all.
            agc->setNumBins(c.numBins);
            setHistogramArea(c);
            AgcData d = *agc->getAgcCntr();
            // Each plane is passed with its own row length in bytes, since the made high-pass
            // plane is padded and its low-pass partner is not.
            agc->calculateEntropyHistogram(p.low.ptr<float>(), static_cast<int>(p.low.step), p.high.ptr<float>(),
                                           static_cast<int>(p.high.step), d, p.low.cols, p.low.rows, false, true);
            histograms.emplace_back(AgcFilterAccess::getHistogram(*agc), d.histSum);
            request << "histogram " << d.numBins << ' ' << d.binWidth << ' ' << d.binDepth << ' ' << c.entireSpan
                    << ' ' << agc->getUnderflow() << ' ' << agc->getOverflow() << ' ' << c.roiX << ' ' << c.roiY
                    << ' ' << c.roiWidth << ' ' << c.roiHeight << ' ' << p.low.cols << ' ' << p.low.rows << '\n';
            values(p.low);
            values(p.high);
            request << '\n';
        }
    }

    // All requests go to the oracle in one call, and its answers come back in the order they were
    // written: first the images, then the histograms. The loops below must keep that order, as
    // each read takes the next line.
    std::istringstream lines(test::runPythonOracle("agc_detail_oracle.py", request.str()));
    for (std::size_t k = 0; k < applyCases.size(); ++k) {
        SCOPED_TRACE(applyCases[k].name);
        std::vector<double> const expected = test::pythonOracleLine(lines, "image");
        ASSERT_EQ(expected.size(), images[k].size());
        int mismatches = 0;
        for (std::size_t b = 0; b < expected.size(); ++b) {
            // All differing bytes are counted, but only the first five are reported, so a general
            // error does not flood the output.
            if (images[k][b] != expected[b] && ++mismatches <= 5) {
                ADD_FAILURE() << "byte " << b << ": " << static_cast<int>(images[k][b]) << " vs " << expected[b];
            }
        }
    }
    std::size_t i = 0;
    for (auto const& p : planes) {
        for (auto const& c : histogramCases) {
            SCOPED_TRACE(::testing::Message() << p.name << " planes, " << c.name);
            // The stored results are read in the order of the two loops that filled them, planes
            // outside and cases inside.
            auto const& [histogram, histSum] = histograms[i++];
            std::vector<double> expected = test::pythonOracleLine(lines, "histogram");
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(histSum, static_cast<float>(expected.front()));
            // The line starts with the histogram's sum; the rest are pairs of bin and count for
            // the bins that are not empty. Our own histogram is brought into the same form below.
            expected.erase(expected.begin());
            std::vector<double> ours;
            for (std::size_t b = 0; b < histogram.size(); ++b) {
                if (histogram[b] != 0) {
                    ours.push_back(static_cast<double>(b));
                    ours.push_back(histogram[b]);
                }
            }
            EXPECT_EQ(ours, expected);
        }
    }
}

TEST_F(CpuAgcRun, HostileSettingsStayInsideTheirArrays) {
    struct Case {
        char const* name;
        std::function<void()> setUp;
        int type;
    };
    // The first two cases break the match of count and width: 65535 / 16 = 4095 lies outside 1024
    // bins, and 65535 / 8 = 8191 lies outside 4096. The others stress the palette size, float
    // signals and the fixed scale.
    Case const cases[] = {
        {"1024 bins of width 16", [&] { agc->setNumBins(1024); agc->setBinWidth(16); }, CV_16UC1},
        {"4096 bins of width 8", [&] { agc->setBinWidth(8); }, CV_16UC1},
        {"maxDrOut 1000 with 224 colours", [&] { agc->setParameter(Parameter("maxDrOut", 1000.0f)); }, CV_16UC1},
        {"a one-colour palette", [&] { setGreyPalette(1); }, CV_16UC1},
        {"NaN, negatives and 1e9, mode 2", [] {}, CV_32FC1},
        {"NaN, negatives and 1e9, mode 5", [&] { agc->setAgcMode(Mode::linear); }, CV_32FC1},
        {"fixed scale, not streaming", [&] { agc->setAutoAdjust(false); agc->setIsStreaming(false); }, CV_16UC1},
        {"fixed scale, linear", [&] { agc->setAutoAdjust(false); agc->setAgcMode(Mode::linear); }, CV_16UC1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        agc->setAutoAdjust(true);
        agc->setCreateLUT(false);
        // The case's own change comes after the common settings, so that it can turn automatic
        // adjustment off again.
        c.setUp();
        cv::Mat pixels = test::randomMat(48, 64, c.type, 6);
        if (c.type == CV_32FC1) {
            pixels.at<float>(0, 0) = std::numeric_limits<float>::quiet_NaN();
            pixels.at<float>(0, 1) = -300.0f;
            pixels.at<float>(0, 2) = 1e9f;
        }
        CPUBuffer input = test::bufferOf(pixels);
        ASSERT_TRUE(isSuccess(run(input)));
        ASSERT_NE(irSink->getInlineData(), nullptr);
        if (std::string(c.name) == "a one-colour palette") {
            AgcFilterBase::TableEntry const only = AgcFilterAccess::getPreparedPalette(*agc)[7];
            // With a single colour no signal can map to anything else. A step of 97 samples 676
            // entries over the whole table instead of checking each one.
            for (int v = 0; v < 65536; v += 97) ASSERT_EQ(entries()[v], only) << v;
        }
    }
}

TEST_F(CpuAgcRun, NegativeOutlierSharesIgnoreNothing) {
    // The share ignored at each end cannot be negative: any negative share, down to -inf, keeps
    // the whole histogram as 0 does, instead of overflowing the upper bound of the range.
    CPUBuffer input = test::bufferOf(test::randomMat(48, 64, CV_16UC1, 8));
    struct Observed {
        float firstBin;
        float lastBin;
        std::vector<CPUAgcFilter::TransferEntry> transfer;
        std::vector<AgcFilterBase::TableEntry> table;
    };
    // Runs the same picture through a new filter and returns copies, so that the observations stay
    // valid when the next call replaces the filter. It uses EXPECT because the ASSERT macros
    // cannot be used in a function that returns a value.
    auto const observe = [&](float outlierPercent) {
        SetUp();
        agc->setAutoAdjust(true);
        agc->setOutlierPercent(outlierPercent);
        EXPECT_TRUE(isSuccess(run(input)));
        return Observed{agc->getAgcCntr()->firstBin, agc->getAgcCntr()->lastBin,
                        AgcFilterAccess::getTransferFunction(*agc),
                        std::vector<AgcFilterBase::TableEntry>(entries(), entries() + 65536)};
    };
    Observed const whole = observe(0.0f);
    // Makes sure that there is something to lose: if the range were only a few bins wide, cutting
    // its ends might not show.
    EXPECT_GT(whole.lastBin - whole.firstBin, 100.0f) << "the histogram spans the pixels' range";
    for (float share : {-1.0f, -1e30f, -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(share);
        Observed const o = observe(share);
        EXPECT_EQ(o.firstBin, whole.firstBin);
        EXPECT_EQ(o.lastBin, whole.lastBin);
        EXPECT_TRUE(o.transfer == whole.transfer);
        EXPECT_TRUE(o.table == whole.table);
    }
}

TEST_F(CpuAgcRun, TableEdgesFollowTheRangeAndTheSlotsSumToTheOutputRange) {
    cv::Mat pixels(48, 64, CV_16UC1);
    cv::RNG(12).fill(pixels, cv::RNG::UNIFORM, 20000, 30000);
    CPUBuffer input = test::bufferOf(pixels);
    agc->setAutoAdjust(true);
    ASSERT_TRUE(isSuccess(run(input)));
    AgcData const& d = *agc->getAgcCntr();
    // The range runs from the start of the first bin to the end of the last, and hi is exclusive.
    // With bins of 16, a first bin of 1250 and a last of 1874 give 20000 and 30000, so the last
    // entry inside is hi - 1.
    auto const lo = static_cast<int>(d.binWidth * d.firstBin);
    auto const hi = static_cast<int>(d.binWidth * (d.lastBin + 1.0f));
    ASSERT_GT(lo, 0);
    ASSERT_LT(hi, 65536);
    EXPECT_EQ(entries()[0], entries()[lo]) << "below the range: its first colour";
    EXPECT_EQ(entries()[65535], entries()[hi - 1]) << "above the range: its last colour";
    auto const* parameters = dynamic_cast<ParametersObject const*>(paramsSink->getInlineData());
    ASSERT_NE(parameters, nullptr);
    Parameter const* slots = parameters->find("scaleColorSlots");
    ASSERT_NE(slots, nullptr);
    auto const* bytes = static_cast<std::uint8_t const*>(slots->getAsPointer());
    int const sum = std::accumulate(bytes, bytes + slots->getSize(), 0);
    // Each slot loses less than one when it is cut to a whole number, so 32 slots together stay
    // within 32 of the output range.
    EXPECT_NEAR(sum, static_cast<int>(d.drOut), 32) << "rescaled to drOut, up to truncation";

    {
        SCOPED_TRACE("the fill gives the same table on one core and on all");
        std::vector<AgcFilterBase::TableEntry> all(65536);
        std::vector<AgcFilterBase::TableEntry> one(65536);
        std::array<std::uint8_t, 32> scratch{};
        int level = 0;
        int span = 0;
        auto const* palette = AgcFilterAccess::getPreparedPalette(*agc).data() + AgcFilterBase::paletteStartIndex;
        agc->fillLUT(d, all.data(), scratch.data(), palette, level, span, false, 0.0f);
        int const threads = cv::getNumThreads();
        // The same fill is repeated on one thread, which shows that the entries do not depend on
        // how the table is divided among threads. OpenCV's thread count is global, so it is
        // restored right after for the tests that follow.
        cv::setNumThreads(1);
        agc->fillLUT(d, one.data(), scratch.data(), palette, level, span, false, 0.0f);
        cv::setNumThreads(threads);
        EXPECT_TRUE(all == one);
    }

    SCOPED_TRACE("every pixel in the top bin still fills an entry");
    pixels.setTo(65535);
    input = test::bufferOf(pixels, 3);
    ASSERT_TRUE(isSuccess(run(input)));
}

TEST_F(CpuAgcRun, LinearModeEdgeCases) {
    agc->setAgcMode(Mode::linear);
    {
        SCOPED_TRACE("a constant image gives a range two values wide");
        agc->setAutoAdjust(true);
        cv::Mat pixels(48, 64, CV_16UC1, cv::Scalar(30000));
        CPUBuffer input = test::bufferOf(pixels);
        ASSERT_TRUE(isSuccess(run(input)));
        EXPECT_EQ(agc->getLinearMin(), 30000);
        // Lowest and highest signal are equal here, so the upper end is moved up by two and the
        // ramp still has a length to spread the palette over.
        EXPECT_EQ(agc->getLinearMax(), 30002);
    }
}

// With a fixed scale, the entries outside it take the span colours, in the linear mode and in
// the equalising one.
TEST_F(CpuAgcRun, FixedScaleKeepsTheSpanColoursOutsideTheScale) {
    for (Mode mode : {Mode::linear, Mode::histogram}) {
        SCOPED_TRACE(static_cast<int>(mode));
        SetUp();
        agc->setAgcMode(mode);
        // Automatic adjustment is not switched on, so the scale set here counts as fixed for both
        // modes.
        formats::BasicData& basic = *frame->getBasicData();
        basic.setScale(basic.imageToTemp(20000), basic.imageToTemp(30000));
        CPUBuffer input = test::bufferOf(test::randomMat(48, 64, CV_16UC1, 21));
        ASSERT_TRUE(isSuccess(run(input)));
        int const low = agc->getScaleMin();
        int const high = agc->getScaleMax();
        auto const& p = AgcFilterAccess::getPreparedPalette(*agc);
        int const underflow = agc->getUnderflow();
        int const overflow = agc->getOverflow();
        // These checks make sure that the zones exist and do not touch: underflow, below the
        // scale, the scale, above the scale, overflow. Without room between them, two of the
        // entries compared below would be the same one.
        ASSERT_GE(underflow, 0);
        ASSERT_LT(underflow + 1, low);
        ASSERT_LT(low, high);
        ASSERT_LT(high + 1, std::min(overflow, 65535));
        // The first prepared entries are the span colours in order of the signal: 0 up to and
        // including underflow, 1 from there to the scale, 2 above the scale and 3 from overflow
        // on.
        EXPECT_EQ(entries()[0], p[0]);
        EXPECT_EQ(entries()[underflow], p[0]);
        EXPECT_EQ(entries()[underflow + 1], p[1]);
        EXPECT_EQ(entries()[low - 1], p[1]);
        EXPECT_EQ(entries()[high + 1], p[2]);
        // The overflow limit can lie past the last 16-bit signal; the table then has no entry for
        // it and there is nothing to compare.
        if (overflow < 65536) {
            EXPECT_EQ(entries()[overflow - 1], p[2]);
            EXPECT_EQ(entries()[std::min(overflow, 65535)], p[3]);
        }
        // Only the linear ramp is certain to start at the palette's first colour and end at its
        // last; the equalised curve need not reach both ends.
        if (mode == Mode::linear) {
            EXPECT_EQ(entries()[low], p[7]);
            EXPECT_EQ(entries()[high], p[p.size() - 1]);
        }
    }
}

// "maxDrOut" bounds the mapped fill of the equalising modes only: set below the palette's
// colour count, the linear table still ramps up to the palette's last colour, and a frame
// below a fixed scale still takes that colour in the one-colour table.
TEST_F(CpuAgcRun, AMaxDrOutBelowThePaletteLeavesTheLinearAndOneColourTablesTheWholePalette) {
    agc->setAgcMode(Mode::linear);
    formats::BasicData& basic = *frame->getBasicData();
    basic.setScale(basic.imageToTemp(20000), basic.imageToTemp(30000));
    CPUBuffer input = test::bufferOf(test::randomMat(48, 64, CV_16UC1, 21));
    ASSERT_TRUE(isSuccess(run(input)));
    agc->setParameter(Parameter("maxDrOut", 10.0f));
    ASSERT_TRUE(isSuccess(run(input)));
    auto const& p = AgcFilterAccess::getPreparedPalette(*agc);
    // The palette must have more than ten colours and its tenth must differ from its last, or a
    // ramp cut short at ten would look the same as a whole one.
    ASSERT_GT(p.size(), AgcFilterBase::paletteStartIndex + 10u);
    ASSERT_NE(p.back(), p[AgcFilterBase::paletteStartIndex + 9]);
    EXPECT_EQ(entries()[agc->getScaleMax()], p.back());

    std::vector<AgcFilterBase::TableEntry> lut(65536);
    // A frame of zeros lies wholly below the fixed scale, so the table is filled with one colour,
    // here by a direct call with the full palette count.
    CPUBuffer const cold = test::bufferOf(cv::Mat(48, 64, CV_16UC1, cv::Scalar(0)));
    agc->fillLUTWithSingleColor(cold, p.data() + AgcFilterBase::paletteStartIndex,
                                static_cast<int>(p.size() - AgcFilterBase::paletteStartIndex), lut.data());
    EXPECT_EQ(lut[0], p.back());
}

// An isotherm ramp spreads over the whole palette count too: a "maxDrOut" below it changes none
// of the isotherm's entries.
TEST_F(CpuAgcRun, AMaxDrOutBelowThePaletteLeavesTheIsothermRampTheWholePalette) {
    namespace iso = image::isotherms;
    agc->setAgcMode(Mode::linear);
    formats::BasicData& basic = *frame->getBasicData();
    basic.setScale(basic.imageToTemp(20000), basic.imageToTemp(30000));
    frame->getIsotherms()->add(
        iso::IsothermData{iso::isothermTypes::Interval{basic.imageToTemp(22000), basic.imageToTemp(28000)},
                          iso::ColorFill{iso::fillModes::BlendingMode::transparent, iso::PresetColor::red}});
    // The ends go through temperature and back, as the isotherm's limits do, so lo and hi are the
    // signals the filter works with even if the conversion rounds.
    int const lo = basic.tempToImage(basic.imageToTemp(22000));
    int const hi = basic.tempToImage(basic.imageToTemp(28000));
    ASSERT_LT(lo, hi);
    CPUBuffer input = test::bufferOf(test::randomMat(48, 64, CV_16UC1, 22));
    ASSERT_TRUE(isSuccess(run(input)));
    // Copies the entries with the upper end included, since the next run changes the table they
    // come from.
    std::vector<AgcFilterBase::TableEntry> const whole(entries() + lo, entries() + hi + 1);
    ASSERT_NE(whole.front(), whole.back()) << "a ramp, not one colour";
    agc->setParameter(Parameter("maxDrOut", 10.0f));
    // The same seed gives the same pixels, so maxDrOut is the only setting that differs; the new
    // index presents them as another frame.
    CPUBuffer again = test::bufferOf(test::randomMat(48, 64, CV_16UC1, 22), 2);
    ASSERT_TRUE(isSuccess(run(again)));
    EXPECT_EQ(std::vector<AgcFilterBase::TableEntry>(entries() + lo, entries() + hi + 1), whole);
}

TEST_F(CpuAgcRun, SolidAboveIsothermReachesPastTheScaleAndRgbaTablesHoldThreeBytes) {
    namespace iso = image::isotherms;
    image::ThermalValue const above = frame->getBasicData()->imageToTemp(40000);
    frame->getIsotherms()->add(iso::IsothermData{iso::isothermTypes::Above{above},
                                                 iso::ColorFill{iso::fillModes::BlendingMode::solid, iso::PresetColor::red}});
    agc->setOutputColorSpace(ColorSpaceType::rgba);
    agc->setAutoAdjust(true);
    agc->setCreateLUT(false);
    CPUBuffer input = test::bufferOf(test::randomMat(48, 64, CV_16UC1, 8));
    ASSERT_TRUE(isSuccess(run(input)));
    int const threshold = frame->getBasicData()->tempToImage(above);
    ASSERT_GE(threshold, 0);
    ASSERT_LT(threshold, 65535);
    Ycbcr const red = frame->getIsotherms()->toYcbCr(iso::PresetColor::red);
    // The preset colour is given as BT.601 YCbCr and the table holds RGB here, so the expected
    // entry takes both conversions: to full range first, then to RGB.
    AgcFilterBase::TableEntry const rgb = imageProcessing::ColorSpaceConverter::yCbCrToRgb(
        imageProcessing::ColorSpaceConverter::yCbCr601ToYCbCrJfif(AgcFilterBase::TableEntry{{red.y, red.cb, red.cr}}));
    // A solid colour above a threshold covers the threshold itself and all entries up to the end
    // of the table, past the end of the scale, while the entry just below it keeps its palette
    // colour.
    EXPECT_EQ(entries()[threshold], rgb);
    EXPECT_EQ(entries()[65535], rgb);
    EXPECT_GT(threshold, agc->getScaleMin());
    EXPECT_NE(entries()[threshold - 1], rgb);
    auto const* image = dynamic_cast<CPUBuffer const*>(irSink->getInlineData());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelType, PixelType::u8c4);
    std::uint16_t const first = *reinterpret_cast<std::uint16_t const*>(input.getData());
    EXPECT_EQ(image->getData()[0], entries()[first][0]);
    // Table entries have three bytes even for RGBA, so the fourth byte of the pixel has to be
    // added when the image is coloured.
    EXPECT_EQ(image->getData()[3], 255);
}

TEST(CPUAgcInterpolation, WritesEveryDestinationEntryIncludingTheUpperEnd) {
    std::vector<AgcFilterBase::TableEntry> source(65536);
    // The first channel carries the upper byte of the index, so the source run from 1000 to 3000
    // goes from 3 to 11; the other two are constant.
    for (int v = 0; v < 65536; ++v) source[v] = {{static_cast<std::uint8_t>(v >> 8), 1, 2}};
    // No source entry is {9, 9, 9}, since their second and third bytes are 1 and 2, so an end of
    // the table that was not written shows in the comparisons below.
    std::vector<AgcFilterBase::TableEntry> destination(65536, AgcFilterBase::TableEntry{{9, 9, 9}});
    CPUAgcFilter::interpolateLUT(source.data(), destination.data(), 1000, 3000, 20000, 40000);
    EXPECT_EQ(destination[0], source[1000]);
    EXPECT_EQ(destination[19999], source[1000]);
    EXPECT_EQ(destination[40000], source[3000]) << "the upper end itself";
    EXPECT_EQ(destination[65535], source[3000]);
    // Between the two ends only the range is checked: stretching 2000 source entries over 20000
    // may blend neighbours, but it must not leave the values at the ends of the run.
    for (int v = 20000; v < 40000; v += 101) {
        EXPECT_GE(destination[v][0], source[1000][0]);
        EXPECT_LE(destination[v][0], source[3000][0]);
    }

    SCOPED_TRACE("a source run of no length (resizing it would throw): its entry fills the run");
    std::vector<AgcFilterBase::TableEntry> flat(65536, AgcFilterBase::TableEntry{{9, 9, 9}});
    EXPECT_NO_THROW(CPUAgcFilter::interpolateLUT(source.data(), flat.data(), 500, 500, 100, 200));
    EXPECT_EQ(flat[100], source[500]);
    EXPECT_EQ(flat[199], source[500]);
}


// Three damped frames of a seeded 64 × 48 sequence (a drifting gradient with noise), equalised
// in streaming mode with automatic adjustment, against agc_oracle.py recomputing the histogram,
// the counted bins, the transfer function, the scale slots and the table in single precision.
// Exact, or within ±1 (a relative 1e-5 for floats) where pow enters.
TEST_F(CpuAgcRun, EqualisationFollowsThePythonOracleOverDampedFrames) {
    agc->setAutoAdjust(true);
    agc->setIsStreaming(true);
    agc->setUseEntireSpan(false);
    constexpr int kWidth = 64;
    constexpr int kHeight = 48;
    constexpr int kFrames = 3;
    std::vector<cv::Mat> sequence;
    std::uint32_t state = 44;
    for (int t = 0; t < kFrames; ++t) {
        cv::Mat m(kHeight, kWidth, CV_16UC1);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                state = (state * 1103515245u + 12345u) & 0x7FFFFFFFu;
                m.at<std::uint16_t>(y, x) =
                    static_cast<std::uint16_t>(20000 + 90 * x + 150 * y + 400 * t + static_cast<int>((state >> 16) % 1500));
            }
        }
        sequence.push_back(m);
    }

    struct Observed {
        std::vector<std::int32_t> counted;
        std::vector<CPUAgcFilter::TransferEntry> transfer;
        AgcData data;
        float offset;
        std::array<std::uint8_t, 32> slots;
        int level, span;
        std::vector<AgcFilterBase::TableEntry> table;
        std::vector<std::int32_t> histogram;
        float histSum;
    };
    // Taken before the first run, because the runs change the data, among them the first and last
    // bin. The oracle has to start from the same state as the filter.
    AgcData const defaults = *agc->getAgcCntr();
    std::vector<Observed> observed;
    for (int t = 0; t < kFrames; ++t) {
        CPUBuffer input = test::bufferOf(sequence[static_cast<std::size_t>(t)], static_cast<std::uint64_t>(t + 1));
        ASSERT_TRUE(isSuccess(run(input)));
        Observed o{};
        // Must be copied before calculateHistogram is called again below: that call puts the raw
        // counts in place of the ones the run left behind.
        o.counted = AgcFilterAccess::getHistogram(*agc);
        o.transfer = AgcFilterAccess::getTransferFunction(*agc);
        o.data = *agc->getAgcCntr();
        o.offset = agc->getOffset();
        o.table.assign(entries(), entries() + 65536);
        std::vector<AgcFilterBase::TableEntry> refill(65536);
        // Repeats the fill from the state after the run. It yields the scale slots, level and span
        // for the oracle, and the comparison after it shows that these belong to the table that
        // was delivered.
        agc->fillLUT(o.data, refill.data(), o.slots.data(),
                     AgcFilterAccess::getPreparedPalette(*agc).data() + AgcFilterBase::paletteStartIndex, o.level,
                     o.span, false, o.offset);
        EXPECT_TRUE(refill == o.table) << "the delivered table is the fill of the smoothed transfer function";
        // Works on a copy of the data, so the repeated count does not change the filter's own sum
        // before the next frame. Marked as a first frame, it gives the raw histogram of this frame
        // alone.
        AgcData alone = o.data;
        agc->calculateHistogram(input, alone, false, true);
        o.histogram = AgcFilterAccess::getHistogram(*agc);
        o.histSum = alone.histSum;
        observed.push_back(std::move(o));
    }

    std::ostringstream request;
    request.precision(9);
    // The oracle reads these settings by position, followed by the limits, the number of colours
    // and the size of the sequence, then the palette and the pixels of all frames. The order here
    // and in agc_oracle.py must stay the same.
    for (float v : {defaults.numBins, defaults.binWidth, defaults.binDepth, defaults.drOut, agc->getMaxDrOut(),
                    defaults.maxGain, defaults.percentPerBin, defaults.linearPercent, defaults.df, defaults.gamma,
                    defaults.outlierPercent, defaults.firstBin, defaults.lastBin}) {
        request << v << ' ';
    }
    auto const& prepared = AgcFilterAccess::getPreparedPalette(*agc);
    int const colours = static_cast<int>(prepared.size()) - AgcFilterBase::paletteStartIndex;
    request << agc->getUnderflow() << ' ' << agc->getOverflow() << ' ' << colours << ' ' << kFrames << ' ' << kWidth
            << ' ' << kHeight << '\n';
    for (int i = 0; i < colours; ++i) {
        for (int c = 0; c < 3; ++c) {
            request << static_cast<int>(prepared[static_cast<std::size_t>(i + AgcFilterBase::paletteStartIndex)][c])
                    << ' ';
        }
    }
    for (auto const& m : sequence) {
        for (auto it = m.begin<std::uint16_t>(); it != m.end<std::uint16_t>(); ++it) request << *it << ' ';
    }
    std::istringstream lines(test::runPythonOracle("agc_oracle.py", request.str()));

    // Reduces a histogram to pairs of bin and count for the bins that are not empty, which is the
    // form of the oracle's lines.
    auto sparse = [](std::vector<std::int32_t> const& bins) {
        std::vector<double> pairs;
        for (std::size_t b = 0; b < bins.size(); ++b) {
            if (bins[b] != 0) {
                pairs.push_back(static_cast<double>(b));
                pairs.push_back(bins[b]);
            }
        }
        return pairs;
    };
    // The tolerance is relative for large values and absolute below 1: at 200 a difference of
    // 0.002 passes, and at 0.01 one of 0.00001, so values near zero are not held to an impossible
    // accuracy.
    auto near = [](double ours, double theirs) { return std::abs(ours - theirs) <= 1e-5 * std::max(1.0, std::abs(theirs)); };
    for (int t = 0; t < kFrames; ++t) {
        SCOPED_TRACE(::testing::Message() << "frame " << t);
        Observed const& o = observed[static_cast<std::size_t>(t)];
        std::vector<double> histogram = test::pythonOracleLine(lines, "histogram");
        ASSERT_FALSE(histogram.empty());
        EXPECT_EQ(o.histSum, histogram.front());
        histogram.erase(histogram.begin());
        EXPECT_EQ(sparse(o.histogram), histogram) << "the histogram";
        std::vector<double> counted = test::pythonOracleLine(lines, "counted");
        ASSERT_GE(counted.size(), 3u);
        // The first three numbers of this line are not compared here; the pairs of bin and count
        // follow them.
        counted.erase(counted.begin(), counted.begin() + 3);
        EXPECT_EQ(sparse(o.counted), counted) << "the bins as countBins leaves them";
        std::vector<double> const bins = test::pythonOracleLine(lines, "bins");
        ASSERT_EQ(bins.size(), 4u);
        // First and last bin must agree exactly, as a shift by one would move the whole curve; the
        // offset is a computed float and gets the tolerance.
        EXPECT_EQ(o.data.firstBin, static_cast<float>(bins[0]));
        EXPECT_EQ(o.data.lastBin, static_cast<float>(bins[1]));
        EXPECT_TRUE(near(o.offset, bins[2])) << o.offset << " vs " << bins[2];
        std::vector<double> const cumulative = test::pythonOracleLine(lines, "cumulative");
        std::vector<double> const increment = test::pythonOracleLine(lines, "increment");
        ASSERT_EQ(cumulative.size(), o.transfer.size());
        ASSERT_EQ(increment.size(), o.transfer.size());
        int mismatches = 0;
        for (std::size_t b = 0; b < o.transfer.size(); ++b) {
            if (!near(o.transfer[b][0], cumulative[b]) || !near(o.transfer[b][1], increment[b])) {
                if (++mismatches <= 5) {
                    ADD_FAILURE() << "bin " << b << ": {" << o.transfer[b][0] << ", " << o.transfer[b][1]
                                  << "} vs {" << cumulative[b] << ", " << increment[b] << "}";
                }
            }
        }
        std::vector<double> const scale = test::pythonOracleLine(lines, "scale");
        // One line holds level, span and the 32 slots, in this order, which is why slot i is found
        // at i + 2. The slots are cut to whole numbers and may differ by one.
        ASSERT_EQ(scale.size(), 34u);
        EXPECT_EQ(o.level, scale[0]);
        EXPECT_EQ(o.span, scale[1]);
        for (std::size_t i = 0; i < 32; ++i) EXPECT_NEAR(o.slots[i], scale[i + 2], 1.0) << "slot " << i;
        std::vector<double> const table = test::pythonOracleLine(lines, "table");
        ASSERT_EQ(table.size(), 3u * 65536u);
        mismatches = 0;
        for (std::size_t v = 0; v < 65536; ++v) {
            for (std::size_t c = 0; c < 3; ++c) {
                // The oracle lists the table entry by entry with three channels each, so channel 1
                // of entry 2 is number 7. A difference of one is allowed in each channel, and
                // again only the first five failures are reported.
                if (std::abs(o.table[v][c] - table[3 * v + c]) > 1.0 && ++mismatches <= 5) {
                    ADD_FAILURE() << "entry " << v << " channel " << c << ": " << static_cast<int>(o.table[v][c])
                                  << " vs " << table[3 * v + c];
                }
            }
        }
    }
}

}  // namespace
}  // namespace quarn::filterChain
