/*
 * Turns 16-bit or float images into coloured pictures, mostly through a colour table with one
 * entry per 16-bit signal. updateAgc checks the input, lets buildMapping compute what the mode
 * needs when the frame is new or a setting is dirty, and then delivers image, table and scale. In
 * histogram mode the counts in histogram_ become the cumulative curve in transferFunction_, from
 * which fillLUT paints the table; the detail modes split the image with a guided filter and colour
 * irBuffer_ pixel by pixel instead. The palette must be prepared before a table is filled, and the
 * histogram before the curve. imageColoured_ and imageCreationFailed_ carry the outcome of the
 * void helpers back to updateAgc.
 */
#include "core/filterchain/cpu/colour/CPUAgcFilter.h"

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/ConversionFilter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/filterchain/interfaces/utility/GuidedFilter.h"
#include "core/formats/Frame.h"
#include "core/formats/Isotherms.h"
#include "core/imageprocessing/ColorSpaceConverter.h"
#include "core/imageprocessing/Reduction.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace quarn::filterChain {

namespace {

using imageProcessing::ColorSpaceConverter;
using AgcEntry = AgcFilterBase::TableEntry;

// One table entry exists for each 16-bit signal. 4096 bins split that range into steps of 16,
// which is why the fast paths find a bin with value >> 4; signal 100 falls into bin 6.
constexpr int kAgcTableSize = 65536;
constexpr int kAgcFastBins = 4096;
constexpr int kAgcScaleSlots = 32;

// A signal from a float: NaN is 0; rounded half away from zero (or floored first) and limited
// to 0 … 65535.
int agcSignalOf(float value, bool floorFirst) {
    // NaN and both limits are dealt with before the cast, because converting a float that does not
    // fit into int is undefined. 2.5 becomes 3, or 2 when floored first; −0.4 becomes 0 and 70000
    // becomes 65535.
    if (std::isnan(value)) return 0;
    float const whole = floorFirst ? std::floor(value) : std::round(value);
    if (whole <= 0.0f) return 0;
    if (whole >= 65535.0f) return 65535;
    return static_cast<int>(whole);
}

// trunc(value) limited to [low, high]; NaN gives low.
std::int64_t agcTruncated(float value, std::int64_t low, std::int64_t high) {
    // Written as a negated comparison so that NaN, which fails every ordering test, also ends at
    // low. The cast is reached just for values below high as a float. The float of 2147483647 is
    // 2147483648, and the next smaller float still fits, so a limit that rounds up does no harm.
    if (!(value >= static_cast<float>(low))) return low;
    if (value >= static_cast<float>(high)) return high;
    return static_cast<std::int64_t>(value);
}

std::uint8_t agcByte(float value) {
    // The fraction is cut off, so 254.9 gives 254; callers that want rounding do it beforehand.
    // Negative values and NaN give 0.
    if (!(value >= 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return static_cast<std::uint8_t>(value);
}

// The isotherm colour (BT.601 YCbCr) in the output colour space.
AgcEntry agcIsothermColor(Ycbcr const& color, ColorSpaceType space) {
    // The conversions below start from full-range YCbCr, so the BT.601 colour is expanded first.
    // Gray takes the default branch: its pixel writer uses entry 0 alone, which is the expanded
    // luma.
    AgcEntry const jfif = ColorSpaceConverter::yCbCr601ToYCbCrJfif(AgcEntry{{color.y, color.cb, color.cr}});
    switch (space) {
        case ColorSpaceType::rgb:
        case ColorSpaceType::rgba: return ColorSpaceConverter::yCbCrToRgb(jfif);
        case ColorSpaceType::bgr:
        case ColorSpaceType::bgra: {
            AgcEntry const rgb = ColorSpaceConverter::yCbCrToRgb(jfif);
            return AgcEntry{{rgb[2], rgb[1], rgb[0]}};
        }
        case ColorSpaceType::hsv: return ColorSpaceConverter::yCbCrToHsv(jfif);
        default: return jfif;
    }
}

// Both ends are inclusive and are clipped to the table, and an end before the start fills nothing.
// Callers rely on this when they pass bounds such as lo − 1 with lo = 0. From −5 to 69, for
// example, 70 entries are written: one run of 64 and six single ones.
void agcFill(AgcEntry* lut, std::int64_t from, std::int64_t to, AgcEntry color) {
    from = std::max<std::int64_t>(from, 0);
    to = std::min<std::int64_t>(to, kAgcTableSize - 1);
    // Whole runs of 64 entries are copied from a run filled once: a copy of a fixed 192 bytes
    // moves whole vector words, where entry by entry stores three bytes at a time.
    constexpr std::int64_t kRun = 64;
    std::array<AgcEntry, kRun> run{};
    if (to - from + 1 >= kRun) run.fill(color);
    std::int64_t v = from;
    for (; v + kRun <= to + 1; v += kRun) std::memcpy(lut + v, run.data(), sizeof(run));
    for (; v <= to; ++v) lut[v] = color;
}

// Writes a table entry by the output colour space: three bytes, three and 255, or the first.
class AgcPixelWriter {
public:
    explicit AgcPixelWriter(ColorSpaceType space) : space_(space) {}
    // To be asked before the first pixel is written: the call operator itself does not refuse
    // these two spaces and would store three bytes for them.
    bool writes() const { return space_ != ColorSpaceType::undefined && space_ != ColorSpaceType::ycbcr601; }
    // Returns the position behind the pixel, so a row is written by feeding the result back in as
    // the next out. The step is 1 byte for gray, 4 with an alpha byte and 3 otherwise, and must
    // match the pixel type the output buffer was created with.
    std::uint8_t* operator()(std::uint8_t* out, AgcEntry const& entry) const {
        if (space_ == ColorSpaceType::gray) {
            *out = entry[0];
            return out + 1;
        }
        out[0] = entry[0];
        out[1] = entry[1];
        out[2] = entry[2];
        if (space_ == ColorSpaceType::rgba || space_ == ColorSpaceType::bgra) {
            out[3] = 255;
            return out + 4;
        }
        return out + 3;
    }

private:
    ColorSpaceType space_;
};

// The sub-histograms of the 4096-bin signal path are this many counters apart: the bins, one
// for the pixels that do not count, and padding, so that a bin of one sub-histogram and the
// same bin of the next are not a multiple of 4 KiB apart (a load 4 KiB from a pending store
// waits for it as if the two overlapped).
constexpr int kAgcUncountedBin = kAgcFastBins;
// 4128 counters of 4 bytes are 16512 bytes, 128 more than four times 4096, so equal bins of
// neighbouring sub-histograms stay clear of the 4 KiB distance.
constexpr int kAgcSubHistogramStride = kAgcFastBins + 32;

// Adds to bins[0 … 4095] the count of the signals v of the rows with lo ≤ v ≤ hi in bin v >> 4.
// The bin of each pixel of a row is found first, in a loop the compiler vectorises; a pixel
// that does not count goes to a spare bin, so the counting loop never branches. Four
// interleaved sub-histograms of 32-bit counters keep neighbouring pixels off one counter; they
// are emptied into bins before any of them could reach 2^32.
void agcCountSignalBins(std::uint16_t const* data, int strideBytes, int x0, int y0, int x1, int y1, int lo, int hi,
                        std::int64_t* bins, std::vector<std::uint32_t>& sub, std::vector<std::uint16_t>& rowBins) {
    int const width = x1 - x0;
    // An empty region or range returns with bins as they were. Since counts are added to bins, the
    // caller has to clear them beforehand.
    if (width <= 0 || y1 <= y0 || lo > hi) return;
    sub.assign(4 * static_cast<std::size_t>(kAgcSubHistogramStride), 0);
    rowBins.resize(static_cast<std::size_t>(width));
    // The narrowing keeps its meaning only for 0 ≤ lo ≤ hi ≤ 65535; accumulateHistogram limits its
    // range to that before the call.
    auto const low = static_cast<std::uint16_t>(lo);
    auto const extent = static_cast<std::uint16_t>(hi - lo);
    // A counter takes at most a quarter of each row's pixels, rounded up: blocks of at most
    // 2^32 − 1 pixels (or one row) keep it below 2^32.
    std::int64_t const rowsPerBlock = std::max<std::int64_t>(std::int64_t{0xFFFFFFFF} / width, 1);
    std::uint32_t* const s0 = sub.data();
    std::uint32_t* const s1 = s0 + kAgcSubHistogramStride;
    std::uint32_t* const s2 = s1 + kAgcSubHistogramStride;
    std::uint32_t* const s3 = s2 + kAgcSubHistogramStride;
    std::uint16_t* const index = rowBins.data();
    int y = y0;
    while (y < y1) {
        // A block ends at the region's last row or when the counters must be emptied. At a width
        // of 640 a block may have 6710886 rows, so ordinary images need one block.
        int const blockEnd = static_cast<int>(std::min<std::int64_t>(y1, y + rowsPerBlock));
        for (; y < blockEnd; ++y) {
            std::uint16_t const* const row = reinterpret_cast<std::uint16_t const*>(
                                                 reinterpret_cast<std::uint8_t const*>(data) +
                                                 static_cast<std::ptrdiff_t>(y) * strideBytes) +
                                             x0;
            detail::runVectorised([&] {
                for (int x = 0; x < width; ++x) {
                    std::uint16_t const v = row[x];
                    // One unsigned comparison tests both ends of the range, because a signal below
                    // low wraps to a large number. With low 100 and extent 50, signal 150 gives 50
                    // and counts, while 90 gives 65526 and goes to the spare bin.
                    index[x] = static_cast<std::uint16_t>(v - low) <= extent ? static_cast<std::uint16_t>(v >> 4)
                                                                              : std::uint16_t{kAgcUncountedBin};
                }
            });
            int x = 0;
            for (; x + 4 <= width; x += 4) {
                ++s0[index[x]];
                ++s1[index[x + 1]];
                ++s2[index[x + 2]];
                ++s3[index[x + 3]];
            }
            // At most three pixels are left over, so k stays within 0 to 2 and three pointers are
            // enough.
            std::uint32_t* const tail[] = {s0, s1, s2};
            for (int k = 0; x < width; ++x, ++k) ++tail[k][index[x]];
        }
        // Stops before the spare bin at index 4096, and that is how pixels outside the range are
        // dropped.
        for (int b = 0; b < kAgcFastBins; ++b) {
            bins[b] += std::int64_t{s0[b]} + s1[b] + s2[b] + s3[b];
        }
        // Cleared only when another block follows; otherwise the next call's assign does it.
        if (y < y1) std::fill(sub.begin(), sub.end(), 0u);
    }
}

// The stride counts bytes, not samples, hence the detour over a byte pointer. Widening y before
// the multiplication keeps a large buffer's offset from overflowing int.
template <typename T>
T const* agcRow(CPUBuffer const& buffer, int y) {
    return reinterpret_cast<T const*>(buffer.getData() + static_cast<std::ptrdiff_t>(y) * buffer.stride);
}

template <typename T>
T const* agcRow(T const* data, int strideBytes, int y) {
    return reinterpret_cast<T const*>(reinterpret_cast<std::uint8_t const*>(data) +
                                      static_cast<std::ptrdiff_t>(y) * strideBytes);
}

}  // namespace

// The object comes from new and is destroyed by release(), which deletes it, so it must not live
// on the stack or be used after release().
Filter* CPUAgcFilter::create() { return static_cast<CPUFilter*>(new CPUAgcFilter()); }

// The vectors are sized first, then the width and last bin for the lazy bin table are noted. Both
// tables are objects without entries that this filter fills itself: buildMapping allocates their
// 65536 entries when it first needs them.
CPUAgcFilter::CPUAgcFilter()
    : AgcFilterBase(DeviceType::cpu, DeviceType::cpu),
      agcLut_(createAgcLut()),
      referenceLut_(createAgcLut()) {
    resizeBins(static_cast<int>(getAgcCntr()->numBins));
    rebuildBinTable();
    makeGuidedFilter();
}

CPUAgcFilter::~CPUAgcFilter() {
    // The guided filter goes first: its pins point at the sinks.
    guidedFilter_.reset();
    hpSink_.reset();
    lpSink_.reset();
}

void CPUAgcFilter::release() { delete this; }

bool CPUAgcFilter::hasGuidedFilter() const { return guidedFilter_ != nullptr; }

void CPUAgcFilter::makeGuidedFilter() {
    // The detail modes need the guided filter; without one they are refused.
    guidedFilter_ = FilterFactory::instance().create(DeviceType::cpu, GuidedFilter::getInterfaceName(), nullptr);
    if (!guidedFilter_) return;
    // clutBuild sets the same three parameters again before each split, so later changes of the
    // smoothing or downscale factor reach the guided filter without rebuilding this chain.
    guidedFilter_->setParameter(Parameter("smoothingFactor", getAgcCntr()->smoothingFactor));
    guidedFilter_->setParameter(Parameter("kernelSize", 7));
    guidedFilter_->setParameter(Parameter("downscaleFactor", getGuidedFilterDownscaleFactor()));
    hpSink_ = FilterPtr(BufferSinkFilter::create());
    lpSink_ = FilterPtr(BufferSinkFilter::create());
    hpSink_->setInline(true);
    lpSink_->setInline(true);
    auto* hp = dynamic_cast<OutputPin*>(guidedFilter_->getPin("output HP"));
    auto* lp = dynamic_cast<OutputPin*>(guidedFilter_->getPin("output LP"));
    // Both halves must reach their sink. If a pin is missing or a connection is refused, the
    // guided filter is given up, hasGuidedFilter() becomes false and the detail modes end in an
    // execution failure, while the other modes go on working.
    if (hp == nullptr || lp == nullptr || !hp->connect(*dynamic_cast<BufferSinkFilter&>(*hpSink_).getInputPin()) ||
        !lp->connect(*dynamic_cast<BufferSinkFilter&>(*lpSink_).getInputPin())) {
        guidedFilter_.reset();
    }
}

// --- Settings ---------------------------------------------------------------------------------

void CPUAgcFilter::resizeBins(int bins) {
    // assign also overwrites what was there, so a new bin count starts from a flat curve and an
    // empty histogram; nothing measured with the old bins survives.
    transferFunction_.assign(static_cast<std::size_t>(bins), TransferEntry{{0.0f, 0.0f}});
    histogram_.assign(static_cast<std::size_t>(bins), 0);
}

void CPUAgcFilter::rebuildBinTable() {
    // Built on first use: a filter that never fills a table (a colorizer without gain control)
    // does not pay for it. The table takes the width and bin count of this moment, as one built
    // here at once would: a width changed later only in its fraction keeps the table as it is.
    binTable_.clear();
    // An empty binTable_ is the sign for binTable() to compute it again. Width and last bin are
    // held apart from the live settings, so the later fill uses the values of this call.
    binTableWidth_ = getAgcCntr()->binWidth;
    binTableLastBin_ = static_cast<float>(binCount() - 1);
}

// Gives, for each signal, its exact position in bins and the bin it lies in, limited to the last
// one. With a width of 16, signal 100 gives 6.25 and 6. The pointer holds until rebuildBinTable()
// clears the table and a new fill resizes it.
CPUAgcFilter::TransferEntry const* CPUAgcFilter::binTable() {
    if (!binTable_.empty()) return binTable_.data();
    binTable_.resize(kAgcTableSize);
    float const width = binTableWidth_;
    float const lastBin = binTableLastBin_;
    for (int v = 0; v < kAgcTableSize; ++v) {
        float const position = static_cast<float>(v) / width;
        binTable_[static_cast<std::size_t>(v)] = TransferEntry{{position, std::min(std::floor(position), lastBin)}};
    }
    return binTable_.data();
}

// With the recorded size at 0 the next calculateMultiHistogram allocates a zeroed ring. This is
// needed whenever the bin count or frame depth changes, since the ring's slots are laid out by
// both.
void CPUAgcFilter::dropFrameRing() {
    frameHistograms_.clear();
    frameHistograms_.shrink_to_fit();
    frameHistogramSize_ = 0;
    previousHistogram_.clear();
}

void CPUAgcFilter::setNumBins(float numBins) {
    // Read before the base class stores the new count, because afterwards there would be nothing
    // to compare with. An unchanged count keeps curve, histogram and ring.
    int const before = binCount();
    AgcFilterBase::setNumBins(numBins);  // the range check comes first and changes nothing
    int const bins = static_cast<int>(getAgcCntr()->numBins);
    if (bins == before) return;
    dropFrameRing();
    resizeBins(bins);
    rebuildBinTable();  // the base set the width to 65536 / n
    reset();
}

void CPUAgcFilter::setBinWidth(float binWidth) {
    int const before = static_cast<int>(getAgcCntr()->binWidth);
    AgcFilterBase::setBinWidth(binWidth);
    // Whole parts are compared: going from 16.0 to 16.5 keeps the bin table, going from 16.9 to
    // 17.1 rebuilds it.
    if (static_cast<int>(getAgcCntr()->binWidth) != before) rebuildBinTable();
}

void CPUAgcFilter::setUseMultiFrameHistogram(bool useMultiFrame) {
    // Tested before the base class takes the value over, while the getter still returns the old
    // setting. Frames gathered under the other setting must not enter the new sum.
    if (useMultiFrame != getUseMultiFrameHistogram()) dropFrameRing();
    AgcFilterBase::setUseMultiFrameHistogram(useMultiFrame);
}

void CPUAgcFilter::setFrameDepth(int frameDepth) {
    // A depth below 1 would make a ring with no counters per frame, read at a slot past its
    // end, and a negative one an allocation beyond any memory: refused before anything changes.
    if (frameDepth < 1) {
        throw std::out_of_range("value of setFrameDepth is out of range, must be at least 1");
    }
    // As with the multi-frame switch, the comparison needs the old value, so it comes before the
    // base call. A ring of another depth has its slots at other places.
    if (frameDepth != getFrameDepth()) dropFrameRing();
    AgcFilterBase::setFrameDepth(frameDepth);
}

void CPUAgcFilter::reset() {
    // Asks buildMapping to make the fixed-scale streaming table anew; without it the table of the
    // old state would go on being reused.
    setTakeLUTSnapshot(true);
    dropFrameRing();
    AgcFilterBase::reset();
}

// --- Histograms -------------------------------------------------------------------------------

CPUAgcFilter::Region CPUAgcFilter::histogramRegion(int width, int height) const {
    // The region is half-open, and a ROI width or height of 0 means up to the image's edge. In an
    // image 640 wide, a ROI at 600 with width 100 ends at 640 and covers 40 columns. The start is
    // limited to the last column and row, and the sums are formed in 64 bits so that a large ROI
    // cannot overflow. A negative size ends in an empty region, as the end never lies before the
    // start.
    std::int64_t const x0 = std::clamp<std::int64_t>(getRoiX(), 0, std::max(width - 1, 0));
    std::int64_t const y0 = std::clamp<std::int64_t>(getRoiY(), 0, std::max(height - 1, 0));
    std::int64_t const x1 = getRoiWidth() != 0 ? std::min<std::int64_t>(x0 + getRoiWidth(), width) : width;
    std::int64_t const y1 = getRoiHeight() != 0 ? std::min<std::int64_t>(y0 + getRoiHeight(), height) : height;
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(std::max(x1, x0)),
            static_cast<int>(std::max(y1, y0))};
}

// valueAt(x, y, value, weight) gives the pixel's signal and weight; false skips it. The range
// test, the caps and the fast path are here. Unweighted u16 signals (signals.data set) take
// the signal path of the 4096 bins instead of valueAt.
template <typename ValueAt>
void CPUAgcFilter::accumulateHistogram(AgcData& d, Region region, bool fixedScale, bool reinitialise,
                                       ValueAt valueAt, SignalRows signals) {
    bool const multiFrame = getUseMultiFrameHistogram();
    std::int64_t count = 0;
    // A fresh start clears the bins; otherwise the frame is added to the running histogram and the
    // count resumes from the sum of the earlier frames.
    if (reinitialise || !multiFrame) {
        std::fill(histogram_.begin(), histogram_.end(), 0);
    } else {
        count = agcTruncated(d.histSum, 0, std::numeric_limits<std::int64_t>::max() / 2);
    }
    // Over several frames only the 32-bit counter limits a bin. For a single frame binDepth does,
    // so that a large uniform area cannot claim an unlimited share of the curve.
    std::int64_t const cap = multiFrame ? std::numeric_limits<std::int32_t>::max()
                                        : agcTruncated(d.binDepth, 0, std::numeric_limits<std::int32_t>::max());
    bool const everything = getUseEntireSpan();
    std::int64_t lo = 0;
    std::int64_t hi = 65535;
    if (!everything) {
        // A fixed scale counts both of its ends, as far as they lie within underflow and overflow.
        // Otherwise the signals strictly between underflow and overflow count: with 100 and 200
        // that is 101 to 199.
        if (fixedScale) {
            lo = std::max(getUnderflow(), getScaleMin());
            hi = std::min(getScaleMax(), getOverflow());
        } else {
            lo = static_cast<std::int64_t>(getUnderflow()) + 1;
            hi = static_cast<std::int64_t>(getOverflow()) - 1;
        }
    }
    int const bins = binCount();
    float const width = d.binWidth;
    // With 4096 bins the shift decides alone and binWidth is not consulted. Other counts divide by
    // the width and limit the result: 1000 bins of width 65.536 put signal 65535 at 999.98, so
    // into bin 999.
    auto binOf = [&](int value) {
        if (bins == kAgcFastBins) return value >> 4;
        float const position = static_cast<float>(value) / width;
        return static_cast<int>(agcTruncated(position, 0, bins - 1));
    };

    // A visited pixel counts when its value lies in the counted range.
    auto counted = [&](int x, int y, int& value, std::int64_t& weight) {
        return valueAt(x, y, value, weight) && (everything || (value >= lo && value <= hi));
    };

    // Counts gathered apart are added to their bin up to the cap.
    auto addCapped = [&](int b, std::int64_t added) {
        if (added == 0) return;
        std::int64_t const old = histogram_[static_cast<std::size_t>(b)];
        std::int64_t const updated = std::min(cap, old + added);
        histogram_[static_cast<std::size_t>(b)] = static_cast<std::int32_t>(updated);
        count += updated - old;
    };

    if (bins == kAgcFastBins && signals.data != nullptr) {
        std::vector<std::int64_t>& added = fastHistograms_;
        added.assign(kAgcFastBins, 0);
        // Signals are 0 … 65535: the counted range limited to them.
        std::int64_t const low = everything ? 0 : std::max<std::int64_t>(lo, 0);
        std::int64_t const high = everything ? 65535 : std::min<std::int64_t>(hi, 65535);
        // A range that is empty after limiting skips the count; added is still all zero, so the
        // loop below changes no bin.
        if (low <= high) {
            agcCountSignalBins(signals.data, signals.strideBytes, region.x0, region.y0, region.x1, region.y1,
                               static_cast<int>(low), static_cast<int>(high), added.data(), subHistograms_,
                               rowBins_);
        }
        for (int b = 0; b < kAgcFastBins; ++b) addCapped(b, added[static_cast<std::size_t>(b)]);
    } else if (bins == kAgcFastBins) {
        // Four interleaved sub-histograms, so neighbouring pixels never update one counter. A
        // pixel outside the counted range adds 0 to bin 0 instead of branching, since which
        // pixels count follows the picture and mispredicts.
        std::vector<std::int64_t>& sub = fastHistograms_;
        sub.assign(4 * kAgcFastBins, 0);
        auto add = [&](std::int64_t* histogram, int x, int y) {
            int value = 0;
            std::int64_t weight = 1;
            bool const counts = counted(x, y, value, weight);
            histogram[counts ? value >> 4 : 0] += counts ? weight : 0;
        };
        std::int64_t* const first = sub.data();
        for (int y = region.y0; y < region.y1; ++y) {
            int x = region.x0;
            for (; x + 4 <= region.x1; x += 4) {
                add(first, x, y);
                add(first + kAgcFastBins, x + 1, y);
                add(first + 2 * kAgcFastBins, x + 2, y);
                add(first + 3 * kAgcFastBins, x + 3, y);
            }
            // The main loop stops at a multiple of four pixels from the region's left edge, so the
            // last pixels continue with sub-histograms 0, 1 and 2.
            for (; x < region.x1; ++x) add(first + ((x - region.x0) & 3) * kAgcFastBins, x, y);
        }
        for (int b = 0; b < kAgcFastBins; ++b) {
            addCapped(b, sub[static_cast<std::size_t>(b)] + sub[static_cast<std::size_t>(kAgcFastBins + b)] +
                             sub[static_cast<std::size_t>(2 * kAgcFastBins + b)] +
                             sub[static_cast<std::size_t>(3 * kAgcFastBins + b)]);
        }
    } else {
        // Any other bin count goes pixel by pixel. A bin still below the cap takes the whole
        // weight and may end above it: cap 100, bin 99 and weight 5 give 104. A bin at or above
        // the cap takes nothing more.
        for (int y = region.y0; y < region.y1; ++y) {
            for (int x = region.x0; x < region.x1; ++x) {
                int value = 0;
                std::int64_t weight = 1;
                if (!counted(x, y, value, weight)) continue;
                std::int32_t& bin = histogram_[static_cast<std::size_t>(binOf(value))];
                if (bin >= cap) continue;
                std::int64_t const updated = std::min<std::int64_t>(std::int64_t{bin} + weight,
                                                                    std::numeric_limits<std::int32_t>::max());
                count += updated - bin;
                bin = static_cast<std::int32_t>(updated);
            }
        }
    }
    // Stored as a float, which holds whole counts exactly only up to 16777216; larger sums are
    // rounded. The next multi-frame call reads its starting count from here.
    d.histSum = static_cast<float>(count);
}

// Passing the rows as SignalRows opens the vectorised route for 4096 bins. The callback serves the
// other bin counts and leaves the weight at the 1 it was given.
void CPUAgcFilter::calculateHistogram(std::uint16_t const* data, int strideBytes, AgcData& d, int width, int height,
                                      bool fixedScale, bool reinitialise) {
    accumulateHistogram(
        d, histogramRegion(width, height), fixedScale, reinitialise,
        [&](int x, int y, int& value, std::int64_t&) {
            value = agcRow(data, strideBytes, y)[x];
            return true;
        },
        SignalRows{data, strideBytes});
}

void CPUAgcFilter::calculateHistogram(float const* data, int strideBytes, AgcData& d, int width, int height,
                                      bool fixedScale, bool reinitialise) {
    // Rounded, except the per-pixel path over the entire span, which floors.
    bool const floorFirst = binCount() != kAgcFastBins && getUseEntireSpan();
    // No SignalRows are handed over, because each sample has to become a signal through
    // agcSignalOf first; with 4096 bins the interleaved sub-histograms are used.
    accumulateHistogram(d, histogramRegion(width, height), fixedScale, reinitialise,
                        [&](int x, int y, int& value, std::int64_t&) {
                            value = agcSignalOf(agcRow(data, strideBytes, y)[x], floorFirst);
                            return true;
                        });
}

void CPUAgcFilter::calculateHistogram(CPUBuffer const& input, AgcData& d, bool fixedScale, bool reinitialise) {
    // Anything that is not f32c1 is read as 16-bit samples. updateAgc has already refused other
    // types, and a caller from elsewhere must make sure of the same.
    if (input.pixelType == PixelType::f32c1) {
        calculateHistogram(reinterpret_cast<float const*>(input.getData()), input.stride, d, input.width, input.height,
                           fixedScale, reinitialise);
    } else {
        calculateHistogram(reinterpret_cast<std::uint16_t const*>(input.getData()), input.stride, d, input.width,
                           input.height, fixedScale, reinitialise);
    }
}

void CPUAgcFilter::calculateEntropyHistogram(float const* lowPass, int lowPassStride, float const* highPass,
                                             int highPassStride, AgcData& d, int width, int height, bool fixedScale,
                                             bool reinitialise) {
    // Rounded, except the per-pixel path over a limited range, which floors.
    bool const floorFirst = binCount() != kAgcFastBins && !getUseEntireSpan();
    accumulateHistogram(d, histogramRegion(width, height), fixedScale, reinitialise,
                        [&](int x, int y, int& value, std::int64_t& weight) {
                            value = agcSignalOf(agcRow(lowPass, lowPassStride, y)[x], floorFirst);
                            float const detail = std::fabs(agcRow(highPass, highPassStride, y)[x]);
                            // The low pass chooses the bin and the size of the detail decides how
                            // much is added. A high-pass value of −3.7 adds 3 and one of 0.9 adds
                            // nothing, so smooth areas hardly shape the curve however large they
                            // are.
                            weight = agcTruncated(detail, 0, std::numeric_limits<std::int32_t>::max());
                            return true;
                        });
}

void CPUAgcFilter::calculateMultiHistogram(CPUBuffer const& input, AgcData& d, bool fixedScale, bool reinitialise) {
    // Expects histogram_ and histSum to include this frame already, on top of the earlier ones.
    // Both are saved here because the second count below, which finds this frame alone, overwrites
    // them.
    float const total = d.histSum;
    std::size_t const bins = histogram_.size();
    std::size_t const depth = static_cast<std::size_t>(std::max(getFrameDepth(), 1));
    // A restart, a dropped ring or a changed layout gives a zeroed ring. Subtracting its empty
    // slots then takes nothing away until depth frames have gone by.
    if (reinitialise || frameHistograms_.empty() || frameHistogramSize_ != bins * depth) {
        frameHistograms_.assign(bins * depth, 0);
        frameHistogramSize_ = bins * depth;
    }
    previousHistogram_ = histogram_;
    calculateHistogram(input, d, fixedScale, true);  // this frame alone
    // The slot about to be overwritten holds the oldest frame: with depth 3, frame index 4 uses
    // slot 1, filled at index 1. It must be subtracted before the copy below replaces it. A bin of
    // 30 whose oldest share is 8 becomes 22.
    std::size_t const slot = static_cast<std::size_t>(getFrameIndex()) % depth;
    std::int32_t* old = frameHistograms_.data() + slot * bins;
    std::int64_t removed = 0;
    for (std::size_t b = 0; b < bins; ++b) {
        previousHistogram_[b] = static_cast<std::int32_t>(std::llabs(std::int64_t{previousHistogram_[b]} - old[b]));
        removed += old[b];
    }
    d.histSum = static_cast<float>(agcTruncated(total, 0, std::numeric_limits<std::int64_t>::max() / 2) - removed);
    std::copy(histogram_.begin(), histogram_.end(), old);
    // After the swap histogram_ holds the sliding sum again, which the transfer function is made
    // from, and previousHistogram_ holds this frame alone. The index moves on last, so the slot
    // chosen above belongs to this frame.
    histogram_.swap(previousHistogram_);
    increaseFrameIndex();
}

// --- Transfer function -----------------------------------------------------------------------

void CPUAgcFilter::transferFunctionPreProcessing(bool reinitialise) {
    // The cumulative values survive a run that does not reinitialise, because convertToBinIndex
    // blends them with the new curve. The steps are derived anew and are always cleared, which
    // also leaves the last bin's step at 0.
    for (auto& entry : transferFunction_) {
        if (reinitialise) entry[0] = 0.0f;
        entry[1] = 0.0f;
    }
    if (reinitialise) setGainHP(1.0f);
}

void CPUAgcFilter::countBins(float& first, float& last, int& sum, int binCap, int lowCount, int totalCount,
                             int numBins) {
    // Changes histogram_ in place: bins are limited to binCap, and those outside the kept part
    // become 0. first and last are numbered from 1, and 0 means not found, so both must come in as
    // 0. Counts 3, 4, 80 and 13 with a lowCount of 5 out of 100 give first = 2 and last = 4.
    int const bins = std::min(numBins, binCount());
    // A negative outlier share ignores nothing, as a share of 0 does: taken as it is, it would
    // put the upper bound past every count, so the last bin would never be found and the range
    // would end before it starts. The upper bound is formed in 64 bits, so that no count
    // overflows it.
    std::int64_t const low = std::max(lowCount, 0);
    auto const high = static_cast<float>(static_cast<std::int64_t>(totalCount) - low);
    float total = 0.0f;
    bool inside = false;
    std::int64_t kept = 0;
    for (int b = 0; b < bins; ++b) {
        std::int32_t& bin = histogram_[static_cast<std::size_t>(b)];
        if (bin >= 1) {
            // The running total takes the bin before it is capped, so the outlier shares refer to
            // the counts as handed in, whereas sum is formed from the capped bins.
            total += static_cast<float>(bin);
            if (first == 0.0f) {
                if (total >= static_cast<float>(low)) first = static_cast<float>(b + 1);
                // Set while first is still being sought, so a filled bin below the lower bound
                // keeps its counts; only empty bins fall out there.
                inside = true;
            }
            if (last == 0.0f && total >= high) {
                // last is at least one past first. If one bin holds every count, say b = 4, then
                // first is 5 and last is 6. In the topmost bin last can therefore exceed the bin
                // count, which fillLUT absorbs by limiting its indexes.
                last = std::max(first + 1.0f, static_cast<float>(b + 1));
            }
            bin = std::min(bin, binCap);
        }
        if (inside) {
            kept += bin;
        } else {
            bin = 0;
        }
        // Decides for the next bin: it is kept while the lower bound has been found and the upper
        // has not. Bins after last are thereby set to 0.
        inside = first > 0.0f && last == 0.0f;
    }
    sum = static_cast<int>(std::min<std::int64_t>(kept, std::numeric_limits<int>::max()));
}

void CPUAgcFilter::convertToBinIndex(int first, int last, float slopeAboveKnee, float slopeBelowKnee, int kneeBin,
                                     float linearShare, float linearSlope, float outputPerCount, float damping,
                                     float gainLimit, float outputRange, float detailHeadroom, float d2br,
                                     float binWidth, int bins) {
    // Builds the cumulative output curve, one entry per bin, from the histogram countBins has
    // trimmed. The increments are computed first, then summed, smoothed with the previous curve
    // and turned into steps; offset and high-pass gain come out as settings.
    bins = std::min(bins, binCount());
    AgcMode const mode = getAgcMode();
    bool const detailModes = mode == AgcMode::detailEnhancement || mode == AgcMode::entropy;
    float total = 0.0f;
    float maxIncrement = 0.0f;
    if (bins > 0) {
        // Each bin's increment stands alone, so they are found in one loop the compiler
        // vectorises (lane by lane the same operations), then summed in bin order.
        std::vector<float>& sums = binSums_;
        sums.resize(static_cast<std::size_t>(bins));
        float* const increment = sums.data();
        std::int32_t const* const histogram = histogram_.data();
        float const belowKnee = slopeBelowKnee * outputPerCount;
        float const aboveKnee = slopeAboveKnee * outputPerCount;
        float const countedShare = 1.0f - linearShare;
        detail::runVectorised([&] {
            for (int b = 0; b < bins; ++b) {
                // p is numbered from 1, like the bounds from countBins. A bin's increment mixes a
                // constant part, given between first and last, with its share of the counts: 0.5
                // per count, a linear part of 1, a linear share of 0.25 and 8 counts give 0.5 × (1
                // + 6) = 3.5. The gain limit caps this, which keeps a crowded bin from stretching
                // contrast without bound.
                int const p = b + 1;
                float const linear = first < p && p <= last ? linearSlope : 0.0f;
                float const perCount = p < kneeBin ? belowKnee : aboveKnee;
                float const counted = countedShare * static_cast<float>(histogram[b]);
                increment[b] = std::min(perCount * (linear + counted), gainLimit);
            }
        });
        if (detailModes) {
            // Has to be read before the running sum replaces the increments in the same array.
            maxIncrement = std::max(increment[0], 0.0f);
            for (int b = 1; b < bins; ++b) maxIncrement = std::max(maxIncrement, increment[b]);
        }
        // The running sum, in bin order as its rounding requires. It starts at +0 and is never
        // −0 (round to nearest gives −0 only for −0 + −0), so adding a zero leaves it as it is:
        // only the bins from the first to the last non-zero increment are added up.
        int begin = 0;
        while (begin < bins && increment[begin] == 0.0f) ++begin;
        int end = bins;
        while (end > begin && increment[end - 1] == 0.0f) --end;
        std::fill(increment, increment + begin, 0.0f);
        for (int b = begin; b < end; ++b) {
            total += increment[b];
            increment[b] = total;
        }
        std::fill(increment + end, increment + bins, total);
        // Smoothed with the previous frame's, then each bin's step to the next.
        TransferEntry* const entry = transferFunction_.data();
        float const kept = 1.0f - damping;
        detail::runVectorised([&] {
            // With a damping of 0.75, an old value of 100 and a new one of 200, the curve moves to
            // 125; a damping of 0 takes the new curve as it is. The steps need smoothed
            // neighbours, so they have a loop of their own.
            for (int b = 0; b < bins; ++b) entry[b][0] = damping * entry[b][0] + kept * increment[b];
            for (int b = 1; b < bins; ++b) entry[b - 1][1] = entry[b][0] - entry[b - 1][0];
        });
        if (bins == 1) entry[0][1] = entry[0][0];
    }
    float const lastCumulative = bins > 0 ? transferFunction_[static_cast<std::size_t>(bins - 1)][0] : 0.0f;
    // A curve that does not use the whole output range is moved to its middle: a range of 200 with
    // a last value of 150 gives an offset of 25. Whether to centre depends on the new sum, how far
    // on the smoothed curve.
    float const centring = total < outputRange ? (outputRange - lastCumulative) / 2.0f : 0.0f;
    if (detailModes) {
        setOffset(centring + detailHeadroom);
        // The steepest increment divided by the bin width is the curve's largest gain per signal
        // unit. Scaling the high pass with it ties the strength of the detail to the contrast of
        // the base image.
        setGainHP(maxIncrement / binWidth * d2br);
    } else {
        setOffset(centring);
    }
}

// The finished curve already lies in transferFunction_, so this step has nothing left to do.
void CPUAgcFilter::transferFunctionPostProcessing() {}

// --- Application to images --------------------------------------------------------------------

void CPUAgcFilter::applyTransferFunction(CPUBuffer const& input, CPUBuffer& output, TableEntry const* lut) const {
    AgcPixelWriter const write(getOutputColorSpace());
    // In a space that cannot be written the output stays untouched, so the caller must not take a
    // return from here as proof of a picture.
    if (!write.writes()) return;
    bool const isFloat = input.pixelType == PixelType::f32c1;
    // The sizes are read once: the byte stores below could otherwise alias them, and each pixel
    // would read the width again.
    int const width = input.width;
    int const height = input.height;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = output.getData() + static_cast<std::ptrdiff_t>(y) * output.stride;
        if (isFloat) {
            float const* in = agcRow<float>(input, y);
            // Float samples are rounded and limited to the table. The 16-bit samples further down
            // index it directly, which requires lut to have all 65536 entries.
            for (int x = 0; x < width; ++x) out = write(out, lut[agcSignalOf(in[x], false)]);
        } else {
            std::uint16_t const* in = agcRow<std::uint16_t>(input, y);
            for (int x = 0; x < width; ++x) out = write(out, lut[in[x]]);
        }
    }
}

