#include "core/filterchain/cpu/colour/CPUIRColorizationFilter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "core/filterchain/ConversionFilter.h"
#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/imageprocessing/detail/ColourRows.h"

namespace quarn::filterChain {
namespace {

using imageProcessing::detail::ColourRowKind;

bool isRgbFamily(ColorSpaceType space) {
    return space == ColorSpaceType::rgb || space == ColorSpaceType::rgba || space == ColorSpaceType::bgr ||
           space == ColorSpaceType::bgra;
}

// The row kernel of the conversion filter's full-range YCbCr conversion into space.
ColourRowKind fromYCbCrRow(ColorSpaceType space) {
    switch (space) {
        case ColorSpaceType::bgr: return ColourRowKind::yCbCrToBgr;
        case ColorSpaceType::rgba: return ColourRowKind::yCbCrToRgba;
        case ColorSpaceType::bgra: return ColourRowKind::yCbCrToBgra;
        default: return ColourRowKind::yCbCrToRgb;
    }
}

// Every pixel of the IR image takes entry v >> shift of colours (Bytes bytes an entry).
template <int Bytes>
void gatherColours(CPUBuffer const& ir, std::uint8_t const* colours, int shift, CPUBuffer& out) {
    int const width = ir.width;
    std::uint8_t const* const irBase = ir.getData();
    std::ptrdiff_t const irStride = ir.stride;
    std::uint8_t* const outBase = out.getData();
    std::ptrdiff_t const outStride = out.stride;
    parallelForRows(ir.height, [&](int y) {
        auto const* signals = reinterpret_cast<std::uint16_t const*>(irBase + y * irStride);
        std::uint8_t* target = outBase + y * outStride;
        for (int x = 0; x < width; ++x, target += Bytes) {
            std::memcpy(target, colours + static_cast<std::size_t>(signals[x] >> shift) * Bytes, Bytes);
        }
    });
}

}  // namespace

Filter* CPUIRColorizationFilter::create() { return new CPUIRColorizationFilter(); }

CPUIRColorizationFilter::CPUIRColorizationFilter() : IRColorizationFilter(DeviceType::cpu) {}

CPUIRColorizationFilter::~CPUIRColorizationFilter() = default;

void CPUIRColorizationFilter::release() { delete this; }

void CPUIRColorizationFilter::setOutputColorSpace(ColorSpaceType space) {
    ColorSpaceType const stored = isRgbFamily(space) ? space : ColorSpaceType::undefined;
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

std::uint8_t const* CPUIRColorizationFilter::convertedColours(quarn::span<ColorLut::Color const> table) {
    bool const same = convertedSpace_ == outputSpace_ && convertedFrom_.size() == table.size() &&
                      std::memcmp(table.data(), convertedFrom_.data(), table.size() * sizeof(ColorLut::Color)) == 0;
    if (same) return converted_.data();
    convertedFrom_.assign(table.begin(), table.end());
    convertedSpace_ = outputSpace_;
    int const bytes = Buffer::getBytesPerPixel(ConversionFilter::getPixelType(outputSpace_));
    converted_.resize(table.size() * static_cast<std::size_t>(bytes));
    // The table as rows of at most INT_MAX colours, through the conversion filter's kernel.
    auto const row = imageProcessing::detail::colourRow(fromYCbCrRow(outputSpace_));
    std::size_t const step = std::numeric_limits<int>::max();
    for (std::size_t first = 0; first < table.size(); first += step) {
        auto const count = static_cast<int>(std::min(step, table.size() - first));
        row(table[first].data(), converted_.data() + first * static_cast<std::size_t>(bytes), count);
    }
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
    PixelType const pixelType = ConversionFilter::getPixelType(outputSpace_);
    FilterResult const created = createOutput(result_, ir_->width, ir_->height, pixelType);
    if (!isSuccess(created)) return created;
    result_.colorSpace = outputSpace_;
    std::uint8_t const* colours = convertedColours(lut.getConstLut());
    if (pixelType == PixelType::u8c4) {
        gatherColours<4>(*ir_, colours, lut.getLutShift(), result_);
    } else {
        gatherColours<3>(*ir_, colours, lut.getLutShift(), result_);
    }
    return {};
}

}  // namespace quarn::filterChain
