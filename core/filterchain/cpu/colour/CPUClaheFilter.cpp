#include "core/filterchain/cpu/colour/CPUClaheFilter.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>

#include "core/filterchain/AlignedMemory.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/imageprocessing/Reduction.h"

namespace quarn::filterChain {

namespace {

__extension__ using ClaheWideProduct = unsigned __int128;

// Truncating division of numerators below 2^48 by one divisor (below 2^31), as a multiply
// and a shift: m = ceil(2^(48 + l) / d) with l = ceil(log2 d) gives floor(n · m / 2^(48 + l))
// = floor(n / d) for every n below 2^48.
class ClaheExactDivider {
public:
    explicit ClaheExactDivider(std::uint64_t divisor) {
        int log2Ceiling = 0;
        while ((std::uint64_t{1} << log2Ceiling) < divisor) ++log2Ceiling;
        shift_ = 48 + log2Ceiling;
        multiplier_ = static_cast<std::uint64_t>(((ClaheWideProduct{1} << shift_) + divisor - 1) / divisor);
    }
    std::uint64_t operator()(std::uint64_t numerator) const {
        return static_cast<std::uint64_t>((ClaheWideProduct{numerator} * multiplier_) >> shift_);
    }

private:
    std::uint64_t multiplier_ = 0;
    int shift_ = 0;
};

// The six refusals of a frame, in the order they are checked, and, when a map is to be built
// (a clip limit other than 1.0), a region map too large for its 32-bit entry count.
std::int32_t claheArgumentStatus(std::uint32_t width, std::uint32_t height, std::uint32_t minimum,
                                 std::uint32_t maximum, std::uint32_t regionsX, std::uint32_t regionsY,
                                 std::uint32_t bins, float clipLimit) {
    constexpr auto maxRegions = static_cast<std::uint32_t>(ClaheFilter::maxRegions);
    if (regionsX > maxRegions) return CPUClaheFilter::tooManyRegionsX;
    if (regionsY > maxRegions) return CPUClaheFilter::tooManyRegionsY;
    // No region count of 0 divides the size (the refusal of -7 follows).
    if (regionsX != 0 && width % regionsX != 0) return CPUClaheFilter::widthNotDivisible;
    if (regionsY != 0 && height % regionsY != 0) return CPUClaheFilter::heightNotDivisible;
    if (minimum >= maximum) return CPUClaheFilter::flatImage;
    if (regionsX < 2 || regionsY < 2) return CPUClaheFilter::tooFewRegions;
    // A clip limit of 1.0 leaves the pixels as they are and builds no map.
    if (clipLimit == 1.0f) return CPUClaheFilter::success;
    // Past 2^32 - 1 entries the 32-bit count wraps and the map would be smaller than the
    // histograms written into it.
    std::uint64_t const entries = std::uint64_t{regionsX} * regionsY * (bins == 0 ? 128 : bins);
    if (entries > std::numeric_limits<std::uint32_t>::max()) return CPUClaheFilter::tooManyBins;
    return CPUClaheFilter::success;
}

// The clip limit of a region: the normalised limit scaled to the region's pixels per bin,
// truncated with saturation (so +∞ never clips) and at least 1; 16384 when not positive.
std::uint64_t claheClipLimit(std::uint32_t regionPixels, std::uint32_t bins, float clipLimit) {
    if (!(clipLimit > 0.0f)) return 16384;
    float const scaled = static_cast<float>(regionPixels) * clipLimit / static_cast<float>(bins);
    constexpr float twoTo64 = 18446744073709551616.0f;
    std::uint64_t const limit =
        scaled >= twoTo64 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(scaled);
    return std::max<std::uint64_t>(limit, 1);
}

// The sub-block grid along one axis: the first and last blocks are half a region (the last
// rounded up) and use the edge region on both sides.
struct ClaheSpan {
    std::uint32_t size;
    std::uint32_t before;  // region row or column above / left
    std::uint32_t after;   // region row or column below / right
};

ClaheSpan claheSpanOf(std::uint32_t index, std::uint32_t regions, std::uint32_t regionSize) {
    if (index == 0) return {regionSize / 2, 0, 0};
    if (index == regions) return {(regionSize + 1) / 2, regions - 1, regions - 1};
    return {regionSize, index - 1, index};
}

template <typename Pixel>
struct ClaheExtremes {
    Pixel minimum = 0;
    Pixel maximum = 0;
};

template <typename Pixel>
ClaheExtremes<Pixel> claheExtremesOf(CPUBuffer const& frame) {
    ClaheExtremes<Pixel> extremes;
    imageProcessing::Reduction::minMax(reinterpret_cast<Pixel const*>(frame.getData()), frame.stride,
                                       extremes.minimum, extremes.maximum, frame.width, frame.height);
    return extremes;
}

}  // namespace

// Bin index of every value within [minimum, maximum]: equal bins of (range / bins + 1) values,
// the width kept in 32 bits.
void CPUClaheFilter::makeLut(std::uint16_t* table, std::uint32_t minimum, std::uint32_t maximum, std::uint32_t bins) {
    std::uint32_t const binWidth = (maximum - minimum) / bins + 1;
    for (std::uint32_t value = minimum; value <= maximum; ++value) {
        table[value] = static_cast<std::uint16_t>((value - minimum) / binWidth);
    }
}

template <typename Pixel>
void CPUClaheFilter::makeHistogram(Pixel const* region, std::uint32_t width, std::uint32_t xSize,
                                   std::uint32_t ySize, std::uint64_t* histogram, std::uint32_t bins,
                                   std::uint16_t const* table) {
    std::fill(histogram, histogram + bins, 0);
    for (std::uint32_t y = 0; y < ySize; ++y) {
        Pixel const* row = region + static_cast<std::size_t>(y) * width;
        for (std::uint32_t x = 0; x < xSize; ++x) ++histogram[table[row[x]]];
    }
}

// Cuts every bin at limit and hands the excess out again: first evenly, then one count at a
// time in strides over the bins below the limit. Excess that no bin can take any more (every
// bin at the limit) is dropped.
void CPUClaheFilter::clipHistogram(std::uint64_t* histogram, std::uint32_t bins, std::uint64_t limit) {
    std::uint64_t excess = 0;
    for (std::uint32_t b = 0; b < bins; ++b) {
        if (histogram[b] > limit) excess += histogram[b] - limit;
    }
    std::uint64_t const increment = excess / bins;
    std::uint64_t const upper = limit - increment;
    for (std::uint32_t b = 0; b < bins; ++b) {
        std::uint64_t const count = histogram[b];
        if (count > limit) {
            histogram[b] = limit;
        } else if (count > upper) {
            excess -= count - upper;
            histogram[b] = limit;
        } else {
            histogram[b] = count + increment;
            excess -= increment;
        }
    }
    std::uint64_t belowLimit = 0;
    for (std::uint32_t b = 0; b < bins; ++b) belowLimit += histogram[b] < limit ? 1 : 0;
    while (excess != 0 && belowLimit != 0) {
        for (std::uint32_t start = 0; start < bins && excess != 0 && belowLimit != 0; ++start) {
            std::uint64_t const step = excess > bins ? 1 : bins / excess;
            for (std::uint64_t b = start; b < bins && excess != 0; b += step) {
                if (histogram[b] < limit) {
                    ++histogram[b];
                    --excess;
                    if (histogram[b] == limit) --belowLimit;
                }
            }
        }
    }
}

// Replaces the counts by the equalised values: the cumulative count scaled onto
// [minimum, maximum] in single precision, truncated, never above maximum.
void CPUClaheFilter::mapHistogram(std::uint64_t* histogram, std::uint32_t minimum, std::uint32_t maximum,
                                  std::uint32_t bins, std::uint64_t regionPixels) {
    float const scale = static_cast<float>(maximum - minimum) / static_cast<float>(regionPixels);
    float const offset = static_cast<float>(minimum);
    std::uint64_t sum = 0;
    for (std::uint32_t b = 0; b < bins; ++b) {
        sum += histogram[b];
        float const scaled = scale * static_cast<float>(sum);
        float const value = scaled + offset;
        histogram[b] = std::min<std::uint64_t>(static_cast<std::uint64_t>(value), maximum);
    }
}

// Maps a w × h sub-block (rows width samples apart) by bilinear weights between the four
// mappings; the weights of a pixel sum to w · h, so the division is exact to the truncation.
template <typename Pixel>
void CPUClaheFilter::interpolate(Pixel* block, std::uint32_t width, std::uint32_t w, std::uint32_t h,
                                 Corners const& corners, std::uint16_t const* table) {
    ClaheExactDivider const divide(std::uint64_t{w} * h);
    for (std::uint32_t j = 0; j < h; ++j) {
        Pixel* row = block + static_cast<std::size_t>(j) * width;
        std::uint64_t const above = h - j;
        std::uint64_t const below = j;
        for (std::uint32_t i = 0; i < w; ++i) {
            std::uint32_t const bin = table[row[i]];
            std::uint64_t const left = above * corners.upperLeft[bin] + below * corners.lowerLeft[bin];
            std::uint64_t const right = above * corners.upperRight[bin] + below * corners.lowerRight[bin];
            row[i] = static_cast<Pixel>(divide((w - i) * left + i * right));
        }
    }
}

Filter* CPUClaheFilter::create() { return new CPUClaheFilter(); }

CPUClaheFilter::CPUClaheFilter() : ClaheFilter(DeviceType::cpu, {}) {}

CPUClaheFilter::~CPUClaheFilter() = default;

void CPUClaheFilter::release() { delete this; }

// The filter's part in the common run of CPUFilter, made for each run.
CPURunSteps<CPUClaheFilter> CPUClaheFilter::steps() {
    return CPURunSteps(*this, output_, *getOutputPin())
        .reads<&CPUClaheFilter::acceptedPixelTypes>()
        .fits<&CPUClaheFilter::parametersFit>()
        .computes<&CPUClaheFilter::compute>()
        .inPlace<&CPUClaheFilter::computeInPlace>();
}

FilterResult CPUClaheFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, steps());
}