void CPUAgcFilter::applyTransferFunction(CPUBuffer const& lowPass, CPUBuffer const& highPass, CPUBuffer& output,
                                         AgcData const& d, TableEntry const* palette, float offset,
                                         float highPassGain) const {
    AgcPixelWriter const write(getOutputColorSpace());
    if (!write.writes()) return;
    bool const gray = getOutputColorSpace() == ColorSpaceType::gray;
    std::int64_t const bins = binCount();
    // The bound for palette indexes is found once for the image; it is at least 1, so limit − 1 is
    // a valid index.
    std::int64_t const limit = paletteLimit(static_cast<int>(getNumPaletteColors()));
    int const width = std::min(lowPass.width, highPass.width);
    int const height = std::min(lowPass.height, highPass.height);
    for (int y = 0; y < height; ++y) {
        float const* low = agcRow<float>(lowPass, y);
        float const* high = agcRow<float>(highPass, y);
        std::uint8_t* out = output.getData() + static_cast<std::ptrdiff_t>(y) * output.stride;
        for (int x = 0; x < width; ++x) {
            float const o = low[x] / d.binWidth;
            float const whole = gray ? std::floor(o) : std::trunc(o);
            // t counts bins from 1 and stays within the curve, and the fraction o − t moves along
            // the step to the next bin. With a width of 16, a low pass of 100 gives o = 6.25 and t
            // = 6: entry 5 plus a quarter of its step. Below o = 1 the fraction is negative and
            // continues the first step downwards.
            std::int64_t const t = agcTruncated(whole, 1, bins);
            TransferEntry const& entry = transferFunction_[static_cast<std::size_t>(t - 1)];
            float const value =
                high[x] * highPassGain + offset + entry[0] + entry[1] * (o - static_cast<float>(t));
            out = write(out, palette[agcTruncated(value, 0, limit - 1)]);
        }
    }
}

