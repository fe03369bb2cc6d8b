#include "core/filterchain/cpu/colour/CPUIRColorizationFilter.h"

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"

namespace quarn::filterChain {

Filter* CPUIRColorizationFilter::create() { return new CPUIRColorizationFilter(); }

CPUIRColorizationFilter::CPUIRColorizationFilter() : IRColorizationFilter(DeviceType::cpu) {}

CPUIRColorizationFilter::~CPUIRColorizationFilter() = default;

void CPUIRColorizationFilter::release() { delete this; }

FilterResult CPUIRColorizationFilter::setIrPixels(Buffer const& irPixels) {
    CPUBuffer const* ir = convertBuffer(irPixels, PixelType::undefined);
    if (ir == nullptr || ir->isEmpty() || ir->pixelType != PixelType::u16c1) return reportFailure(errc::invalidInput);
    ir_ = ir;
    return {};
}

FilterResult CPUIRColorizationFilter::applyLUT(ColorLut const& lut) {
    if (ir_ == nullptr) return reportFailure(errc::invalidInput);
    FilterResult const usable = checkColorLut(lut);
    if (!isSuccess(usable)) return usable;
    FilterResult const created = createOutput(result_, ir_->width, ir_->height, PixelType::u8c3);
    if (!isSuccess(created)) return created;
    result_.colorSpace = lut.getColorSpace();
    parallelFor<ParallelIRColorization>(ir_->height, *ir_, lut, result_);
    return {};
}

}  // namespace quarn::filterChain
