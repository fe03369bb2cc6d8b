/*
 * Colours 16-bit IR pixels through a colour table by one of two routes. setIrPixels keeps a
 * pointer to the converted buffer and applyLUT reads through it, so pixels must be accepted before
 * a table is applied. Without a requested space, or for a table not in full-range YCbCr, the
 * pixels are coloured straight from the table in three bytes; otherwise the used part of the table
 * is converted first and the pixels take four bytes from that copy. Both routes write the same
 * result_.
 */
#include "core/filterchain/cpu/colour/CPUIRColorizationFilter.h"

#include <cstddef>

#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/imageprocessing/detail/ColourRows.h"

namespace quarn::filterChain {

Filter* CPUIRColorizationFilter::create() { return new CPUIRColorizationFilter(); }

CPUIRColorizationFilter::CPUIRColorizationFilter() : IRColorizationFilter(DeviceType::cpu) {}

CPUIRColorizationFilter::~CPUIRColorizationFilter() = default;

void CPUIRColorizationFilter::release() { delete this; }

void CPUIRColorizationFilter::setOutputColorSpace(ColorSpaceType space) {
    // Every space other than rgba and bgra is stored as undefined, so switching between two such
    // spaces does not mark the filter dirty.
    ColorSpaceType const stored =
        space == ColorSpaceType::rgba || space == ColorSpaceType::bgra ? space : ColorSpaceType::undefined;
    if (stored == outputSpace_) return;
    outputSpace_ = stored;
    setDirty(true);
}

FilterResult CPUIRColorizationFilter::setIrPixels(Buffer const& irPixels) {
    CPUBuffer const* ir = convertBuffer(irPixels, PixelType::undefined);
    if (ir == nullptr || ir->isEmpty() || ir->pixelType != PixelType::u16c1) return reportFailure(errc::invalidInput);
    ir_ = ir;
    return {};
}

std::uint8_t const* CPUIRColorizationFilter::convertColours(quarn::span<ColorLut::Color const> table, int first,
                                                           int last) {
    using imageProcessing::detail::ColourRowKind;
    int const count = last - first + 1;
    converted_.resize(static_cast<std::size_t>(count) * 4);
    // The conversion filter's kernel for full-range YCbCr to this four-byte space.
    ColourRowKind const kind =
        outputSpace_ == ColorSpaceType::bgra ? ColourRowKind::yCbCrToBgra : ColourRowKind::yCbCrToRgba;
    auto const row = imageProcessing::detail::colourRow(kind);
    // Entry first lands at position 0 of converted_, so a reader must subtract first from the
    // shifted signal. The returned pointer holds only until the next resize.
    row(table[static_cast<std::size_t>(first)].data(), converted_.data(), count);
    return converted_.data();
}

FilterResult CPUIRColorizationFilter::applyLUT(ColorLut const& lut) {
    if (ir_ == nullptr) return reportFailure(errc::invalidInput);
    FilterResult const usable = checkColorLut(lut);
    if (!isSuccess(usable)) return usable;
    if (outputSpace_ == ColorSpaceType::undefined || lut.getColorSpace() != ColorSpaceType::ycbcrJfif) {
        FilterResult const created = createOutput(result_, ir_->width, ir_->height, PixelType::u8c3);
        if (!isSuccess(created)) return created;
        result_.colorSpace = lut.getColorSpace();
        parallelFor<ParallelIRColorization>(ir_->height, *ir_, lut, result_);
        return {};
    }
    FilterResult const created = createOutput(result_, ir_->width, ir_->height, PixelType::u8c4);
    if (!isSuccess(created)) return created;
    result_.colorSpace = outputSpace_;
    int const shift = lut.getLutShift();
    auto const [low, high] = irSignalBounds(*ir_);
    int const first = low >> shift;
    // With signals from 8000 to 12000 and shift 4, entries 500 to 750 are converted, which is 251
    // colours.
    std::uint8_t const* colours = convertColours(lut.getConstLut(), first, high >> shift);
    parallelFor<ParallelIRColorizationFourBytes>(ir_->height, *ir_, colours, shift, first, result_);
    return {};
}

}  // namespace quarn::filterChain