// --- Mapping ----------------------------------------------------------------------------------

int CPUAgcFilter::paletteLimit(int numColors) const {
    // The smaller of the whole part of maxDrOut and the number of colours, but never less than 1:
    // 255.9 with 224 colours gives 224, and 0.5 gives 1.
    float const maxDrOut = getAgcCntr()->maxDrOut;
    std::int64_t const byRange = agcTruncated(maxDrOut, 1, std::numeric_limits<int>::max());
    return static_cast<int>(std::max<std::int64_t>(std::min<std::int64_t>(byRange, numColors), 1));
}

FilterResult CPUAgcFilter::clutBuild(CPUBuffer const& input, TableEntry const* palette, int numColors, AgcData& d,
                                     TableEntry* lut, std::uint8_t* slots, int& level, int& span, int width,
                                     int height, bool fixedScale, bool reinitialise) {
    // The work is done on a copy, so a run that fails or counts no pixel leaves the caller's
    // firstBin, lastBin and the other values of the last good run intact.
    AgcData local = d;
    AgcMode const mode = getAgcMode();
    if (mode == AgcMode::histogram) {
        calculateHistogram(input, local, fixedScale, reinitialise);
        // Without a single count there is no curve to form, so the table gets one colour. This
        // route colours no image, and imageColoured_ is left as it was.
        if (local.histSum < 1.0f) {
            fillLUTWithSingleColor(input, palette, numColors, lut);
            return {};
        }
        // Comes after the plain count because it expects this frame in the running histogram, and
        // before the generation because it removes the oldest frame from it.
        if (getUseMultiFrameHistogram()) calculateMultiHistogram(input, local, fixedScale, reinitialise);
        float offset = 0.0f;
        transferFunctionGeneration(&local, reinitialise, offset);
        d = local;
        fillLUT(d, lut, slots, palette, level, span, fixedScale, offset);
        // Skipped when just the table is wanted; deliverOutputs then passes the input image on.
        if (!getCreateLUT()) createBufferAndApplyTransferFunction(input, lut);
        return {};
    }
    if (mode != AgcMode::detailEnhancement && mode != AgcMode::entropy) return {};

    Filter* const guided = guidedFilter_.get();
    if (guided == nullptr) return reportFailure(errc::executionFailed);
    ColorSpaceType const space = getOutputColorSpace();
    // Made before the split because applyTransferFunction writes into an existing buffer of the
    // output's pixel type and does not create one.
    if (!irBuffer_.create(width, height, ConversionFilter::getPixelType(space), {})) {
        return reportFailure(errc::cpuBufferCreationFailed);
    }
    irBuffer_.colorSpace = space;
    guided->setParameter(Parameter("smoothingFactor", getAgcCntr()->smoothingFactor));
    guided->setParameter(Parameter("kernelSize", 7));
    guided->setParameter(Parameter("downscaleFactor", getGuidedFilterDownscaleFactor()));
    // A guided filter that fails, or leaves no float halves, fails the frame (errc 7): the image
    // would otherwise go out unwritten, an older frame's picture or none, reported as success.
    auto* guidedInput = dynamic_cast<InputPin*>(guided->getPin("input"));
    // Handing the image to the input pin runs the guided filter; its two halves are then read from
    // the sinks that makeGuidedFilter connected.
    if (guidedInput == nullptr || !isSuccess(guidedInput->receive(input))) return reportFailure(errc::executionFailed);
    auto const* lowPass = dynamic_cast<CPUBuffer const*>(dynamic_cast<BufferSinkFilter&>(*lpSink_).getBuffer());
    auto const* highPass = dynamic_cast<CPUBuffer const*>(dynamic_cast<BufferSinkFilter&>(*hpSink_).getBuffer());
    if (lowPass == nullptr || highPass == nullptr || lowPass->pixelType != PixelType::f32c1 ||
        highPass->pixelType != PixelType::f32c1) {
        return reportFailure(errc::executionFailed);
    }
    if (mode == AgcMode::entropy) {
        // The histogram is taken from the halves rather than the input. The size is the smallest
        // of the three images, so no row or column is read that one of the halves lacks.
        calculateEntropyHistogram(reinterpret_cast<float const*>(lowPass->getData()), lowPass->stride,
                                  reinterpret_cast<float const*>(highPass->getData()), highPass->stride, local,
                                  std::min(width, std::min(lowPass->width, highPass->width)),
                                  std::min(height, std::min(lowPass->height, highPass->height)), fixedScale,
                                  reinitialise);
    } else {
        calculateHistogram(*lowPass, local, fixedScale, reinitialise);
    }
    if (getUseMultiFrameHistogram()) calculateMultiHistogram(*lowPass, local, fixedScale, reinitialise);
    float offset = 0.0f;
    transferFunctionGeneration(&local, reinitialise, offset);
    d = local;
    // Offset and gain are taken from the settings, where convertToBinIndex puts them together with
    // the detail headroom. The colour table is not filled in these modes: the result depends on
    // the high pass too, which an index by signal alone cannot express.
    applyTransferFunction(*lowPass, *highPass, irBuffer_, d, palette, getOffset(), getGainHP());
    irBuffer_.setFrameIndex(input.getFrameIndex());
    irBuffer_.updateTimeStamp();
    imageColoured_ = true;
    return {};
}