FilterResult CPUClaheFilter::updateInlineImpl(Object& object, InputPin const&) {
    return runInPlace(object, steps());
}

EnumFlags<PixelType> CPUClaheFilter::acceptedPixelTypes() const {
    return EnumFlags<PixelType>(PixelType::u8c1) | PixelType::u16c1;
}

bool CPUClaheFilter::parametersFit(CPUBuffer const&) const { return getNumBins() >= 0; }

FilterResult CPUClaheFilter::checkFrame(CPUBuffer const& frame) {
    std::uint32_t minimum = 0;
    std::uint32_t maximum = 0;
    if (frame.pixelType == PixelType::u8c1) {
        auto const extremes = claheExtremesOf<std::uint8_t>(frame);
        minimum = extremes.minimum;
        maximum = extremes.maximum;
    } else {
        auto const extremes = claheExtremesOf<std::uint16_t>(frame);
        minimum = extremes.minimum;
        maximum = extremes.maximum;
    }
    std::int32_t const status =
        claheArgumentStatus(static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height),
                            minimum, maximum, static_cast<std::uint32_t>(getRegionX()),
                            static_cast<std::uint32_t>(getRegionY()), static_cast<std::uint32_t>(getNumBins()),
                            getCliplimit());
    return status == success ? FilterResult{} : reportFailure(errc::executionFailed);
}

