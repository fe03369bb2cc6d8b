#pragma once

// Row kernels of colorization and fusion: 16-bit infrared through a colour table, thermal
// and picture-in-picture fusion, blending, alpha blending, colour night vision, Vantix edge
// blending, and the colour table along a gain-control transfer function.
//
// Arithmetic: round is to nearest with halves away from zero, trunc toward zero, and every
// 8-bit result saturates to 0 … 255. Float results are clamped in float before they are
// converted (NaN gives 0), so no conversion leaves the target's range.
//
// Limits the caller keeps (asserted by each constructor): a colour table has at least
// (65535 >> shift) + 1 entries and a shift of 0 … 31; every other view and the destination
// have at least the first view's width and height and the pixel size named below; the
// picture-in-picture rectangle lies inside both images.

#include <opencv2/core/utility.hpp>

#include <cstdint>
#include <utility>

#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/ColorLut.h"
#include "core/imageprocessing/PixelTypes.h"

namespace quarn::filterChain {

// The lowest and the highest signal of an IR (u16c1) image; (65535, 0) for an empty one.
std::pair<std::uint16_t, std::uint16_t> irSignalBounds(const CPUBufferView& ir);

// Destination (u8c4) = entries[(IR >> shift) - first] for every IR (u16c1) pixel, four bytes
// an entry: a colour table already converted to a four-byte colour space, from the entry of
// the lowest signal on. The caller keeps first ≤ (every IR >> shift), enough entries for the
// highest signal, and a shift of 0 … 31.
class ParallelIRColorizationFourBytes : public cv::ParallelLoopBody {
public:
    ParallelIRColorizationFourBytes(const CPUBufferView& ir, const std::uint8_t* entries, int shift, int first,
                                    const CPUBufferSpan& destination, int chunkSize);
    ~ParallelIRColorizationFourBytes() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView ir_;
    const std::uint8_t* entries_;
    int shift_;
    int first_;
    CPUBufferSpan destination_;
    int chunkSize_;
    bool avx2_;
};

// Destination (u8c3) = table[IR >> shift] for every IR (u16c1) pixel.
class ParallelIRColorization : public cv::ParallelLoopBody {
public:
    ParallelIRColorization(const CPUBufferView& ir, const ColorLut& lut, const CPUBufferSpan& destination,
                           int chunkSize);
    ~ParallelIRColorization() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView ir_;
    const ColorLut* lut_;
    CPUBufferSpan destination_;
    int chunkSize_;
    bool avx2_;
};

// Destination = table[s >> shift] where minSignal ≤ s ≤ maxSignal, the visual pixel's
// three bytes elsewhere. IR u16c1, visual and destination u8c3.
class ParallelThermalColorization : public cv::ParallelLoopBody {
public:
    ParallelThermalColorization(const CPUBufferView& ir, const ColorLut& lut, const CPUBufferView& visual,
                                std::uint16_t minSignal, std::uint16_t maxSignal, const CPUBufferSpan& destination,
                                int chunkSize);
    ~ParallelThermalColorization() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView ir_;
    const ColorLut* lut_;
    CPUBufferView visual_;
    std::uint16_t minSignal_;
    std::uint16_t maxSignal_;
    CPUBufferSpan destination_;
    int chunkSize_;
};

// Overwrites the rectangle firstFusionX … lastFusionX × firstFusionY … lastFusionY (ends
// included) of the destination (u8c3, already holding the visual image) with table[IR >>
// shift]. Its rows are counted from firstFusionY: chunk i covers firstFusionY + i ×
// chunkSize up to the smaller of firstFusionY + (i + 1) × chunkSize and lastFusionY + 1,
// so the caller chunks lastFusionY − firstFusionY + 1 rows. A first coordinate above its
// last leaves the destination unchanged.
class ParallelPipColorization : public cv::ParallelLoopBody {
public:
    ParallelPipColorization(const CPUBufferView& ir, const ColorLut& lut, const CPUBufferSpan& destination,
                            int firstFusionX, int lastFusionX, int firstFusionY, int lastFusionY, int chunkSize);
    ~ParallelPipColorization() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView ir_;
    const ColorLut* lut_;
    CPUBufferSpan destination_;
    int firstFusionX_;
    int lastFusionX_;
    int firstFusionY_;
    int lastFusionY_;
    int chunkSize_;
    bool avx2_;
};

// Every byte of the u8c3 images: destination = sat(round(b × first + (1 − b) × second)),
// in single precision, with b = blend.
class ParallelBlendingYCbCrColorization : public cv::ParallelLoopBody {
public:
    ParallelBlendingYCbCrColorization(const CPUBufferView& first, const CPUBufferView& second, float blend,
                                      const CPUBufferSpan& destination, int chunkSize);
    ~ParallelBlendingYCbCrColorization() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView first_;
    CPUBufferView second_;
    float blend_;
    CPUBufferSpan destination_;
    int chunkSize_;
    bool avx2_;  // the instruction set chosen on the constructing thread
};

// u8c4 pixels: where the overlay's byte 3 is non-zero, bytes 0 … 2 = sat(round(baseWeight ×
// base + overlayWeight × overlay)); elsewhere the base's bytes 0 … 2. Byte 3 is always 255.
class ParallelAlphaBlending : public cv::ParallelLoopBody {
public:
    ParallelAlphaBlending(const CPUBufferView& base, const CPUBufferView& overlay, float baseWeight,
                          float overlayWeight, const CPUBufferSpan& destination, int chunkSize);
    ~ParallelAlphaBlending() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView base_;
    CPUBufferView overlay_;
    float baseWeight_;
    float overlayWeight_;
    CPUBufferSpan destination_;
    int chunkSize_;
    bool avx2_;
};

// HSV u8c3: destination H, S = visual H, S; V = sat(round(((s − offset) × scale) × blend +
// (1 − blend) × visual V)), left to right in single precision, s the IR (u16c1) signal. An
// infinite scale gives 255 above the offset when blend > 0 and 0 when blend ≤ 0 (with blend 0
// the IR term is infinity × 0, a NaN), and 0 at the offset itself (0 × infinity is NaN).
// CPUColorNightVisionFusionFilter never passes one: a flat frame gets scale 0.
class ParallelColorNightVisionHSVColorization : public cv::ParallelLoopBody {
public:
    ParallelColorNightVisionHSVColorization(const CPUBufferView& ir, const CPUBufferView& visual, float blend,
                                            const CPUBufferSpan& destination, float offset, float scale,
                                            int chunkSize);
    ~ParallelColorNightVisionHSVColorization() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView ir_;
    CPUBufferView visual_;
    float blend_;
    CPUBufferSpan destination_;
    float offset_;
    float scale_;
    int chunkSize_;
    bool avx2_;  // the instruction set chosen on the constructing thread
};

// YCbCr u8c3: d = clamp(visual Y − blurred Y, −128, 127); Y = clamp(IR Y + trunc(alpha × d),
// 16, 235), the product in single precision; Cb, Cr = the IR pixel's. The visual and
// blurred luminances are byte 0 of u8c3 pixels.
class ParallelVantixYCbCrColorization : public cv::ParallelLoopBody {
public:
    ParallelVantixYCbCrColorization(const CPUBufferView& ir, const CPUBufferView& blurredVisual,
                                    const CPUBufferView& visual, float alpha, const CPUBufferSpan& destination,
                                    int chunkSize);
    ~ParallelVantixYCbCrColorization() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView ir_;
    CPUBufferView blurredVisual_;
    CPUBufferView visual_;
    float alpha_;
    CPUBufferSpan destination_;
    int chunkSize_;
};

// The same with u8c1 visual and blurred images.
class ParallelVantixYCbCrColorization8uC1 : public cv::ParallelLoopBody {
public:
    ParallelVantixYCbCrColorization8uC1(const CPUBufferView& ir, const CPUBufferView& blurredVisual,
                                        const CPUBufferView& visual, float alpha, const CPUBufferSpan& destination,
                                        int chunkSize);
    ~ParallelVantixYCbCrColorization8uC1() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView ir_;
    CPUBufferView blurredVisual_;
    CPUBufferView visual_;
    float alpha_;
    CPUBufferSpan destination_;
    int chunkSize_;
};

// Colour table entries firstEntry … endEntry − 1 along a transfer function; chunk i covers
// firstEntry + i × chunkSize up to the smaller of firstEntry + (i + 1) × chunkSize and
// endEntry. For entry j with entries[j] = (position p, segment n): (v, k) =
// transferFunction[trunc(n)]; u = (v + offset) + (p − (n + 1)) × k; u = paletteLimit − 1
// when u is not below paletteLimit; u = max(u, 1); f = floor(u), t = u − f; each channel
// c: w = round(t × (palette[f][c] − palette[f − 1][c])) + palette[f − 1][c] and
// destination[j][c] = trunc(min(max(w, 0), 255)). A NaN u counts as not below the limit,
// and a NaN after that becomes 1.
// Caller keeps: a transfer-function entry for every segment index the entries name, a
// palette of at least ceil(paletteLimit) ≥ 2 colours, tables of at least endEntry entries.
class Parallel_CalculateMaximumTransferFunctionSlope : public cv::ParallelLoopBody {
public:
    Parallel_CalculateMaximumTransferFunctionSlope(float offset, float paletteLimit,
                                                   const quarn::Channels<float, 2>* transferFunction,
                                                   quarn::Channels<std::uint8_t, 3>* destination,
                                                   const quarn::Channels<std::uint8_t, 3>* palette,
                                                   const quarn::Channels<float, 2>* entries, int firstEntry,
                                                   int endEntry, int chunkSize);
    ~Parallel_CalculateMaximumTransferFunctionSlope() override;
    void operator()(const cv::Range& range) const override;

private:
    float offset_;
    float paletteLimit_;
    const quarn::Channels<float, 2>* transferFunction_;
    quarn::Channels<std::uint8_t, 3>* destination_;
    const quarn::Channels<std::uint8_t, 3>* palette_;
    const quarn::Channels<float, 2>* entries_;
    int firstEntry_;
    int endEntry_;
    int chunkSize_;
    bool avx2_;  // the instruction set chosen on the constructing thread
};

}  // namespace quarn::filterChain