// --- The table ------------------------------------------------------------------------------

void CPUAgcFilter::preparePaletteColors() {
    // The first paletteStartIndex entries are special colours, which paintOutsideScale takes from
    // the front of the list; the palette proper follows, and buildMapping skips ahead to it.
    std::size_t const count = static_cast<std::size_t>(getNumPaletteColors()) + paletteStartIndex;
    if (!isPaletteDirty() && preparedPalette_.size() == count) return;
    std::vector<TableEntry> list(count, TableEntry{{0, 0, 0}});
    processPalColors(list.data(), list.size());
    preparedPalette_.resize(count);
    auto* bytes = reinterpret_cast<std::uint8_t*>(list.data());
    auto* prepared = reinterpret_cast<std::uint8_t*>(preparedPalette_.data());
    int const entries = static_cast<int>(count);
    ColorSpaceType const space = getOutputColorSpace();
    switch (space) {
        case ColorSpaceType::rgb:
        case ColorSpaceType::rgba:
        case ColorSpaceType::bgr:
        case ColorSpaceType::bgra:
        case ColorSpaceType::hsv: {
            // The list is presented as an image one row high with three-byte pixels, so the
            // ordinary image conversion can be used on it.
            CPUBuffer source(bytes, 3 * entries, entries, 1, PixelType::u8c3);
            source.colorSpace = ColorSpaceType::ycbcr601;
            ConversionType type = space == ColorSpaceType::bgr || space == ColorSpaceType::bgra
                                      ? ConversionType::ycbcr601ToBgr
                                      : ConversionType::ycbcr601ToRgb;
            // Declared outside the branch because source points into it, and it must live until
            // the connector has run.
            std::vector<std::uint8_t> jfif;
            if (space == ColorSpaceType::hsv) {
                // The list is BT.601: brought to full range first, as the HSV conversion expects.
                jfif.resize(3 * count);
                ColorSpaceConverter::YCbCr601ToYCbCrJfif(bytes, 3 * entries, jfif.data(), 3 * entries, entries, 1);
                source = CPUBuffer(jfif.data(), 3 * entries, entries, 1, PixelType::u8c3);
                source.colorSpace = ColorSpaceType::ycbcrJfif;
                type = ConversionType::ycbcrJfifToHsv;
            }
            FilterBufferSinkConnector connector("CPUConversionFilter");
            connector.setParameter(Parameter::fromEnum("conversionType", type));
            auto const* converted = dynamic_cast<CPUBuffer const*>(connector.update(source));
            if (converted != nullptr && converted->width == entries && converted->pixelType == PixelType::u8c3) {
                std::memcpy(prepared, converted->getData(), 3 * count);
            }
            break;
        }
        case ColorSpaceType::ycbcrJfif:
        case ColorSpaceType::gray:
            // Gray needs no conversion of its own, as the pixel writer takes the full-range luma
            // from entry 0.
            ColorSpaceConverter::YCbCr601ToYCbCrJfif(bytes, 3 * entries, prepared, 3 * entries, entries, 1);
            break;
        default:
            // Refused before any table work; the BT.601 colours are kept as they are.
            std::memcpy(prepared, bytes, 3 * count);
            break;
    }
    setPaletteDirty(false);
}