FilterResult CPUClaheFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    // The frame is checked before the output takes its copy: a refused frame leaves the last
    // result in place. Were the copy made first, that frame's raw pixels would sit in the
    // output, and a repeat of the last frame equalised (skipped, as its FrameId is the one
    // recorded) would deliver them as its result.
    FilterResult const checked = checkFrame(input);
    if (!isSuccess(checked)) return checked;
    // From the copy on, a failure (the copy itself, or the packed copy of a padded output)
    // leaves this frame's raw pixels, or nothing, in the output, also at the last frame's size
    // and type: the last frame is forgotten then, so that arriving again it is computed rather
    // than answered with them as its result.
    auto const failed = [&](FilterResult const& result) {
        if (outputHoldsLastResult()) setSrcPreviousFrame(FrameId{});
        return result;
    };
    output = input;
    // A copy that could not be allocated is not equalised through a null buffer.
    if (output.getData() == nullptr || output.width != input.width || output.height != input.height) {
        return failed(reportFailure(errc::cpuBufferCreationFailed));
    }
    FilterResult const equalized = equalize(output);
    return isSuccess(equalized) ? equalized : failed(equalized);
}

FilterResult CPUClaheFilter::computeInPlace(CPUBuffer& input) {
    FilterResult const checked = checkFrame(input);
    if (!isSuccess(checked)) return checked;
    return equalize(input);
}

FilterResult CPUClaheFilter::equalize(CPUBuffer& frame) {
    bool const eightBit = frame.pixelType == PixelType::u8c1;
    int const rowBytes = frame.width * (eightBit ? 1 : 2);
    auto const width = static_cast<std::uint32_t>(frame.width);
    auto const height = static_cast<std::uint32_t>(frame.height);
    auto const regionsX = static_cast<std::uint32_t>(getRegionX());
    auto const regionsY = static_cast<std::uint32_t>(getRegionY());
    auto const bins = static_cast<std::uint32_t>(getNumBins());
    float const clipLimit = getCliplimit();
    auto const equalizeAt = [&](std::uint8_t* pixels) {
        if (eightBit) {
            auto const extremes = claheExtremesOf<std::uint8_t>(frame);
            return clahe(pixels, width, height, extremes.minimum, extremes.maximum, regionsX, regionsY, bins,
                         clipLimit);
        }
        auto const extremes = claheExtremesOf<std::uint16_t>(frame);
        return clahe(reinterpret_cast<std::uint16_t*>(pixels), width, height, extremes.minimum, extremes.maximum,
                     regionsX, regionsY, bins, clipLimit);
    };

    std::int32_t status = success;
    if (frame.stride == rowBytes) {
        status = equalizeAt(frame.getData());
    } else {
        // Equalisation walks packed rows: a padded frame goes through a packed copy, whose rows
        // are copied back. Assigning the copy to the frame would hand it the copy's colour
        // space, frame index and stride: an in-place frame would lose its own, and a padded
        // frame would come out packed rather than as it went in.
        CPUBuffer packed(frame.width, frame.height, frame.pixelType, Buffer::Flag::noPadding);
        if (packed.getData() == nullptr) return reportFailure(errc::cpuBufferCreationFailed);
        copyData(frame.getData(), frame.stride, packed.getData(), packed.stride, frame.width, frame.height);
        status = equalizeAt(packed.getData());
        if (status == success) {
            copyData(packed.getData(), packed.stride, frame.getData(), frame.stride, frame.width, frame.height);
        }
    }
    return status == success ? FilterResult{} : reportFailure(errc::executionFailed);
}

