/*
 * Sets up the pins of a fusion through a colour table and recognises repeated sets: rememberSet
 * stores the frame ids that isLastSet later compares, while takeTable hands over the waiting table
 * once.
 */
#include "core/filterchain/gl/filters/GLLutFusionFilter.h"

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"

namespace quarn::filterChain {

GLLutFusionFilter::GLLutFusionFilter(char const* name)
    : GLFusionFilter(InterpolationType::cubic),
      inputLut_(addInputPin("input LUT", this, {}, {}, DataType::colorLut)),
      inputIr_(addInputPin("input IR", this, DeviceType::gpuOpengl, PixelType::u16c1, DataType::ir)),
      inputVisual_(addInputPin("input Visual", this, DeviceType::gpuOpengl, PixelType::u8c3, DataType::visual)),
      output_(addOutputPin("output", this, DeviceType::gpuOpengl, PixelType::u8c3, DataType::visual)) {
    // Done in the body because the base is constructed before these pins exist.
    attachInputs(inputIr_, PixelType::u16c1, inputVisual_, PixelType::u8c3);
    setName(name);
}

GLLutFusionFilter::~GLLutFusionFilter() = default;

ColorLut const* GLLutFusionFilter::takeTable() {
    ColorLut const* table = pendingTable_;
    // Without this, a later set could reach a table its sender has since destroyed.
    pendingTable_ = nullptr;
    return table;
}

bool GLLutFusionFilter::isLastSet(GLBuffer const& ir, ColorLut const* lut, GLBuffer const& visual) const {
    // After images 4 and 9 with table 2, the same images with table 3 count as a new set.
    return ir.getFrameId() == previousIr_ && visual.getFrameId() == previousVisual_ &&
           (lut == nullptr || lut->getFrameId() == previousLut_);
}

void GLLutFusionFilter::rememberSet(GLBuffer const& ir, ColorLut const* lut, GLBuffer const& visual) {
    previousIr_ = ir.getFrameId();
    previousVisual_ = visual.getFrameId();
    // A set without a table keeps the earlier table's id for the next comparison.
    if (lut != nullptr) previousLut_ = lut->getFrameId();
}

}  // namespace quarn::filterChain
