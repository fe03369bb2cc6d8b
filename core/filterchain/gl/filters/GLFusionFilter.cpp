#include "core/filterchain/gl/filters/GLFusionFilter.h"

#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"

namespace quarn::filterChain {

GLFusionFilter::GLFusionFilter(InterpolationType interpolation)
    : inputs_(nullptr, {}, nullptr, {}), resize_(interpolation) {}

GLFusionFilter::~GLFusionFilter() = default;

void GLFusionFilter::attachInputs(InputPin const* irPin, EnumFlags<PixelType> irTypes, InputPin const* visualPin,
                                  EnumFlags<PixelType> visualTypes) {
    inputs_ = GLFusionInputs(irPin, irTypes, visualPin, visualTypes);
}

FilterResult GLFusionFilter::fitImages(GLBuffer const& ir, GLBuffer const& visual, bool useVisualDimensions,
                                       FittedImages& fitted) {
    fitted = {&ir, &visual};
    return useVisualDimensions ? resize_.fit(*this, ir, visual.width, visual.height, fitted.ir)
                               : resize_.fit(*this, visual, ir.width, ir.height, fitted.visual);
}

FilterResult GLFusionFilter::drawFused(FittedImages const& fitted, ColorSpaceType colorSpace, GLBuffer const* third,
                                       std::uint64_t frameIndex) {
    FilterResult const created = createOutput(fitted.ir->width, fitted.ir->height, PixelType::u8c3);
    if (!isSuccess(created)) return created;
    GLBuffer& output = getOutputBuffer();
    output.colorSpace = colorSpace;
    drawPass(fitted.ir->width, fitted.ir->height, fitted.ir, fitted.visual, third);
    output.updateTimeStamp();
    output.setFrameIndex(frameIndex);
    setDirty(false);
    return {};
}

FilterResult GLFusionFilter::drawWithContextCurrent(std::function<FilterResult()> const& draw) {
    detail::GLContextGuard const current(getContextPtr());
    if (!current.active()) return reportFailure(errc::noOpenGlContext);
    return draw();
}

}  // namespace quarn::filterChain
