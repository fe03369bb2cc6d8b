#pragma once

// The CPU CLAHE filter: contrast-limited adaptive histogram equalisation of a u8c1 or u16c1
// image, out of place or in place. The image is cut into regionX × regionY equal regions; each
// region's histogram of numBins bins (0 means 128) is clipped at the normalised "cliplimit",
// equalised onto the frame's own [minimum, maximum], and every pixel is mapped by bilinear
// interpolation between the mappings of its four nearest regions. The result keeps the pixel
// type and never leaves the input frame's [minimum, maximum].
//
// Errors: errc 2 for an input other than a non-empty u8c1 or u16c1 buffer; errc 3 for a
// "numBins" below 0; errc 7 when equalisation refuses the frame (a width or height that is no
// multiple of the region count, a flat frame, or a region map of more than 2^32 - 1 entries
// when "cliplimit" is not 1.0) or its region map cannot be allocated; errc 24 when the output copy or the packed copy of a
// padded frame cannot be made. A failure logs and delivers nothing. A refused frame leaves the
// output as it was; one that fails after the output took its copy leaves that copy there, and
// the frame last processed is then forgotten, so that arriving again it is computed anew.
//
// "cliplimit" 1.0 leaves the pixels unchanged; 0, a negative value or NaN clips at 16384; +∞
// never clips. The region histograms and the grey-level table are members kept between frames:
// one filter equalises one frame at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CacheAlignedDeleter.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/colour/ClaheFilter.h"

namespace quarn::filterChain {

class CPUClaheFilter : public CPUFilter, public ClaheFilter {
public:
    // What clahe returns: 0 on success, otherwise one of these.
    enum Status : std::int32_t {
        success = 0,
        tooManyRegionsX = -1,         // regionsX above maxRegions
        tooManyRegionsY = -2,         // regionsY above maxRegions
        widthNotDivisible = -3,       // width not a multiple of regionsX
        heightNotDivisible = -4,      // height not a multiple of regionsY
        flatImage = -6,               // minimum not below maximum
        tooFewRegions = -7,           // fewer than 2 regions in a direction
        tooManyBins = -8,             // regionsX × regionsY × bins beyond 32 bits
        regionMapUnavailable = -9,    // the region histograms could not be allocated
    };

    static Filter* create();

    CPUClaheFilter();
    ~CPUClaheFilter() override;

    void release() override;

    // Equalises width × height packed samples (rows width samples apart) in place. minimum and
    // maximum are the samples' extremes; bins 0 means 128; clipLimit as "cliplimit". Returns 0
    // when done, also when clipLimit is exactly 1.0 (nothing touched), else a Status below 0
    // with the pixels untouched.
    std::int32_t clahe(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint8_t minimum,
                       std::uint8_t maximum, std::uint32_t regionsX, std::uint32_t regionsY, std::uint32_t bins,
                       float clipLimit);
    std::int32_t clahe(std::uint16_t* pixels, std::uint32_t width, std::uint32_t height, std::uint16_t minimum,
                       std::uint16_t maximum, std::uint32_t regionsX, std::uint32_t regionsY, std::uint32_t bins,
                       float clipLimit);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // The filter's part in the common run (see the source).
    CPURunSteps<CPUClaheFilter> steps();

    EnumFlags<PixelType> acceptedPixelTypes() const;
    bool parametersFit(CPUBuffer const& input) const;
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);
    FilterResult computeInPlace(CPUBuffer& input);

    // The frame's status before anything is written (errc 7, logged, for a refusal).
    FilterResult checkFrame(CPUBuffer const& frame);
    // Equalises the buffer's pixels, through a packed copy when its rows are padded.
    FilterResult equalize(CPUBuffer& frame);
    template <typename Pixel>
    std::int32_t claheOf(Pixel* pixels, std::uint32_t width, std::uint32_t height, Pixel minimum, Pixel maximum,
                         std::uint32_t regionsX, std::uint32_t regionsY, std::uint32_t bins, float clipLimit);
    // The mappings of the four regions around one sub-block of the interpolation.
    struct Corners {
        std::uint64_t const* upperLeft;
        std::uint64_t const* upperRight;
        std::uint64_t const* lowerLeft;
        std::uint64_t const* lowerRight;
    };
    // The steps of clahe, for 8-bit and 16-bit samples.
    static void makeLut(std::uint16_t* table, std::uint32_t minimum, std::uint32_t maximum, std::uint32_t bins);
    template <typename Pixel>
    static void makeHistogram(Pixel const* region, std::uint32_t width, std::uint32_t xSize, std::uint32_t ySize,
                              std::uint64_t* histogram, std::uint32_t bins, std::uint16_t const* table);
    static void clipHistogram(std::uint64_t* histogram, std::uint32_t bins, std::uint64_t limit);
    static void mapHistogram(std::uint64_t* histogram, std::uint32_t minimum, std::uint32_t maximum,
                             std::uint32_t bins, std::uint64_t regionPixels);
    template <typename Pixel>
    static void interpolate(Pixel* block, std::uint32_t width, std::uint32_t w, std::uint32_t h,
                            Corners const& corners, std::uint16_t const* table);
    // Grows the region map to count entries when the count changed; false when it cannot.
    bool prepareRegionMap(std::uint32_t count);

    CPUBuffer output_;
    // Per region (row-major), bins entries: its histogram, then its mapping.
    std::unique_ptr<std::uint64_t[], CacheAlignedDeleter<std::uint64_t>> regionMap_;
    std::int32_t regionMapCount_ = 0;
    // Sample value → bin index, for every 8-bit or 16-bit value.
    std::vector<std::uint16_t> binOfValue_;
};

}  // namespace quarn::filterChain
