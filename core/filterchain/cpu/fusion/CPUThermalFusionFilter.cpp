#include "core/filterchain/cpu/fusion/CPUThermalFusionFilter.h"

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"

namespace quarn::filterChain {

Filter* CPUThermalFusionFilter::create() { return new CPUThermalFusionFilter(); }

CPUThermalFusionFilter::CPUThermalFusionFilter()
    : CPULutFusionFilter("ThermalFusionFilter", [](CPULutFusionFilter& filter, CPUBuffer const& ir, ColorLut const& lut,
                                   CPUBuffer const& visual, CPUBuffer const& receivedIr) {
          return static_cast<CPUThermalFusionFilter&>(filter).fuse(ir, lut, visual, receivedIr);
      }) {
    setParameterTable(ParameterTable({
        ParameterTable::entry("minSignal", this, &CPUThermalFusionFilter::getMinSignalValue,
                              &CPUThermalFusionFilter::setMinSignalValue),
        ParameterTable::entry("maxSignal", this, &CPUThermalFusionFilter::getMaxSignalValue,
                              &CPUThermalFusionFilter::setMaxSignalValue),
        ParameterTable::entry("useVisualDimensions", static_cast<CPULutFusionFilter*>(this),
                              &CPULutFusionFilter::getUseVisualDimensions,
                              &CPULutFusionFilter::setUseVisualDimensions),
    }));
}

CPUThermalFusionFilter::~CPUThermalFusionFilter() = default;

char const* CPUThermalFusionFilter::getDescription() const { return "A filter that perform thermal fusion"; }

void CPUThermalFusionFilter::release() { delete this; }

void CPUThermalFusionFilter::setSignalValue(std::uint16_t min, std::uint16_t max) {
    setMinSignalValue(min);
    setMaxSignalValue(max);
}

FilterResult CPUThermalFusionFilter::fuse(CPUBuffer const& ir, ColorLut const& lut, CPUBuffer const& visual,
                                          CPUBuffer const&) {
    CPUBuffer& output = result();
    FilterResult const created = createOutput(output, ir.width, ir.height, PixelType::u8c3);
    if (!isSuccess(created)) return created;
    output.colorSpace = lut.getColorSpace();
    parallelFor<ParallelThermalColorization>(ir.height, ir, lut, visual, minSignal_, maxSignal_, output);
    return {};
}

}  // namespace quarn::filterChain