void CPUAgcFilter::paintOutsideScale(TableEntry* lut) const {
    TableEntry const* p = preparedPalette_.data();
    std::int64_t const underflow = getUnderflow();
    std::int64_t const overflow = getOverflow();
    // With underflow 100, a scale of 200 to 800 and overflow 900, entries 0 to 100 get colour 0,
    // 101 to 199 colour 1, 801 to 899 colour 2 and 900 upwards colour 3; 200 to 800 stay as they
    // are. agcFill drops empty spans and clips the rest, and the 64-bit bounds keep the ± 1 from
    // overflowing.
    if (underflow >= 0) agcFill(lut, 0, underflow, p[0]);
    if (overflow < kAgcTableSize) agcFill(lut, overflow, kAgcTableSize - 1, p[3]);
    agcFill(lut, underflow + 1, std::int64_t{getScaleMin()} - 1, p[1]);
    agcFill(lut, std::int64_t{getScaleMax()} + 1, overflow - 1, p[2]);
}

void CPUAgcFilter::fillLUT(AgcData const& d, TableEntry* lut, std::uint8_t* slots, TableEntry const* palette,
                           int& level, int& span, bool fixedScale, float offset) {
    int const bins = binCount();
    float const first = d.firstBin;
    float const last = d.lastBin;
    float const w = std::max(last + 1.0f - first, 1.0f);  // NaN gives 1
    auto binIndex = [bins](float index) { return static_cast<std::size_t>(agcTruncated(index, 0, bins - 1)); };

    // The start bin of the slots.
    float const rounded = std::round(first);
    // Turns the bin number counted from 1 into an index counted from 0, so 5 gives 4. NaN and
    // negative numbers fail both tests and leave 0; very large ones are later limited by binIndex.
    std::int64_t start = 0;
    if (rounded >= 65536.0f) {
        start = 65534;
    } else if (rounded >= 0.0f) {
        start = std::max<std::int64_t>(static_cast<std::int64_t>(rounded) - 1, 0);
    }
    float previous = transferFunction_[binIndex(static_cast<float>(start))][0];
    int sum = 0;
    for (int i = 0; i < kAgcScaleSlots; ++i) {
        // Divides the used bins into 32 equal parts and records how much output each one gains.
        // With first = 10 and last = 73, w is 64 and a slot spans two bins, so the first ends at
        // 12. The curve is interpolated at that position, and the difference to the previous end,
        // rounded to a byte, is the slot's value.
        float const g = w * 0.03125f * static_cast<float>(i + 1) + first;
        float const whole = std::floor(g);
        TransferEntry const& entry = transferFunction_[binIndex(whole - 1.0f)];
        float const value = entry[0] + (g - whole) * entry[1];
        slots[i] = agcByte(std::round(value - previous));
        sum += slots[i];
        previous = value;
    }
    float const drOut = d.drOut;
    // The slots are scaled to add up to about drOut: with a sum of 200 and a drOut of 100, a slot
    // of 7 becomes 3. Fractions are cut, so the new sum may fall short. A sum of 0 is left alone,
    // as it cannot be divided by.
    if (sum != 0 && sum != agcTruncated(drOut, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())) {
        float const factor = drOut / static_cast<float>(sum);
        for (int i = 0; i < kAgcScaleSlots; ++i) slots[i] = agcByte(std::trunc(static_cast<float>(slots[i]) * factor));
    }

    std::int64_t lo = 0;
    std::int64_t hi = kAgcTableSize;
    std::int64_t lo0 = 0;
    // A fixed scale takes level and span from its own ends and maps the whole table, whose outer
    // parts are repainted below. Otherwise they follow from the used bins: a width of 16 with bins
    // 10 to 73 gives signals 160 up to 1184, level 672 and span 1024.
    if (fixedScale) {
        level = static_cast<int>((std::int64_t{getScaleMin()} + getScaleMax()) / 2);
        span = std::abs(getScaleMax() - getScaleMin());
    } else {
        // Limiting to 2^40 keeps the sums below within 64 bits even if the bin numbers are
        // infinite or absurdly large.
        constexpr std::int64_t bound = std::int64_t{1} << 40;
        lo0 = agcTruncated(d.binWidth * first, -bound, bound);
        std::int64_t const hi0 = agcTruncated(d.binWidth * (last + 1.0f), -bound, bound);
        level = static_cast<int>(std::clamp<std::int64_t>((lo0 + hi0) / 2, std::numeric_limits<int>::min(),
                                                          std::numeric_limits<int>::max()));
        span = static_cast<int>(std::min<std::int64_t>(std::llabs(agcTruncated(w * d.binWidth, -bound, bound)),
                                                       std::numeric_limits<int>::max()));
        lo = std::clamp<std::int64_t>(lo0, 0, kAgcTableSize);
        hi = hi0 < 1 ? 0 : std::min<std::int64_t>(hi0, kAgcTableSize);
    }
    // At least one entry inside the table, so both ends have a colour to copy.
    lo = std::min<std::int64_t>(lo, kAgcTableSize - 1);
    hi = std::max(hi, lo + 1);

    int const numColors = static_cast<int>(getNumPaletteColors());
    float const limit = std::min(d.maxDrOut >= 1.0f ? d.maxDrOut : 1.0f, static_cast<float>(numColors));
    // With less than two usable colours there is no gradient to compute, and the range gets the
    // first palette colour.
    if (std::ceil(limit) < 2.0f) {
        agcFill(lut, lo, hi - 1, palette[0]);
    } else {
        int chunks = 1;
        int chunkSize = 1;
        calculateChunkSize(static_cast<int>(hi - lo + 1), chunks, chunkSize);
        // Works out the entries from lo towards hi in chunks, from the curve, the offset and the
        // positions in binTable(). It must be finished before the lines below, which copy the
        // colours at both ends of the range outwards.
        Parallel_CalculateMaximumTransferFunctionSlope const body(offset, limit, transferFunction_.data(), lut, palette,
                                                                  binTable(), static_cast<int>(lo),
                                                                  static_cast<int>(hi), chunkSize);
        parallelFor(chunks, chunkSize, body);
    }
    if (!fixedScale && lo0 > 0 && lo < kAgcTableSize) agcFill(lut, 0, lo - 1, lut[lo]);
    if (hi > 0 && hi < kAgcTableSize) agcFill(lut, hi, kAgcTableSize - 1, lut[hi - 1]);
    if (fixedScale) paintOutsideScale(lut);
    // Isotherms come last, so they cover both the mapped colours and those outside the scale.
    addIsothermsToLUT(lut);
}

