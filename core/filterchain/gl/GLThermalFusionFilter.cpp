#include "core/filterchain/gl/GLThermalFusionFilter.h"

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/GLBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/GLContextGuard.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/ShaderPrograms.h"

#include <GLES3/gl3.h>

namespace quarn::filterChain {

Filter* GLThermalFusionFilter::create() { return new GLThermalFusionFilter(); }

GLThermalFusionFilter::GLThermalFusionFilter()
    : inputLut_(addInputPin("input LUT", this, {}, {}, DataType::colorLut)),
      inputIr_(addInputPin("input IR", this, DeviceType::gpuOpengl, PixelType::u16c1, DataType::ir)),
      inputVisual_(addInputPin("input Visual", this, DeviceType::gpuOpengl, PixelType::u8c3, DataType::visual)),
      output_(addOutputPin("output", this, DeviceType::gpuOpengl, PixelType::u8c3, DataType::visual)),
      inputs_(inputIr_, PixelType::u16c1, inputVisual_, PixelType::u8c3),
      resize_(InterpolationType::cubic) {
    setName("ThermalFusionFilter");
    using Self = GLThermalFusionFilter;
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
        if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
        if (&pin == inputLut_) {
            pendingLut_ = dynamic_cast<ColorLut const*>(&object);
            return pendingLut_ != nullptr ? FilterResult{} : reportFailure(errc::invalidInput);
        }
        return inputs_.take(*this, object, pin);
    });
    if (!isSuccess(taken) || !inputs_.complete() || pendingLut_ == nullptr) return taken;
    GLBuffer const* ir = inputs_.ir();
    GLBuffer const* visual = inputs_.visual();
    ColorLut const* lut = pendingLut_;
    inputs_.clear();
    pendingLut_ = nullptr;
    return update(ir, lut, visual);
}

FilterResult GLThermalFusionFilter::update(GLBuffer const* ir, ColorLut const* lut, GLBuffer const* visual) {
    if (ir == nullptr || lut == nullptr || visual == nullptr) return reportFailure(errc::inputBufferNull);
    FilterResult const drawn = guarded([&]() -> FilterResult {
        if (!isSuccess(verifyGlContext(ir))) return reportFailure(errc::noOpenGlContext);
        if (!isDirty() && ir->getFrameId() == previousIr_ && visual->getFrameId() == previousVisual_ &&
            lut->getFrameId() == previousLut_) {
            return {};
        }
        return draw(*ir, *lut, *visual);
    });
    if (!isSuccess(drawn)) return drawn;
    return output_->deliverInline(getOutputBuffer());
}

FilterResult GLThermalFusionFilter::draw(GLBuffer const& ir, ColorLut const& lut, GLBuffer const& visual) {
    detail::GLContextGuard const current(getContextPtr());
    if (!current.active()) return reportFailure(errc::noOpenGlContext);
    if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
    FilterResult const loaded = table_.load(*this, lut, "GLThermalFusionFilter::update");
    if (!isSuccess(loaded)) return loaded;
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    GLBuffer const* fittedIr = &ir;
    GLBuffer const* fittedVisual = &visual;
    FilterResult const fitted = useVisualDimensions_
                                    ? resize_.fit(*this, ir, visual.width, visual.height, fittedIr)
                                    : resize_.fit(*this, visual, ir.width, ir.height, fittedVisual);
    if (!isSuccess(fitted)) return fitted;
    FilterResult const created = createOutput(fittedIr->width, fittedIr->height, PixelType::u8c3);
    if (!isSuccess(created)) return created;
    GLBuffer& output = getOutputBuffer();
    output.colorSpace = lut.getColorSpace();
    drawPass(fittedIr->width, fittedIr->height, fittedIr, fittedVisual, &table_.texture());

    previousIr_ = ir.getFrameId();
    previousVisual_ = visual.getFrameId();
    previousLut_ = lut.getFrameId();
    output.updateTimeStamp();
    output.setFrameIndex(ir.getFrameIndex());
    setDirty(false);
    return {};
}

}  // namespace quarn::filterChain
