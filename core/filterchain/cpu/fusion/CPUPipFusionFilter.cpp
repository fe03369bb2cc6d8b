#include "core/filterchain/cpu/fusion/CPUPipFusionFilter.h"

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/interfaces/fusion/detail/PipCoordinate.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace quarn::filterChain {

Filter* CPUPipFusionFilter::create() { return new CPUPipFusionFilter(); }

CPUPipFusionFilter::CPUPipFusionFilter()
    : CPULutFusionFilter("PipFusionFilter", [](CPULutFusionFilter& filter, CPUBuffer const& ir, ColorLut const& lut,
                                   CPUBuffer const& visual, CPUBuffer const& receivedIr) {
          return static_cast<CPUPipFusionFilter&>(filter).fuse(ir, lut, visual, receivedIr);
      }) {
    using F = CPUPipFusionFilter;
    setParameterTable(ParameterTable({
        ParameterTable::entry("firstFusionX", this, &F::getFirstFusionX, &F::setFirstFusionX),
        ParameterTable::entry("firstFusionY", this, &F::getFirstFusionY, &F::setFirstFusionY),
        ParameterTable::entry("lastFusionX", this, &F::getLastFusionX, &F::setLastFusionX),
        ParameterTable::entry("lastFusionY", this, &F::getLastFusionY, &F::setLastFusionY),
        ParameterTable::entry("useVisualDimensions", static_cast<CPULutFusionFilter*>(this),
                              &CPULutFusionFilter::getUseVisualDimensions,
                              &CPULutFusionFilter::setUseVisualDimensions),
    }));
}

CPUPipFusionFilter::~CPUPipFusionFilter() = default;

char const* CPUPipFusionFilter::getDescription() const { return "A filter that perform picture in picture fusion"; }

void CPUPipFusionFilter::release() { delete this; }

void CPUPipFusionFilter::setRoi(int firstX, int firstY, int lastX, int lastY) {
    setFirstFusionX(firstX);
    setFirstFusionY(firstY);
    setLastFusionX(lastX);
    setLastFusionY(lastY);
}

void CPUPipFusionFilter::resizeRoi(float scaleX, float scaleY) {
    firstX_ = detail::scaledPipCoordinate(firstX_, scaleX);
    lastX_ = detail::scaledPipCoordinate(lastX_, scaleX);
    firstY_ = detail::scaledPipCoordinate(firstY_, scaleY);
    lastY_ = detail::scaledPipCoordinate(lastY_, scaleY);
}

FilterResult CPUPipFusionFilter::fuse(CPUBuffer const& ir, ColorLut const& lut, CPUBuffer const& visual,
                                      CPUBuffer const& receivedIr) {
    if (&ir != &receivedIr) {
        resizeRoi(static_cast<float>(visual.width) / static_cast<float>(receivedIr.width),
                  static_cast<float>(visual.height) / static_cast<float>(receivedIr.height));
    }
    CPUBuffer& output = result();
    FilterResult const created = createOutput(output, visual.width, visual.height, PixelType::u8c3);
    if (!isSuccess(created)) return created;
    output.colorSpace = visual.colorSpace;
    // Only the pixels of each row: the visual image may be a window on a larger image, whose
    // last row ends at its last pixel.
    std::size_t const rowBytes = static_cast<std::size_t>(visual.width) * 3;
    for (int y = 0; y < visual.height; ++y) std::memcpy(output.getData(0, y), visual.getData(0, y), rowBytes);

    int const firstX = std::max(firstX_, 0);
    int const firstY = std::max(firstY_, 0);
    int const lastX = std::min(lastX_, visual.width - 1);
    int const lastY = std::min(lastY_, visual.height - 1);
    if (firstX > lastX || firstY > lastY) return {};
    parallelFor<ParallelPipColorization>(lastY - firstY + 1, ir, lut, output, firstX, lastX, firstY, lastY);
    return {};
}

}  // namespace quarn::filterChain