void CPUAgcFilter::fillLUTWithSingleColor(CPUBuffer const& input, TableEntry const* palette, int numColors,
                                          TableEntry* lut) {
    // Compares the brightest signal with the scale: if the image reaches the scale's minimum the
    // table gets the first palette colour, otherwise the last. The whole image is searched, not
    // just the region of interest.
    int maximum = 0;
    if (input.pixelType == PixelType::f32c1) {
        float low = 0.0f;
        float high = 0.0f;
        imageProcessing::Reduction::minMax(reinterpret_cast<float const*>(input.getData()), input.stride, low, high,
                                           input.width, input.height);
        maximum = static_cast<int>(agcTruncated(high, 0, 65535));
    } else {
        std::uint16_t low = 0;
        std::uint16_t high = 0;
        imageProcessing::Reduction::minMax(reinterpret_cast<std::uint16_t const*>(input.getData()), input.stride, low,
                                           high, input.width, input.height);
        maximum = high;
    }
    // The palette's own last colour: "maxDrOut" bounds only the mapped table fill.
    int const last = std::max(numColors, 1) - 1;
    agcFill(lut, 0, kAgcTableSize - 1, getScaleMin() <= maximum ? palette[0] : palette[last]);
}

void CPUAgcFilter::createLinearLut(CPUBuffer const& input, TableEntry const* palette, int numColors, TableEntry* lut,
                                   bool notInitialised, bool notAutoAdjust) {
    // The ramp spans the whole palette whatever "maxDrOut" holds.
    int const colors = std::max(numColors, 1);
    // Limiting the index here lets both ramps below ignore rounding at their upper end, and a
    // palette count of 0 is treated as 1.
    auto color = [&](std::int64_t index) { return palette[std::clamp<std::int64_t>(index, 0, colors - 1)]; };
    if (notAutoAdjust) {
        TableEntry const* p = preparedPalette_.data();
        std::int64_t const scaleMin = getScaleMin();
        std::int64_t const scaleMax = getScaleMax();
        // A scale lying wholly below underflow or above overflow has no ramp to show, so the table
        // becomes a single special colour.
        if (scaleMax < getUnderflow()) {
            agcFill(lut, 0, kAgcTableSize - 1, p[3]);
            setDirty(false);
        } else if (scaleMin > getOverflow()) {
            agcFill(lut, 0, kAgcTableSize - 1, p[0]);
            setDirty(false);
        } else {
            // The outer colours go in first and the ramp is then laid over scaleMin to scaleMax.
            paintOutsideScale(lut);
            if (scaleMin <= scaleMax) {
                // Palette steps per signal: 224 colours over a scale of 446 signals give 0.5, so
                // the third signal after the minimum still has colour 1 and the last one colour
                // 223. If minimum and maximum are equal the quotient is infinite, which the finite
                // test below turns into colour 0.
                double const step = colors > 1 ? 1.0 / static_cast<double>(static_cast<float>(scaleMax - scaleMin) /
                                                                           static_cast<float>(colors - 1))
                                               : 0.0;
                for (std::int64_t i = 0; i <= scaleMax - scaleMin; ++i) {
                    std::int64_t const v = scaleMin + i;
                    // Scale ends may lie outside the table. Such signals are skipped but still
                    // counted in i, so the visible part keeps its place in the ramp.
                    if (v < 0 || v >= kAgcTableSize) continue;
                    double const index = std::isfinite(step) ? step * static_cast<double>(i) : 0.0;
                    lut[v] = color(static_cast<std::int64_t>(index));
                }
            }
        }
    } else {
        Region const region = histogramRegion(input.width, input.height);
        int const width = region.x1 - region.x0;
        int const height = region.y1 - region.y0;
        float minimum = 0.0f;
        float maximum = 0.0f;
        if (input.pixelType == PixelType::f32c1) {
            auto const* data = reinterpret_cast<float const*>(input.getData(region.x0, region.y0));
            imageProcessing::Reduction::minMax(data, input.stride, minimum, maximum, width, height);
        } else {
            std::uint16_t low = 0;
            std::uint16_t high = 0;
            auto const* data = reinterpret_cast<std::uint16_t const*>(input.getData(region.x0, region.y0));
            imageProcessing::Reduction::minMax(data, input.stride, low, high, width, height);
            minimum = low;
            maximum = high;
        }
        // Signals outside the table are read at its ends.
        float const low = static_cast<float>(agcTruncated(minimum, 0, 65535));
        float const high = static_cast<float>(agcTruncated(maximum, 0, 65535));
        // The first frame has no earlier limits to blend with and takes its own. Later ones are
        // smoothed: with a damping of 0.5, an old minimum of 1000 and a new one of 2000, the ramp
        // starts at 1500.
        float const damping = notInitialised ? 0.0f : getDf();
        std::int64_t lin0 = agcTruncated(damping * static_cast<float>(getLinearMin()), 0, 65535) +
                            agcTruncated((1.0f - damping) * low, 0, 65535);
        std::int64_t lin1 = agcTruncated(damping * static_cast<float>(getLinearMax()), 0, 65535) +
                            agcTruncated((1.0f - damping) * high, 0, 65535);
        lin0 = std::min<std::int64_t>(lin0, 65535);
        lin1 = std::min<std::int64_t>(lin1, 65535);
        std::int64_t extent = lin1 - lin0;
        // Keeps the division by extent below defined for a uniform image; the ramp then spans two
        // signals.
        if (extent <= 1) {
            lin1 = lin0 + 2;
            extent = 2;
        }
        // Kept as the starting point for the next frame's damping.
        setLinearMin(static_cast<int>(lin0));
        setLinearMax(static_cast<int>(lin1));
        float const step = static_cast<float>(colors - 1) / static_cast<float>(extent);
        // The second condition matters when the ramp was widened at the table's end: lin0 = 65535
        // makes lin1 65537, and two of the three entries would lie outside.
        for (std::int64_t i = 0; i <= extent && lin0 + i < kAgcTableSize; ++i) {
            lut[lin0 + i] = color(static_cast<std::int64_t>(step * static_cast<float>(i)));
        }
        agcFill(lut, 0, lin0 - 1, color(0));
        agcFill(lut, lin1 + 1, kAgcTableSize - 1, color(colors - 1));
    }
    addIsothermsToLUT(lut);
    if (!getCreateLUT()) createBufferAndApplyTransferFunction(input, lut);
}