std::int32_t CPUClaheFilter::clahe(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                   std::uint8_t minimum, std::uint8_t maximum, std::uint32_t regionsX,
                                   std::uint32_t regionsY, std::uint32_t bins, float clipLimit) {
    return claheOf(pixels, width, height, minimum, maximum, regionsX, regionsY, bins, clipLimit);
}

std::int32_t CPUClaheFilter::clahe(std::uint16_t* pixels, std::uint32_t width, std::uint32_t height,
                                   std::uint16_t minimum, std::uint16_t maximum, std::uint32_t regionsX,
                                   std::uint32_t regionsY, std::uint32_t bins, float clipLimit) {
    return claheOf(pixels, width, height, minimum, maximum, regionsX, regionsY, bins, clipLimit);
}

bool CPUClaheFilter::prepareRegionMap(std::uint32_t count) {
    if (regionMap_ && static_cast<std::uint32_t>(regionMapCount_) == count) return true;
    regionMap_.reset(static_cast<std::uint64_t*>(detail::cacheAlignedMalloc(std::uint64_t{count} * 8, 16)));
    regionMapCount_ = regionMap_ ? static_cast<std::int32_t>(count) : 0;
    return regionMap_ != nullptr;
}

template <typename Pixel>
std::int32_t CPUClaheFilter::claheOf(Pixel* pixels, std::uint32_t width, std::uint32_t height, Pixel minimum,
                                     Pixel maximum, std::uint32_t regionsX, std::uint32_t regionsY,
                                     std::uint32_t bins, float clipLimit) {
    std::int32_t const status =
        claheArgumentStatus(width, height, minimum, maximum, regionsX, regionsY, bins, clipLimit);
    if (status != success) return status;
    if (clipLimit == 1.0f) return success;
    if (bins == 0) bins = 128;
    // A map that cannot be allocated fails the frame rather than take histograms at null.
    if (!prepareRegionMap(regionsY * regionsX * bins)) return regionMapUnavailable;
    if (binOfValue_.empty()) binOfValue_.resize(std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1);

    std::uint32_t const xSize = width / regionsX;
    std::uint32_t const ySize = height / regionsY;
    std::uint64_t const limit = claheClipLimit(xSize * ySize, bins, clipLimit);
    std::uint16_t* const table = binOfValue_.data();
    makeLut(table, minimum, maximum, bins);

    std::uint64_t* histogram = regionMap_.get();
    for (std::uint32_t y = 0; y < regionsY; ++y) {
        for (std::uint32_t x = 0; x < regionsX; ++x, histogram += bins) {
            Pixel const* region = pixels + static_cast<std::size_t>(y) * ySize * width + std::size_t{x} * xSize;
            makeHistogram(region, width, xSize, ySize, histogram, bins, table);
            clipHistogram(histogram, bins, limit);
            mapHistogram(histogram, minimum, maximum, bins, std::uint64_t{xSize} * ySize);
        }
    }

    auto const mappingOf = [&](std::uint32_t regionRow, std::uint32_t regionColumn) {
        return regionMap_.get() + (std::size_t{regionRow} * regionsX + regionColumn) * bins;
    };
    Pixel* block = pixels;
    for (std::uint32_t r = 0; r <= regionsY; ++r) {
        ClaheSpan const rows = claheSpanOf(r, regionsY, ySize);
        for (std::uint32_t c = 0; c <= regionsX; ++c) {
            ClaheSpan const columns = claheSpanOf(c, regionsX, xSize);
            if (rows.size != 0 && columns.size != 0) {
                Corners const corners{mappingOf(rows.before, columns.before), mappingOf(rows.before, columns.after),
                                           mappingOf(rows.after, columns.before), mappingOf(rows.after, columns.after)};
                interpolate(block, width, columns.size, rows.size, corners, table);
            }
            block += columns.size;
        }
        // The row of sub-blocks advanced one image row; skip the rest of its rows.
        if (rows.size != 0) block += static_cast<std::size_t>(rows.size - 1) * width;
        else block -= width;
    }
    return success;
}

}  // namespace quarn::filterChain
