/*
 * Fuses an infrared image and a visual image on the GPU, colouring through a lookup table. The
 * three inputs arrive one at a time through updateImpl, which holds them until the set is complete
 * and then calls update. That compares frame ids with those of the last successful draw and leaves
 * drawing and delivery to fuseAndDeliver, with draw as the callback. init looks up the uniform
 * locations that setOpenGLParameters later fills, so the program has to be built before parameters
 * are sent.
 */
#include "core/filterchain/gl/GLThermalFusionFilter.h"

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/GLBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/ShaderPrograms.h"

#include <GLES3/gl3.h>

namespace quarn::filterChain {

Filter* GLThermalFusionFilter::create() { return new GLThermalFusionFilter(); }

GLThermalFusionFilter::GLThermalFusionFilter()
    : GLFusionFilter(InterpolationType::cubic),
      inputLut_(addInputPin("input LUT", this, {}, {}, DataType::colorLut)),
      inputIr_(addInputPin("input IR", this, DeviceType::gpuOpengl, PixelType::u16c1, DataType::ir)),
      inputVisual_(addInputPin("input Visual", this, DeviceType::gpuOpengl, PixelType::u8c3, DataType::visual)),
      output_(addOutputPin("output", this, DeviceType::gpuOpengl, PixelType::u8c3, DataType::visual)) {
    // The pins must exist before this call, which ties the infrared and visual ones to the pixel
    // types they take; the lookup table pin is handled separately in updateImpl.
    attachInputs(inputIr_, PixelType::u16c1, inputVisual_, PixelType::u8c3);
    setName("ThermalFusionFilter");
    using Self = GLThermalFusionFilter;
    // The entries bind this object's own getters and setters, so a value set by name takes the
    // same path as a direct call.
    setParameterTable(ParameterTable({
        ParameterTable::entry("minSignal", this, &Self::getMinSignalValue, &Self::setMinSignalValue),
        ParameterTable::entry("maxSignal", this, &Self::getMaxSignalValue, &Self::setMaxSignalValue),
        ParameterTable::entry("useVisualDimensions", this, &Self::getUseVisualDimensions,
                              &Self::setUseVisualDimensions),
    }));
}

GLThermalFusionFilter::~GLThermalFusionFilter() = default;

char const* GLThermalFusionFilter::getDescription() const { return "A filter that perform thermal fusion"; }

void GLThermalFusionFilter::release() { delete this; }

void GLThermalFusionFilter::setSignalValue(std::uint16_t min, std::uint16_t max) {
    setMinSignalValue(min);
    setMaxSignalValue(max);
}

bool GLThermalFusionFilter::compileShaders() { return compileShadersInContext(); }

bool GLThermalFusionFilter::init() {
    // An exception from building the program or finding a uniform ends here as false, so callers
    // have a single failure result to check.
    try {
        if (!initWithProgram(vIdentityShaderStr, fThermalFusionFragment)) return false;
        irLocation_ = getUniformLocation("s_inputImage1");
        visualLocation_ = getUniformLocation("s_inputImage2");
        lowLocation_ = getUniformLocation("fusionLow");
        highLocation_ = getUniformLocation("fusionHigh");
        table_.findUniforms(*this);
        return true;
    } catch (...) {
        return false;
    }
}

void GLThermalFusionFilter::setOpenGLParameters() {
    // The samplers get texture unit numbers, not texture names: unit 1 for the infrared image and
    // unit 2 for the visual one.
    glUniform1i(irLocation_, 1);
    glUniform1i(visualLocation_, 2);
    glUniform1i(lowLocation_, minSignal_);
    glUniform1i(highLocation_, maxSignal_);
    table_.sendUniforms();
}

FilterResult GLThermalFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    FilterResult const taken = guarded([&]() -> FilterResult {
        if (!isSuccess(verifyGlContext(dynamic_cast<GLBuffer const*>(&object)))) {
            return reportFailure(errc::noOpenGlContext);
        }
        // Tests the major version alone: 2.0 is refused, 3.0 passes.
        if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
        if (&pin == inputLut_) {
            // Only the pointer is kept, so the table must stay alive until the two images have
            // arrived. A second table before then replaces the first, and an object of another
            // type leaves the pointer null and is reported as invalid input.
            pendingLut_ = dynamic_cast<ColorLut const*>(&object);
            return pendingLut_ != nullptr ? FilterResult{} : reportFailure(errc::invalidInput);
        }
        return inputs().take(*this, object, pin);
    });
    // An incomplete set is no error: with the table and the infrared image present but no visual
    // image, the success of taking the input is returned and nothing is drawn.
    if (!isSuccess(taken) || !inputs().complete() || pendingLut_ == nullptr) return taken;
    GLBuffer const* ir = inputs().ir();
    GLBuffer const* visual = inputs().visual();
    ColorLut const* lut = pendingLut_;
    // The held inputs are dropped before update runs, so a failed fusion does not leave old frames
    // to be combined with the next ones.
    inputs().clear();
    pendingLut_ = nullptr;
    return update(ir, lut, visual);
}

FilterResult GLThermalFusionFilter::update(GLBuffer const* ir, ColorLut const* lut, GLBuffer const* visual) {
    if (lut == nullptr) return reportFailure(errc::inputBufferNull);
    // All three ids must match. With the same two images but a new table this is false, as the
    // colours may differ. A null image also makes it false, without being dereferenced.
    bool const unchanged = ir != nullptr && visual != nullptr && ir->getFrameId() == previousIr_ &&
                           visual->getFrameId() == previousVisual_ && lut->getFrameId() == previousLut_;
    // The callback dereferences both images, so it may run only when neither is null.
    return fuseAndDeliver(ir, visual, unchanged, *output_, [&] { return draw(*ir, *lut, *visual); });
}

FilterResult GLThermalFusionFilter::draw(GLBuffer const& ir, ColorLut const& lut, GLBuffer const& visual) {
    if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
    // The table is loaded before the program is prepared and the images are fitted, so a table
    // that cannot be used ends the draw early.
    FilterResult const loaded = table_.load(*this, lut, "GLThermalFusionFilter::update");
    if (!isSuccess(loaded)) return loaded;
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    FittedImages fitted;
    FilterResult const fits = fitImages(ir, visual, useVisualDimensions_, fitted);
    if (!isSuccess(fits)) return fits;
    // The result takes its colour space from the table and its frame index from the infrared
    // image.
    FilterResult const drawn = drawFused(fitted, lut.getColorSpace(), &table_.texture(), ir.getFrameIndex());
    if (!isSuccess(drawn)) return drawn;
    // The ids are recorded only after a successful draw. Recording them earlier would make a
    // failed frame look unchanged the next time it came in.
    previousIr_ = ir.getFrameId();
    previousVisual_ = visual.getFrameId();
    previousLut_ = lut.getFrameId();
    return {};
}

}  // namespace quarn::filterChain