void CPUAgcFilter::interpolateLUT(TableEntry const* source, TableEntry* destination, int sourceLow, int sourceHigh,
                                  int destinationLow, int destinationHigh) {
    int const last = kAgcTableSize - 1;
    int const sLo = std::clamp(sourceLow, 0, last);
    int const sHi = std::clamp(sourceHigh, 0, last);
    int const dLo = std::clamp(destinationLow, 0, last);
    int const dHi = std::clamp(destinationHigh, 0, last);
    // Entries below the destination range repeat the source colour at its low end, and those from
    // dHi upwards the colour at its high end; the part between is resampled below. A source of
    // 1000 to 3000 shown on 0 to 500 shrinks 2000 entries to 500.
    agcFill(destination, 0, dLo - 1, source[sLo]);
    agcFill(destination, dHi, last, source[sHi]);
    int sLength = std::abs(sHi - sLo);
    // Lengths are absolute, so a range given in reverse can point past the table: from 60000 to
    // 10000 the length 50000 is cut to 5535.
    if (sLo + sLength >= kAgcTableSize) sLength = last - sLo;
    int dLength = std::abs(dHi - dLo);
    if (dLo + dLength >= kAgcTableSize) dLength = last - dLo;
    // An empty run on either side (a range clamped to the table's end, or a scale whose minimum
    // is its maximum) is not resampled: OpenCV's resize throws on an empty image.
    if (dLength <= 0) return;
    if (sLength <= 0) {
        agcFill(destination, dLo, dLo + dLength - 1, source[sLo]);
        return;
    }
    // Both matrices wrap the tables' own memory without copying. Since to already has the
    // requested size and type, resize writes straight into destination. The const_cast serves the
    // constructor, and from is only read.
    cv::Mat const from(1, sLength, CV_8UC3, const_cast<TableEntry*>(source + sLo));
    cv::Mat to(1, dLength, CV_8UC3, destination + dLo);
    cv::resize(from, to, to.size(), 0.0, 0.0, cv::INTER_LINEAR);
}

void CPUAgcFilter::addIsothermsToLUT(TableEntry* lut) {
    formats::Isotherms const* isotherms = getIsotherms();
    if (isotherms == nullptr) return;
    namespace iso = image::isotherms;
    ColorSpaceType const space = getOutputColorSpace();
    std::int64_t const colors = std::max<std::int64_t>(getNumPaletteColors(), 1);
    // Isotherms are applied in list order, so where two overlap the later one covers the earlier.
    for (iso::IsothermData const& isotherm : *isotherms) {
        iso::Condition const& condition = std::get<0>(isotherm);
        iso::Fill const& fill = std::get<1>(isotherm);
        std::int64_t lo = 0;
        std::int64_t hi = 0;
        switch (condition.index()) {
            case 0:
            case 4: break;
            case 1: lo = tempToImage(quarn::get<iso::isothermTypes::Above>(condition).threshold); hi = 65535; break;
            case 2: hi = tempToImage(quarn::get<iso::isothermTypes::Below>(condition).threshold); break;
            case 3: {
                auto const& interval = quarn::get<iso::isothermTypes::Interval>(condition);
                lo = tempToImage(interval.low);
                hi = tempToImage(interval.high);
                break;
            }
            default: throw std::logic_error("Bad variant access");
        }
        bool const empty = hi < lo;
        // Colour positions are measured along the part of the isotherm that lies on the scale, so
        // its list of colours spans what the scale shows.
        std::int64_t const cLo = std::max<std::int64_t>(lo, getScaleMin());
        std::int64_t const cHi = std::min<std::int64_t>(hi, getScaleMax());
        std::vector<TableEntry> list;
        if (quarn::holds_alternative<iso::fillModes::Palette>(fill)) {
            for (Ycbcr const& c : quarn::get<iso::fillModes::Palette>(fill).colors) list.push_back({{c.y, c.cb, c.cr}});
        } else if (quarn::holds_alternative<iso::ColorFill>(fill)) {
            auto const& [mode, which] = quarn::get<iso::ColorFill>(fill);
            Ycbcr const c = isotherms->toYcbCr(which);
            TableEntry const color{{c.y, c.cb, c.cr}};
            switch (mode) {
                case iso::fillModes::BlendingMode::transparent:
                    createTransparentIsothermLUT(list, color, static_cast<unsigned long>(colors));
                    break;
                // Uses the colours the table holds at both ends of the interval, so the table must
                // be filled before this. They are brought back to BT.601 because the lists are
                // built in that space.
                case iso::fillModes::BlendingMode::unchanged: {
                    auto entryAt = [&](std::int64_t v) { return lut[std::clamp<std::int64_t>(v, 0, 65535)]; };
                    createFollowYIsothermLUT(list, convertFromCurrentColorSpaceToYCbCr601(entryAt(cLo)),
                                             convertFromCurrentColorSpaceToYCbCr601(entryAt(cHi)), color,
                                             static_cast<unsigned long>(colors));
                    break;
                }
                case iso::fillModes::BlendingMode::solid:
                case iso::fillModes::BlendingMode::linked:
                    // One colour needs no list: the whole unclipped interval is filled here, and
                    // the empty list then skips the rest.
                    if (!empty) agcFill(lut, lo, hi, agcIsothermColor(c, space));
                    break;
                default: break;
            }
        }
        if (list.empty() || empty) continue;
        // Lists from each source are in BT.601 at this point; the table wants the output space.
        for (TableEntry& entry : list) entry = agcIsothermColor(Ycbcr{entry[0], entry[1], entry[2]}, space);
        // List steps per signal: 224 colours over a distance of 223 give 1. If the clipped ends
        // coincide x is infinite, and at a = cLo the product is NaN, which is read as index 0.
        float const x = 1.0f / (static_cast<float>(cHi - cLo) / static_cast<float>(colors - 1));
        std::int64_t const top = std::min<std::int64_t>(colors - 1, static_cast<std::int64_t>(list.size()) - 1);
        for (std::int64_t a = std::max<std::int64_t>(lo, 0); a <= std::min<std::int64_t>(hi, 65535); ++a) {
            float const position = x * static_cast<float>(a - cLo);
            // Signals below the scale's part give a negative position and take the first colour,
            // those above it the top one. top also respects the list's length, which need not
            // match the palette's.
            std::int64_t const index = std::isnan(position) ? 0 : agcTruncated(position, 0, top);
            lut[a] = list[static_cast<std::size_t>(std::min(index, top))];
        }
    }
}

void CPUAgcFilter::createBufferAndApplyTransferFunction(CPUBuffer const& input, TableEntry const* lut) {
    ColorSpaceType const space = getOutputColorSpace();
    if (!irBuffer_.create(input.width, input.height, ConversionFilter::getPixelType(space), {})) {
        // There is no return value, so the failure is noted in a flag that updateAgc turns into a
        // buffer creation error.
        imageCreationFailed_ = true;
        return;
    }
    irBuffer_.colorSpace = space;
    applyTransferFunction(input, irBuffer_, lut);
    irBuffer_.setFrameIndex(input.getFrameIndex());
    irBuffer_.updateTimeStamp();
    imageColoured_ = true;
}

void CPUAgcFilter::createBufferAndApplyTransferFunction(CPUBuffer const& input, int shift, unsigned long size,
                                                        TableEntry const* lut) {
    ColorSpaceType const space = getOutputColorSpace();
    // Nothing is coloured without a table, and size − 1 below needs at least one entry.
    // imageColoured_ then stays false.
    if (size == 0 || lut == nullptr) return;
    if (!irBuffer_.create(input.width, input.height, ConversionFilter::getPixelType(space), {})) {
        imageCreationFailed_ = true;
        return;
    }
    irBuffer_.colorSpace = space;
    TableEntry const* table = lut;
    // The table is taken to be full-range YCbCr, which these two spaces can use directly. Others
    // get a converted copy, so the caller's table remains unchanged.
    if (space != ColorSpaceType::ycbcrJfif && space != ColorSpaceType::gray) {
        convertedAlphaLut_.resize(size);
        auto const* from = reinterpret_cast<std::uint8_t const*>(lut);
        auto* to = reinterpret_cast<std::uint8_t*>(convertedAlphaLut_.data());
        int const count = static_cast<int>(std::min<unsigned long>(size, std::numeric_limits<int>::max()));
        if (space == ColorSpaceType::rgb || space == ColorSpaceType::rgba) {
            ColorSpaceConverter::YCbCrToRGB(from, to, count);
        } else if (space == ColorSpaceType::bgr || space == ColorSpaceType::bgra) {
            ColorSpaceConverter::YCbCrToBGR(from, to, count);
        } else if (space == ColorSpaceType::hsv) {
            ColorSpaceConverter::YCbCrToHSV(from, to, count);
        } else {
            std::memcpy(to, from, 3 * size);
        }
        table = convertedAlphaLut_.data();
    }
    AgcPixelWriter const write(space);
    if (!write.writes()) return;
    // Shifting a 32-bit number by 32 or more is undefined, hence the limit of 31.
    int const safeShift = std::clamp(shift, 0, 31);
    std::size_t const lastEntry = size - 1;
    bool const isFloat = input.pixelType == PixelType::f32c1;
    for (int y = 0; y < input.height; ++y) {
        std::uint8_t* out = irBuffer_.getData() + static_cast<std::ptrdiff_t>(y) * irBuffer_.stride;
        for (int x = 0; x < input.width; ++x) {
            unsigned const v = isFloat ? static_cast<unsigned>(agcSignalOf(agcRow<float>(input, y)[x], false))
                                       : agcRow<std::uint16_t>(input, y)[x];
            // A table shorter than the shifted signals is read at its last entry: with a shift of
            // 2, signal 65535 gives 16383, which a table of 1000 entries answers with entry 999.
            out = write(out, table[std::min<std::size_t>(v >> safeShift, lastEntry)]);
        }
    }
    irBuffer_.setFrameIndex(input.getFrameIndex());
    irBuffer_.updateTimeStamp();
    imageColoured_ = true;
}

