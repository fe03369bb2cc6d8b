/*
 * Blends an IR and a visual image into one u8c3 image with a fragment shader. Buffers arriving at
 * the two input pins are collected until both are there; update then decides whether a new draw is
 * needed, and draw brings one image to the other's size before the pass. The frame ids of the last
 * drawn pair and the dirty flag tell whether the existing output can be delivered again without
 * drawing.
 */
#include "core/filterchain/gl/GLBlendingFusionFilter.h"

#include "core/filterchain/GLBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/GLContextGuard.h"
#include "core/filterchain/gl/ShaderPrograms.h"

#include <GLES3/gl3.h>

namespace quarn::filterChain {

Filter* GLBlendingFusionFilter::create() { return new GLBlendingFusionFilter(); }

GLBlendingFusionFilter::GLBlendingFusionFilter()
    : inputIr_(addInputPin("input IR", this, DeviceType::gpuOpengl, PixelType::u8c3, {})),
      inputVisual_(addInputPin("input Visual", this, DeviceType::gpuOpengl, PixelType::u8c3, {})),
      output_(addOutputPin("output", this, DeviceType::gpuOpengl, PixelType::u8c3, {})),
      inputs_(inputIr_, PixelType::u8c3, inputVisual_, PixelType::u8c3),
      resize_(InterpolationType::cubic) {
    setName("BlendingFusionFilter");
    using Self = GLBlendingFusionFilter;
    setParameterTable(ParameterTable({
        ParameterTable::entry("blend", this, &Self::getBlending, &Self::setBlending),
        ParameterTable::entry("useVisualDimensions", this, &Self::getUseVisualDimensions,
                              &Self::setUseVisualDimensions),
    }));
}

GLBlendingFusionFilter::~GLBlendingFusionFilter() = default;

char const* GLBlendingFusionFilter::getDescription() const { return "A filter that perform blending fusion"; }

void GLBlendingFusionFilter::release() { delete this; }

bool GLBlendingFusionFilter::compileShaders() { return compileShadersInContext(); }

bool GLBlendingFusionFilter::init() {
    try {
        bool const es3 = majorVersion() > 2;
        if (!initWithProgram(es3 ? vIdentityShaderStr : vIdentityShader_ES2,
                             es3 ? fBlendingFusionFragment : fBlendingFusionFragment_ES2)) {
            return false;
        }
        irLocation_ = getUniformLocation("s_inputImage");
        visualLocation_ = getUniformLocation("s_visualImage");
        blendLocation_ = getUniformLocation("blend");
        return true;
    } catch (...) {
        return false;
    }
}

void GLBlendingFusionFilter::setOpenGLParameters() {
    // Units 1 and 2 follow the order in which draw hands the IR and the visual image to drawPass;
    // changing one without the other would exchange their roles.
    glUniform1i(irLocation_, 1);
    glUniform1i(visualLocation_, 2);
    glUniform1f(blendLocation_, blend_);
}

FilterResult GLBlendingFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    FilterResult const taken = guarded([&] { return inputs_.take(*this, object, pin); });
    if (!isSuccess(taken) || !inputs_.complete()) return taken;
    GLBuffer const* ir = inputs_.ir();
    GLBuffer const* visual = inputs_.visual();
    // The pointers are read before the pair is emptied, and it is emptied before drawing, so the
    // next frame starts a new pair even when update fails.
    inputs_.clear();
    return update(ir, visual);
}

FilterResult GLBlendingFusionFilter::update(GLBuffer const* ir, GLBuffer const* visual) {
    if (ir == nullptr || visual == nullptr) return reportFailure(errc::inputBufferNull);
    FilterResult const drawn = guarded([&]() -> FilterResult {
        if (!isSuccess(verifyGlContext(ir))) return reportFailure(errc::noOpenGlContext);
        // Both ids count: a new visual frame with an unchanged IR frame still draws. The empty
        // success leads to delivering the previous output again.
        if (!isDirty() && ir->getFrameId() == previousIr_ && visual->getFrameId() == previousVisual_) return {};
        return draw(*ir, *visual);
    });
    if (!isSuccess(drawn)) return drawn;
    return output_->deliverInline(getOutputBuffer());
}

FilterResult GLBlendingFusionFilter::draw(GLBuffer const& ir, GLBuffer const& visual) {
    detail::GLContextGuard const current(getContextPtr());
    if (!current.active()) return reportFailure(errc::noOpenGlContext);
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    GLBuffer const* fittedIr = &ir;
    GLBuffer const* fittedVisual = &visual;
    // With IR 640 x 480 and visual 1920 x 1080, true asks for the IR image at 1920 x 1080, false
    // for the visual image at 640 x 480.
    FilterResult const fitted = useVisualDimensions_
                                    ? resize_.fit(*this, ir, visual.width, visual.height, fittedIr)
                                    : resize_.fit(*this, visual, ir.width, ir.height, fittedVisual);
    if (!isSuccess(fitted)) return fitted;
    FilterResult const created = createOutput(fittedIr->width, fittedIr->height, PixelType::u8c3);
    if (!isSuccess(created)) return created;
    GLBuffer& output = getOutputBuffer();
    output.colorSpace = ir.colorSpace;
    drawPass(fittedIr->width, fittedIr->height, fittedIr, fittedVisual);

    // The ids come from the original buffers, which update compares, not from a resized copy.
    // Stored after the pass, they stay old on an early return above, so a frame that failed is not
    // taken for a drawn one.
    previousIr_ = ir.getFrameId();
    previousVisual_ = visual.getFrameId();
    output.updateTimeStamp();
    output.setFrameIndex(ir.getFrameIndex());
    setDirty(false);
    return {};
}

}  // namespace quarn::filterChain