// --- The frame --------------------------------------------------------------------------------

FilterResult CPUAgcFilter::updateAgc(Buffer const& image, formats::Frame const& frame) {
    CPUBuffer const* input = convertBuffer(image, PixelType::undefined);
    if (input == nullptr || input->isEmpty() ||
        (input->pixelType != PixelType::u16c1 && input->pixelType != PixelType::f32c1)) {
        return reportFailure(errc::invalidInput);
    }
    FilterResult const read = retriveFormatPointers(frame);
    if (!isSuccess(read)) return read;

    if (!isActive()) {
        // The image goes on as it came, also from another device; only an active run works on
        // (and delivers) its CPU form.
        FilterResult result = getOutputIrPin()->deliver(image);
        // Even when inactive, the table made by the last active run goes out with its scale,
        // provided there is one.
        ColorLut* table = getAgcMode() == AgcMode::legacy ? getAlphaColorLut() : agcLut_.get();
        if (table != nullptr && !table->getConstLut().empty()) {
            if (isSuccess(result)) result = getOutputLutPin()->deliverInline(*table);
            if (isSuccess(result)) result = deliverScale(*table);
        }
        return result;
    }

    checkScaleChange();
    ColorSpaceType const space = getOutputColorSpace();
    if (space == ColorSpaceType::undefined || space == ColorSpaceType::ycbcr601) {
        // No palette or image can be made in these spaces: the table would be filled from a
        // palette never converted, and the image left unwritten, both delivered as this frame's.
        return reportFailure(errc::invalidParameter);
    }
    // The same frame with unchanged settings skips the work, and what the last run left in
    // irBuffer_ and the table is delivered again.
    if (isDirty() || input->getFrameId() != previousFrameId_) {
        imageCreationFailed_ = false;
        imageColoured_ = false;
        // An image emptied or made anew and left unwritten holds no result of the frame last
        // processed: forgotten, that frame arriving again is computed, not answered with it.
        OutputShape const before = shapeOf(irBuffer_);
        // Compares the image buffer's shape before and after the attempt. The shape is therefore
        // recorded before buildMapping may recreate the buffer.
        auto const failed = [&](FilterResult const& result) {
            if (lostLastResult(before, irBuffer_)) previousFrameId_ = FrameId{};
            return result;
        };
        FilterResult const built = buildMapping(*input);
        if (!isSuccess(built)) return failed(built);
        // An empty image is no coloured frame: report it rather than deliver it.
        if (imageCreationFailed_) return failed(reportFailure(errc::cpuBufferCreationFailed));
        // A run that coloured no image for this frame (no pixel counted, no older table, a mode
        // without a mapping) fails: the image buffer holds an older frame's picture, or none,
        // which would otherwise go out as this frame's, reported as success.
        if (deliversImage() && !imageColoured_) return reportFailure(errc::executionFailed);
        // Remembered only after the checks above, so a new frame that failed is computed again if
        // it comes back.
        previousFrameId_ = input->getFrameId();
        recordInPlaceResult(FrameId{});
        setDirty(false);
    }
    return deliverOutputs(*input);
}

FilterResult CPUAgcFilter::buildMapping(CPUBuffer const& input) {
    AgcMode const mode = getAgcMode();
    // The legacy mode has its own table, made by runAlphaAGC, and needs neither agcLut_ nor the
    // prepared palette. If that table is empty no image is coloured, which updateAgc notices.
    if (mode == AgcMode::legacy) {
        runAlphaAGC();
        ColorLut const* alpha = getAlphaColorLut();
        if (!getCreateLUT() && alpha != nullptr && !alpha->getConstLut().empty()) {
            auto const entries = alpha->getConstLut();
            createBufferAndApplyTransferFunction(input, alpha->getLutShift(), entries.size(),
                                                 reinterpret_cast<TableEntry const*>(entries.data()));
        }
        return {};
    }
    // Every other mode takes the same road: a mode without a mapping of its own (0, or above 5)
    // builds nothing into the table, but the table still takes this frame's index and a scale
    // is made from it, so the table and its scale go out with every frame.

    // A table that cannot be allocated fails the frame (errc 7) rather than be written into.
    bool const fresh = agcLut_->getConstLut().empty();
    if (!agcLut_->allocateLut(kAgcTableSize)) return reportFailure(errc::executionFailed);
    auto* lut = reinterpret_cast<TableEntry*>(agcLut_->getLut().data());
    if (fresh) std::memset(lut, 0, sizeof(TableEntry) * kAgcTableSize);
    agcLut_->setFrameIndex(input.getFrameIndex());
    agcLut_->updateTimeStamp();
    bool const autoAdjust = isAutoAdjust();
    // The second table is needed only for a fixed scale, where a single image is mapped
    // automatically first and then resampled to the scale.
    if (!autoAdjust && !referenceLut_->allocateLut(kAgcTableSize)) return reportFailure(errc::executionFailed);

    preparePaletteColors();
    int const numColors = static_cast<int>(getNumPaletteColors());
    TableEntry const* palette = preparedPalette_.data() + paletteStartIndex;
    if (mode == AgcMode::linear) {
        createLinearLut(input, palette, numColors, lut, !isInitialized(), !autoAdjust);
        // From the next frame on the linear limits are damped against those just stored.
        setInitialized(true);
        return {};
    }

    std::array<std::uint8_t, kAgcScaleSlots> slots{};
    int level = 0;
    int span = 0;
    getLevelSpan(level, span);
    AgcData& d = *getAgcCntr();
    int const width = input.width;
    int const height = input.height;
    FilterResult result;
    // A stream makes one pass per frame and carries its state along, so the curve settles over
    // several frames; only the first pass reinitialises. A single image has no predecessor and is
    // handled by the branches further down.
    if (isStreaming()) {
        if (autoAdjust) {
            result = clutBuild(input, palette, numColors, d, lut, slots.data(), level, span, width, height, false,
                               !isInitialized());
        } else {
            // With a fixed scale the table is made once and then reused, until reset() asks for
            // another. Level and span go in as copies so that the values read from the settings
            // stay in force, and a failed attempt leaves the request standing.
            if (takeLUTSnapshot()) {
                int snapshotLevel = level;
                int snapshotSpan = span;
                result = clutBuild(input, palette, numColors, d, lut, slots.data(), snapshotLevel, snapshotSpan, width,
                                   height, true, !isInitialized());
                if (isSuccess(result)) setTakeLUTSnapshot(false);
            }
            if (isSuccess(result) && !getCreateLUT()) createBufferAndApplyTransferFunction(input, lut);
        }
    } else if (autoAdjust) {
        // Two passes over the same image: the first starts from nothing, the second blends with
        // the first one's curve, so a still image gets an already damped result without a stream.
        result = clutBuild(input, palette, numColors, d, lut, slots.data(), level, span, width, height, false, true);
        if (isSuccess(result)) {
            result = clutBuild(input, palette, numColors, d, lut, slots.data(), level, span, width, height, false,
                               false);
        }
    } else {
        auto* reference = reinterpret_cast<TableEntry*>(referenceLut_->getLut().data());
        int referenceLevel = level;
        int referenceSpan = span;
        result = clutBuild(input, palette, numColors, d, reference, slots.data(), referenceLevel, referenceSpan, width,
                           height, false, true);
        if (isSuccess(result)) {
            result = clutBuild(input, palette, numColors, d, reference, slots.data(), referenceLevel, referenceSpan,
                               width, height, false, false);
        }
        if (isSuccess(result)) {
            std::int64_t const lo = agcTruncated(d.binWidth * d.firstBin, 0, 65535);
            std::int64_t hi = agcTruncated(d.binWidth * (d.lastBin + 1.0f), 0, 65535);
            // An empty signal range is widened by the minimum span, so there is something to
            // resample.
            if (hi <= lo) hi = std::clamp<std::int64_t>(lo + getMinSpan(), 0, 65535);
            // Takes the automatically mapped stretch of the reference table and lays it over the
            // user's scale, so the full run of colours appears between the scale's ends.
            interpolateLUT(reference, lut, static_cast<int>(lo), static_cast<int>(hi), getScaleMin(), getScaleMax());
        }
    }
    if (!isSuccess(result)) return result;
    createScale(*agcLut_, {slots.data(), slots.size()}, level, span);
    setInitialized(true);
    return {};
}

// The detail modes always deliver irBuffer_, because their pixels depend on the high pass and no
// table can reproduce them. In the other modes the create-LUT setting decides.
bool CPUAgcFilter::deliversImage() const {
    AgcMode const mode = getAgcMode();
    return mode == AgcMode::detailEnhancement || mode == AgcMode::entropy || !getCreateLUT();
}

FilterResult CPUAgcFilter::deliverOutputs(CPUBuffer const& input) {
    AgcMode const mode = getAgcMode();
    ColorLut* table = mode == AgcMode::legacy ? getAlphaColorLut() : agcLut_.get();
    // The image goes first, then the table, then its scale; a failure holds back what comes after
    // it and is returned. Without a table the image is the sole output.
    FilterResult result = deliversImage() ? getOutputIrPin()->deliverInline(irBuffer_)
                                          : getOutputIrPin()->deliver(input);
    if (table == nullptr || table->getConstLut().empty()) return result;
    if (isSuccess(result)) result = getOutputLutPin()->deliverInline(*table);
    if (isSuccess(result)) result = deliverScale(*table);
    return result;
}

}  // namespace quarn::filterChain
